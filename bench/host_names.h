// Forced into src/link/port_linux.cpp as compiled for the benchmarks: its
// functions get a host_ prefix, so that the benchmarks can call the real
// wait (host_port_sleep_us) while the link layer talks to a null port.
#ifndef LAPWING_BENCH_HOST_NAMES_H
#define LAPWING_BENCH_HOST_NAMES_H

#define port_in       host_port_in
#define port_out      host_port_out
#define port_sleep_us host_port_sleep_us
#define port_clock_ms host_port_clock_ms
#define port_access   host_port_access

#endif
