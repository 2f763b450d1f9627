// Chip identification: read the JEDEC ID, say where the cable is and what
// answered, look it up and take the chip size from the catalogue.
#include <stdio.h>

#include "flash.h"
#include "lpt.h"
#include "spi.h"

int spi_flash_no_answer;

static int look_up(uint32_t manufacturer_id, uint16_t device_id, bool dos)
{
    const char *maker = spi_flash_maker_label(manufacturer_id, dos);
    if (!maker) {
        puts("Unknown manufacturer");
        return 0;
    }
    printf("%s", maker);
    const struct spi_flash_chip *chip = spi_flash_find_chip(manufacturer_id, device_id, dos);
    if (!chip) {
        puts("unknown chip");
        return 0;
    }
    puts(spi_flash_chip_label(chip, dos));
    spi_flash_size = chip->size_kb * 1024u;
    return (int)manufacturer_id;
}

#ifdef LAPWING_DOS
int spi_flash_identify(void)
{
    uint32_t jid = spi_flash_read_jid();
    spi_flash_no_answer = jid == 0xFFFFFF || jid == 0;
    printf("SPI connected to LPT port at I/O base address: %Xh, SCK pulse width: t+%ldus\n",
           (unsigned)lpt_base, (long)spi_sck_pulse_delay);
    printf("FlashROM JEDEC ID, type: %06lXh\n", (unsigned long)jid);
    return look_up(jid >> 16 & 0xFF, (uint16_t)jid, true);
}
#else
int spi_flash_identify(void)
{
    struct spi_jedec_id id;
    int parity = spi_flash_read_jid(&id);
    spi_flash_no_answer = (id.manufacturer_id == 0xFF && id.device_id == 0xFFFF) ||
                          (id.manufacturer_id == 0 && id.device_id == 0);
    printf("SPI connected to LPT port at I/O base address: %Xh, SCK pulse width: t+%ldus\n",
           (unsigned)lpt_base, (long)spi_sck_pulse_delay);
    printf("FlashROM JEDEC ID, type: %02lX%04Xh%s\n", (unsigned long)id.manufacturer_id,
           (unsigned)id.device_id, parity ? "" : " - parity error!");
    return look_up(id.manufacturer_id, id.device_id, false);
}
#endif
