// The parallel port the cable is on (lpt.h).
#include "lpt.h"

uint16_t lpt_base = LPT_DEFAULT_BASE;
