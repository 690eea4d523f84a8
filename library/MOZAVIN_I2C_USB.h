// SPDX-License-Identifier: MIT
/*
 * MOZAVIN_I2C_USB: I2C transfers through the USB HID adapter 0451:3411.
 *
 * The library keeps one adapter connection per process. Every call is
 * synchronous and returns once the adapter has answered every report
 * exchange the request needs. Calls share one state record without a lock:
 * call the library from one thread at a time.
 *
 * Conventions of every export:
 * - Results are one byte. A boolean is 0 for false and 1 for true.
 * - An I2C address byte is passed as it travels on the bus: the 7-bit chip
 *   address in bits 7 to 1. The library sets bit 0 itself (0 write, 1 read).
 * - A data array is passed as a pointer to its first byte and the index of
 *   its last byte (-1 for an empty array).
 * - One report exchange carries at most 6 data bytes; longer transfers are
 *   cut into pieces of 6. The first failing piece ends the transfer.
 * - On 32-bit Windows every export is __stdcall with an undecorated name;
 *   the export table numbers them as given below (@N).
 *
 * Why a call failed. When I2C_USB_Present, I2C_USB_Open, a transfer or a
 * buffered transfer returns 0, it leaves the cause in errno (Linux) or in
 * GetLastError() (Windows), set right before it returns; a call that
 * succeeds sets neither.
 *   cause                                      Linux      Windows
 *   the chip did not acknowledge               ENXIO      ERROR_GEN_FAILURE (31)
 *   no answer within the time-out              ETIMEDOUT  ERROR_SEM_TIMEOUT (121)
 *   adapter unplugged                          ENODEV     ERROR_DEVICE_NOT_CONNECTED (1167)
 *   another program holds the adapter          EBUSY      ERROR_BUSY (170)
 *   no connection is open                      ENOTCONN   ERROR_NOT_READY (21)
 *   the library refused the arguments          EINVAL     ERROR_INVALID_PARAMETER (87)
 *   the adapter's reports have a length the
 *   library cannot use                         EMSGSIZE   ERROR_INVALID_DATA (13)
 *   no adapter found                           ENODEV     ERROR_DEVICE_NOT_CONNECTED (1167)
 *   the system's HID services could not be
 *   bound                                      ENOSYS     ERROR_MOD_NOT_FOUND (126)
 *   a report could not be exchanged with the
 *   adapter                                    EIO        ERROR_IO_DEVICE (1117)
 *   the adapter's device could not be opened   the system's own code of the open
 *
 * The chip did not acknowledge: the adapter failed a piece. The library
 * refuses arguments that break an export's limits. The reports have a
 * length the library cannot use: too short for a piece, or longer than 201
 * bytes. The HID services are bound when the library is loaded.
 *
 * Settings, all off or at their usual value unless set in the environment;
 * read again at every I2C_USB_Present and I2C_USB_Open (which runs one):
 *   MOZAVIN_I2C_USB_TIMEOUT_MS  the longest wait for one answer of the
 *       adapter, and for another program's turn (default 1000, 0 waits
 *       forever). A piece that times out fails its transfer.
 *   MOZAVIN_I2C_USB_DEVICE  only the adapter with this node or device path,
 *       serial number or USB path is found (Linux: /dev/hidraw3, the HID
 *       unique id, the HID physical path; Windows: the interface path or
 *       the serial number).
 *   MOZAVIN_I2C_USB_TRACE  1: one line per report exchange and discovery
 *       step on standard error; a file name: appended to that file.
 *   MOZAVIN_I2C_USB_MESSAGES  where the messages go, read at each one:
 *       dialog (message boxes, the default), stderr ("TITLE: TEXT"), none.
 *
 * A transfer holds the adapter for itself until its last piece is
 * answered, and drops reports that answer no piece of its own, so
 * programs sharing an adapter take turns and never get each other's
 * answers. A write followed by a read (a register's number, then the
 * register) is two turns: another program's transfer may come between them.
 * I2C_USBH_Transaction of MOZAVIN_I2C_USB_Handles.h makes them one.
 */
#ifndef MOZAVIN_I2C_USB_H
#define MOZAVIN_I2C_USB_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define I2C_USB_CALL __stdcall
#else
#define I2C_USB_CALL
#endif

#if defined(_WIN32)
#if defined(MOZAVIN_I2C_USB_BUILD)
#define I2C_USB_API __declspec(dllexport)
#else
#define I2C_USB_API __declspec(dllimport)
#endif
#elif defined(MOZAVIN_I2C_USB_BUILD)
#define I2C_USB_API __attribute__((visibility("default")))
#else
#define I2C_USB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* @12. Looks for the adapter among the HID devices present and remembers the
 * path of the last one enumerated. Returns 1 if at least one was found.
 * Opens nothing that outlasts the call; an open connection is not touched. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_Present(void);

/* @11. Closes any open connection, looks for the adapter afresh and opens it.
 * Returns 1 when the connection is open and ready for transfers. Problems
 * are shown to the user in a message box (or on standard error where no
 * desktop is available). */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_Open(void);

/* @10. Closes the connection if one is open; otherwise does nothing. */
I2C_USB_API void I2C_USB_CALL I2C_USB_Close(void);

/* @1. Returns 1 while a connection is open. Makes no device call, so it does
 * not notice an adapter unplugged since the open: a failing transfer does. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_Opened(void);

/* @9. Writes count bytes (0 to 255) of data to the chip at address.
 * Returns 1 when the adapter is open and every piece succeeded; 0 when not
 * open, when count exceeds last_index + 1 (nothing is sent), when a piece
 * fails to be exchanged or the adapter reports failure. data is only read. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_Write(unsigned char address, unsigned char count,
                                                     const unsigned char* data, int32_t last_index);

/* @8. Reads count bytes (0 to 255) from the chip at address into data,
 * which must have room for count bytes; last_index is not looked at.
 * Returns 1 when the adapter is open and every piece succeeded; 0 when not
 * open (data untouched), when data is null and count is not 0 (nothing is
 * sent), or when a piece fails. After a failure the pieces done, and the
 * bytes of the failing piece as the adapter last delivered them, stay in
 * data. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_Read(unsigned char address, unsigned char count,
                                                    unsigned char* data, int32_t last_index);

/* @5. Appends one byte to the 129-byte write buffer. A byte past the 129th
 * is dropped. */
I2C_USB_API void I2C_USB_CALL I2C_USB_FillBuffer(unsigned char value);

/* @3. Writes the bytes staged in the write buffer to address, as
 * I2C_USB_Write. The bytes stay staged: a second call sends them again. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_WriteWithBuffer(unsigned char address);

/* @2. Reads count bytes (at most 129) from address into the read buffer, from
 * its first byte on, as I2C_USB_Read. A count above 129 returns 0 and sends
 * nothing. The read position is not changed. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_ReadWithBuffer(unsigned char address,
                                                              unsigned char count);

/* @4. Returns the byte of the read buffer at the read position and advances
 * the position. Past the 129th byte it returns 0 and stays there. */
I2C_USB_API unsigned char I2C_USB_CALL I2C_USB_GetBuffer(void);

/* @7. Empties the write buffer (the staged count becomes 0). */
I2C_USB_API void I2C_USB_CALL I2C_USB_ClearWriteBuffer(void);

/* @6. Rewinds the read position to the first byte of the read buffer. */
I2C_USB_API void I2C_USB_CALL I2C_USB_ClearReadPointer(void);

#ifdef __cplusplus
}
#endif

#endif /* MOZAVIN_I2C_USB_H */
