// Chip identification: read the JEDEC ID, say where the cable is and what
// answered, look it up and take the chip size from the catalogue.
#include <stdio.h>

#include "flash.h"
#include "lpt.h"
#include "spi.h"

int spi_flash_no_answer;

static const struct spi_flash_maker *find_maker(uint32_t manufacturer_id)
{
    for (unsigned m = 0; m < spi_flash_maker_count; m++)
        if (spi_flash_makers[m].manufacturer_id == manufacturer_id)
            return &spi_flash_makers[m];
    return 0;
}

static int look_up(uint32_t manufacturer_id, uint16_t device_id)
{
    const struct spi_flash_maker *maker = find_maker(manufacturer_id);
    if (!maker) {
        puts("Unknown manufacturer");
        return 0;
    }
    printf("%s", maker->label);
    for (unsigned c = 0; c < maker->chip_count; c++) {
        if (maker->chips[c].device_id == device_id) {
            puts(maker->chips[c].label);
            spi_flash_size = spi_flash_label_size(maker->chips[c].label);
            return (int)manufacturer_id;
        }
    }
    puts("unknown chip");
    return 0;
}

#ifdef LAPWING_DOS
int spi_flash_identify(void)
{
    uint32_t jid = spi_flash_read_jid();
    spi_flash_no_answer = jid == 0xFFFFFF || jid == 0;
    printf("SPI connected to LPT port at I/O base address: %Xh, SCK pulse width: t+%ldus\n",
           (unsigned)lpt_base, (long)spi_sck_pulse_delay);
    printf("FlashROM JEDEC ID, type: %06lXh\n", (unsigned long)jid);
    return look_up(jid >> 16 & 0xFF, (uint16_t)jid);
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
    return look_up(id.manufacturer_id, id.device_id);
}
#endif
