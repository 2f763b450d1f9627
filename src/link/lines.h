// The pin contract of the cable: four line operations (drive CS#, SCK or
// MOSI, sample MISO) that the SPI bit loop in spi.cpp is written against,
// and the step that takes over the data register before the first change.
//
// Each program implements them in a header of its own, inline, because
// they run several times per clocked bit:
//   lines_linux.h  a copy of the data register is changed and written out;
//                  the port is read only once, by lines_init (4 accesses/bit)
//   lines_dos.h    every change reads the data register, changes its bit and
//                  writes it back, so whatever else drives the other pins is
//                  kept (7 accesses/bit)
// The fast mode (spi_fast, /f=1) has one set for both programs:
//   lines_fast.h   a copy as in lines_linux.h, and a change that leaves the
//                  register as it is makes no write at all
#ifndef LAPWING_LINES_H
#define LAPWING_LINES_H

#include <stdint.h>

#include "lpt.h"
#include "port.h"

// Last value written to the data register: the Linux program keeps it in
// both modes, the DOS program only in fast mode.
inline uint8_t lpt_data_shadow;

// Before the first line change (spi_init).
static inline void lines_init(void);
// CS# (active low: false selects the chip), SCK, MOSI driven high or low.
static inline void line_cs(bool high);
static inline void line_sck(bool high);
static inline void line_mosi(bool high);
// MISO as it reads now.
static inline bool line_miso(void);

// The same in fast mode (MISO is read as above).
static inline void lines_init_fast(void);
static inline void line_cs_fast(bool high);
static inline void line_sck_fast(bool high);
static inline void line_mosi_fast(bool high);

#ifdef LAPWING_DOS
#include "lines_dos.h"
#else
#include "lines_linux.h"
#endif
#include "lines_fast.h"

#endif
