// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Forced into the DOS flavour of the link layer compiled for the benchmarks,
// so that it can live in one program beside the Linux flavour: every name
// the link layer defines or calls gets a dos_ prefix.
#ifndef LAPWING_BENCH_DOS_NAMES_H
#define LAPWING_BENCH_DOS_NAMES_H

#define spi_do_buffer        dos_spi_do_buffer
#define spi_di_buffer        dos_spi_di_buffer
#define spi_sck_pulse_delay  dos_spi_sck_pulse_delay
#define spi_start            dos_spi_start
#define lpt_data_shadow      dos_lpt_data_shadow
#define spi_init             dos_spi_init
#define spi_idle             dos_spi_idle
#define spi_rw_byte_no_cs    dos_spi_rw_byte_no_cs
#define spi_rw_byte          dos_spi_rw_byte
#define spi_rw_block         dos_spi_rw_block
#define spi_rw_block_header  dos_spi_rw_block_header
#define spi_write_byte_no_cs dos_spi_write_byte_no_cs
#define spi_write_byte       dos_spi_write_byte
#define spi_write_block      dos_spi_write_block
#define spi_begin            dos_spi_begin
#define spi_end              dos_spi_end
#define spi_cs_low           dos_spi_cs_low
#define spi_cs_high          dos_spi_cs_high
#define spi_line             dos_spi_line
#define lpt_base             dos_lpt_base
#define port_in              dos_port_in
#define port_out             dos_port_out
#define port_sleep_us        dos_port_sleep_us
#define port_clock_ms        dos_port_clock_ms
#define port_release         dos_port_release
#define port_access          dos_port_access
#define port_access_device   dos_port_access_device

#define port_access_refusal   dos_port_access_refusal
#define port_data_forward     dos_port_data_forward
#define spi_read_block_header dos_spi_read_block_header
#define spi_interrupt_signal  dos_spi_interrupt_signal
#define lpt_control_shadow    dos_lpt_control_shadow
#define lines_any             dos_lines_any
#define own_lines             dos_own_lines
#define any_lines             dos_any_lines
#define spi_miso              dos_spi_miso
#define spi_cable             dos_spi_cable
#define spi_release           dos_spi_release

#endif
