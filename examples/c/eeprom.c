// SPDX-License-Identifier: MIT
/* An I2C EEPROM (24Cxx) at 0x50: writes a text across page boundaries and
 * reads it back.
 *
 *   eeprom [WORD_ADDRESS_BYTES [PAGE_SIZE [START]]]
 *
 * WORD_ADDRESS_BYTES is 1 for the small chips (24C01/02, 8-byte pages) and 2
 * for 24C32 and larger (32-byte pages and up); the defaults, 1 8 0x0b, fit a
 * 24C02.
 *
 * What a write has to respect:
 * - A chip's page write stays inside one page: bytes past the page's end
 *   wrap to its start. So each write ends at a page boundary at the latest.
 * - The adapter carries at most 6 bytes per bus transaction, and every
 *   piece of a longer I2C_USB_Write is a transaction of its own, which the
 *   chip would read as a new word address. So each write is the word
 *   address and at most 6 - WORD_ADDRESS_BYTES data bytes.
 * - After a page write the chip programs its cells for a few milliseconds
 *   and does not acknowledge meanwhile: poll it until it does. Only a
 *   missing acknowledge (errno ENXIO) means busy; any other cause (the
 *   adapter unplugged, no answer in time) ends the program at once.
 * Reads have no such limits: the chip goes on from its address counter
 * across transactions, so one I2C_USB_Read of any length works. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "MOZAVIN_I2C_USB.h"

enum { EEPROM_ADDRESS = 0x50, MAX_PIECE = 6, READY_POLLS = 100 };

struct eeprom {
    unsigned char address_byte; /* the 7-bit address shifted left, as the library takes it */
    int word_address_bytes;     /* 1 or 2 */
    unsigned page_size;
};

/* The word address, most significant byte first, into out. */
static int put_word_address(const struct eeprom* chip, unsigned address, unsigned char* out) {
    if (chip->word_address_bytes == 2) {
        out[0] = (unsigned char)(address >> 8);
        out[1] = (unsigned char)address;
        return 2;
    }
    out[0] = (unsigned char)address;
    return 1;
}

/* Says why a transfer failed, from the cause the library left in errno. */
static int failed(const char* what) {
    fprintf(stderr, "eeprom: %s: %s\n", what, strerror(errno));
    return 0;
}

/* Waits for the end of a write cycle: the chip acknowledges its address
 * again. The poll sends the word address, which a later read starts from. */
static int wait_ready(const struct eeprom* chip, unsigned address) {
    unsigned char word[2];
    const int count = put_word_address(chip, address, word);
    for (int poll = 0; poll < READY_POLLS; ++poll) {
        if (I2C_USB_Write(chip->address_byte, (unsigned char)count, word, count - 1)) return 1;
        if (errno != ENXIO) return failed("waiting for the write cycle");
    }
    fprintf(stderr, "eeprom: the EEPROM at 0x%02x stayed busy\n", EEPROM_ADDRESS);
    return 0;
}

/* Writes length bytes from address on; returns the number of writes, or -1. */
static int eeprom_write(const struct eeprom* chip, unsigned address, const unsigned char* data, size_t length) {
    const unsigned most = MAX_PIECE - (unsigned)chip->word_address_bytes;
    int writes = 0;
    while (length > 0) {
        const unsigned to_page_end = chip->page_size - address % chip->page_size;
        unsigned count = to_page_end < most ? to_page_end : most;
        if (count > length) count = (unsigned)length;

        unsigned char piece[MAX_PIECE];
        const int header = put_word_address(chip, address, piece);
        memcpy(piece + header, data, count);
        const int total = header + (int)count;
        if (!I2C_USB_Write(chip->address_byte, (unsigned char)total, piece, total - 1)) {
            failed("a write");
            return -1;
        }
        if (!wait_ready(chip, address)) return -1;

        address += count;
        data += count;
        length -= count;
        ++writes;
    }
    return writes;
}

static int eeprom_read(const struct eeprom* chip, unsigned address, unsigned char* data, size_t length) {
    unsigned char word[2];
    const int count = put_word_address(chip, address, word);
    if (I2C_USB_Write(chip->address_byte, (unsigned char)count, word, count - 1) &&
        I2C_USB_Read(chip->address_byte, (unsigned char)length, data, (int)length - 1)) {
        return 1;
    }
    return failed("the read");
}

int main(int argc, char** argv) {
    struct eeprom chip = {EEPROM_ADDRESS << 1, 1, 8};
    unsigned start = 0x0b;
    if (argc > 1) chip.word_address_bytes = atoi(argv[1]);
    if (argc > 2) chip.page_size = (unsigned)strtoul(argv[2], NULL, 0);
    if (argc > 3) start = (unsigned)strtoul(argv[3], NULL, 0);
    if (argc > 4 || (chip.word_address_bytes != 1 && chip.word_address_bytes != 2) || chip.page_size == 0) {
        fprintf(stderr, "usage: eeprom [WORD_ADDRESS_BYTES (1 or 2) [PAGE_SIZE [START]]]\n");
        return 2;
    }

    const char text[] = "Hello from the EEPROM example, written page by page!";
    const size_t length = sizeof text - 1;
    unsigned char back[sizeof text] = {0};

    if (!I2C_USB_Open()) {
        fprintf(stderr, "eeprom: no adapter could be opened\n");
        return 1;
    }
    printf("EEPROM at 0x%02x: %d-byte word addresses, %u-byte pages\n", EEPROM_ADDRESS, chip.word_address_bytes,
           chip.page_size);
    const int writes = eeprom_write(&chip, start, (const unsigned char*)text, length);
    if (writes < 0) {
        I2C_USB_Close();
        return 1;
    }
    printf("wrote %zu bytes at 0x%04x in %d writes\n", length, start, writes);
    const int read = eeprom_read(&chip, start, back, length);
    I2C_USB_Close();
    if (!read) return 1;
    printf("read back: \"%s\"\n", (const char*)back);
    if (memcmp(back, text, length) != 0) {
        fprintf(stderr, "eeprom: the bytes read back differ from those written\n");
        return 1;
    }
    return 0;
}
