// The command flows: what each command letter runs once its options are read.
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "flash.h"
#include "number.h"
#include "spi.h"

#define MAX_SIZE_KB (SPI_FLASH_MAX_SIZE / 1024)

int flow_identify(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    spi_init();
    spi_flash_identify();
    uint8_t status = spi_flash_status();
#ifdef LAPWING_DOS
    printf("Status = %02Xh (BPL, AAI, BP3, BP2, BP1, BP0, WEL, BSY)\n               ",
           (unsigned)status);
#else
    printf("Status = %02Xh (SRP, RES, TB , BP2, BP1, BP0, WEL, BSY)\n               ",
           (unsigned)status);
#endif
    for (int k = 0; k < 8; k++)
        printf("%u    ", (unsigned)(status >> (7 - k) & 1));
    putchar('\n');
    if (status & SPI_FLASH_SR_SRP)
        puts("Status register is protected, you will need to set WP# high");
    return 0;
}

// A 32-bit command-line number; names the argument when it is not one.
static int scan_argument(const char *text, const char *what, uint32_t *value)
{
    int64_t number;
    if (parse_number(text, &number) == 0) {
        *value = (uint32_t)number;
        return 0;
    }
    printf("ERROR: invalid %s '%s', expected a number (0x prefix = hexa number)\n", what, text);
    return 1;
}

int flow_read(int argc, char **argv)
{
    (void)argc;
    uint32_t address, size;
    if (scan_argument(argv[2], "address", &address) || scan_argument(argv[3], "size", &size))
        return 1;
    spi_init();
    spi_flash_identify();
    spi_flash_read_block(address, size); // refuses, with a message, what the buffer cannot hold
    if (size > SPI_FLASH_READ_MAX)
        return -1;
    spi_print_buffer(spi_di_buffer, (int32_t)size, (int32_t)address);
    return 0;
}

#ifdef LAPWING_DOS
// The formatted scan skips blank lines and other white space before the
// answer; the answer itself must be one number. A word that fills the buffer
// is longer than any size could be: refused, not cut in two.
static int read_size_answer(FILE *in, int64_t *kb)
{
    char token[81];
    if (fscanf(in, "%80s", token) != 1 || strlen(token) == sizeof token - 1)
        return -1;
    return parse_number(token, kb);
}
#else
// One line; white space aside it must hold one number.
static int read_size_answer(FILE *in, int64_t *kb)
{
    char line[80];
    if (!fgets(line, sizeof line, in))
        return -1;
    size_t n = strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n')
        return -1; // longer than any size could be
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' ||
                     line[n - 1] == '\t'))
        line[--n] = '\0';
    return parse_number(line, kb);
}
#endif

int spi_flash_read_size(FILE *in, uint32_t *size)
{
    int64_t kb;
    if (read_size_answer(in, &kb) != 0 || kb < 1 || kb > (int64_t)MAX_SIZE_KB)
        return -1;
    *size = (uint32_t)kb * 1024u;
    return 0;
}

int spi_flash_ask_size(void)
{
    printf("Enter total FlashROM size in kB: ");
    if (spi_flash_read_size(stdin, &spi_flash_size) != 0) {
        printf("ERROR: invalid FlashROM size, expected a number of kB from 1 to %lu\n",
               (unsigned long)MAX_SIZE_KB);
        return -1;
    }
    return 0;
}

// Identification for the commands that change or copy the whole chip: they
// stop when nothing answers on the cable, and ask for the size of a chip
// the catalogue does not know.
static int identify_for_whole_chip(int ask_size)
{
    int known = spi_flash_identify();
    if (spi_flash_no_answer) {
        puts("ERROR: no FlashROM answers, check the cable, its power and the /l= port");
        return -1;
    }
    if (!known && ask_size)
        return spi_flash_ask_size();
    return 0;
}

// The three transfers between the whole chip and an image file (argv[2]).
static int image_flow(char **argv, int (*transfer)(const char *file_name, uint32_t total_size))
{
    spi_init();
    if (identify_for_whole_chip(1))
        return -1;
    return transfer(argv[2], spi_flash_size);
}

int flow_dump(int argc, char **argv)
{
    (void)argc;
    return image_flow(argv, spi_flash_dump);
}

int flow_program(int argc, char **argv)
{
    (void)argc;
    return image_flow(argv, spi_flash_program);
}

int flow_verify(int argc, char **argv)
{
    (void)argc;
    return image_flow(argv, spi_flash_verify);
}

int flow_erase(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    spi_init();
    if (identify_for_whole_chip(0))
        return -1;
    return spi_flash_erase();
}

int flow_unlock(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    spi_init();
    if (identify_for_whole_chip(0))
        return -1;
    return spi_flash_unlock();
}

#ifdef LAPWING_DOS
int flow_test_pattern(int argc, char **argv)
{
    (void)argc;
    uint32_t start, count, pattern;
    if (scan_argument(argv[2], "start address", &start) ||
        scan_argument(argv[3], "byte count", &count))
        return 1;
    if (parse_hex(argv[4], &pattern)) {
        printf("ERROR: invalid pattern '%s', expected a hexadecimal number\n", argv[4]);
        return 1;
    }
    spi_init();
    if (identify_for_whole_chip(0))
        return -1;
    return spi_program_test(start, count, (uint16_t)pattern);
}

int flow_slow_program(int argc, char **argv)
{
    (void)argc;
    spi_init();
    return spi_slow_program(argv[2]);
}
#endif
