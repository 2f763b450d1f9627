#include "lpt.h"

#include <stdio.h>

#include "port.h"

uint16_t lpt_base = LPT_DEFAULT_BASE;

#ifndef LAPWING_DOS
void lpt_access_refused(void)
{
    puts("\nERROR: failed to set iopl(3), it needs root privileges.");
}

int lpt_access_init(int verbose)
{
    if (port_access() == 0)
        return 0;
    if (verbose)
        lpt_access_refused();
    return 1;
}

int lpt_access_device(int verbose)
{
    char why[512] = "ERROR: the parallel-port device cannot be used";
    if (port_access_device(lpt_base, why, sizeof why) == 0)
        return 0;
    if (verbose) {
        lpt_access_refused();
        puts(why);
    }
    return 1;
}
#endif
