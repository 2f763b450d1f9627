// 25-series serial flash commands and the whole-chip operations built on them.
#ifndef LAPWING_FLASH_H
#define LAPWING_FLASH_H

#include <stdint.h>

// Opcodes sent on the wire.
#define SPI_FLASH_WRSR 0x01 // write status register
#define SPI_FLASH_PP   0x02 // page program
#define SPI_FLASH_READ 0x03 // read data
#define SPI_FLASH_WRDI 0x04 // write disable
#define SPI_FLASH_RDSR 0x05 // read status register
#define SPI_FLASH_WREN 0x06 // write enable
#define SPI_FLASH_RDID 0x9F // read JEDEC ID
#define SPI_FLASH_CE   0xC7 // chip erase

// Status register bits.
#define SPI_FLASH_SR_BUSY    0x01
#define SPI_FLASH_SR_WEL     0x02
#define SPI_FLASH_SR_BP      0x3C // block protection, bits 2 to 5
#define SPI_FLASH_SR_SRP     0x80 // status register protect
#define SPI_FLASH_SR_PROTECT 0xBC // everything unlock must clear

#define SPI_FLASH_READ_MAX (100000 - 4) // buffer less the 4 header bytes
#define SPI_FLASH_MAX_SIZE 0x1000000UL  // 24-bit address space

// Chip size in bytes: from identification or the size prompt; 0 until set.
extern uint32_t spi_flash_size;

// Set by identification when every ID byte read 0xFF or every one 0x00:
// nothing is driving the data line, so there is no chip to talk to.
extern int spi_flash_no_answer;

uint8_t spi_flash_status(void);

// Poll until the busy bit clears, for at most timeout_ms of elapsed time on
// the platform clock. 1 when the chip became ready, 0 when it did not (or
// when timeout_ms <= 0, which returns at once without a status read).
int spi_flash_wait_busy(int32_t timeout_ms);

#ifdef LAPWING_DOS
uint32_t spi_flash_read_jid(void);
#else
struct spi_jedec_id {
    uint32_t manufacturer_id; // continuation codes (0x7F) folded in
    uint16_t device_id;
};
// Returns the parity flag of the manufacturer code (1 = odd parity, good).
int spi_flash_read_jid(struct spi_jedec_id *id);
#endif

// Read blk_size bytes from start_address to the start of spi_di_buffer.
void spi_flash_read_block(uint32_t start_address, uint32_t blk_size);

// The catalogue (catalogue.cpp): every chip either program recognises, and
// the makers' names. dos selects the DOS program's catalogue: the chips
// marked dos, under their dos_label where they have one.
struct spi_flash_chip {
    uint32_t manufacturer_id; // continuation codes (0x7F) folded in: 0x7F37
    uint16_t device_id;
    const char *label;     // "name (size)" as the Linux program prints it
    uint32_t size_kb;      // 1 kB = 1024 bytes
    bool dos;              // the DOS program knows the chip too
    const char *dos_label; // its label in the DOS program if another, else 0
};
struct spi_flash_maker {
    uint32_t manufacturer_id;
    const char *label; // printed before the chip's label, space included
};
extern const struct spi_flash_chip spi_flash_chips[];
extern const unsigned spi_flash_chip_count;
extern const struct spi_flash_maker spi_flash_makers[];
extern const unsigned spi_flash_maker_count;

// The chip with this ID in the program's catalogue, else 0.
const struct spi_flash_chip *spi_flash_find_chip(uint32_t manufacturer_id, uint16_t device_id,
                                                 bool dos);
// The label the program prints for a chip of its catalogue.
const char *spi_flash_chip_label(const struct spi_flash_chip *chip, bool dos);
// The maker's label, or 0 when the program knows no chip of that maker.
const char *spi_flash_maker_label(uint32_t manufacturer_id, bool dos);

// Read and print the ID, look it up, set spi_flash_size. Returns the
// manufacturer code of a known chip, else 0.
int spi_flash_identify(void);

int spi_flash_dump(const char *file_name, uint32_t total_size);
int spi_flash_program(const char *file_name, uint32_t total_size);
int spi_flash_verify(const char *file_name, uint32_t total_size);
int spi_flash_erase(void);
int spi_flash_unlock(void);

#ifdef LAPWING_DOS
int spi_slow_program(const char *filename);
int spi_program_test(uint32_t start, uint32_t count, uint16_t pattern);
#endif

#endif
