#include "lpt.h"

#include <stdio.h>

#include "port.h"

uint16_t lpt_base = LPT_DEFAULT_BASE;

#ifndef LAPWING_DOS
int lpt_access_init(int verbose)
{
    if (port_access() == 0)
        return 0;
    if (verbose)
        puts("\nERROR: failed to set iopl(3), it needs root privileges.");
    return 1;
}
#endif
