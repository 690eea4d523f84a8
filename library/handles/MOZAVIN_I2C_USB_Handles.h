// SPDX-License-Identifier: MIT
/*
 * MOZAVIN_I2C_USB_Handles: several USB HID adapters 0451:3411 open at once,
 * each through a handle.
 *
 * The library lists the adapters present, opens any of them by its node
 * (Linux: /dev/hidraw3) or interface path (Windows), serial number, USB path,
 * manufacturer or product, and runs I2C writes and reads of 1 to 255 bytes
 * through the handle it gives. It is built from the same core as the
 * MOZAVIN_I2C_USB library and exchanges the same reports; the two can be
 * loaded into one process, and each program that uses an adapter takes
 * turns with the others for every transfer, whichever library it uses.
 * I2C_USBH_Transaction runs several transfers in one turn, so that a
 * register read (the register's number written, then the register read)
 * cannot be entered by another program.
 *
 * Conventions of every function:
 * - Every call is synchronous and returns a cause (I2C_USBH_Cause) as an
 *   int32_t: I2C_USBH_OK (0) when it succeeded, otherwise why it failed.
 *   The library shows no message boxes, and its causes are not given
 *   through errno or GetLastError().
 * - Threads: calls on different handles run in parallel; calls on one
 *   handle from several threads run one after the other.
 * - A handle is a positive number, not given out again in a process while
 *   fewer than 2^31 - 1 handles have been opened. A call on a handle that
 *   is closed, or was never opened, returns I2C_USBH_NOT_OPEN.
 * - An I2C address byte is passed as it travels on the bus: the 7-bit chip
 *   address in bits 7 to 1. The library sets bit 0 itself (0 write, 1 read).
 * - One report exchange carries at most 6 data bytes; a longer transfer is
 *   cut into pieces of 6, and the first failing piece ends it.
 * - Text is UTF-8 and ends with a 0 byte.
 * - On 32-bit Windows every function is __stdcall with an undecorated name;
 *   the export table numbers them as given below (@N).
 *
 * Settings read from the environment at each I2C_USBH_Open:
 *   MOZAVIN_I2C_USB_TIMEOUT_MS  the handle's time-out until
 *       I2C_USBH_SetTimeout changes it (default 1000 ms).
 *   MOZAVIN_I2C_USB_TRACE  1: one line per report exchange and discovery
 *       step on standard error; a file name: appended to that file.
 * MOZAVIN_I2C_USB_DEVICE and MOZAVIN_I2C_USB_MESSAGES do not apply: a
 * handle names its adapter, and every cause is returned.
 */
#ifndef MOZAVIN_I2C_USB_HANDLES_H
#define MOZAVIN_I2C_USB_HANDLES_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define I2C_USBH_CALL __stdcall
#else
#define I2C_USBH_CALL
#endif

#if defined(_WIN32)
#if defined(MOZAVIN_I2C_USB_HANDLES_BUILD)
#define I2C_USBH_API __declspec(dllexport)
#else
#define I2C_USBH_API __declspec(dllimport)
#endif
#elif defined(MOZAVIN_I2C_USB_HANDLES_BUILD)
#define I2C_USBH_API __attribute__((visibility("default")))
#else
#define I2C_USBH_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Why a call failed: the causes the MOZAVIN_I2C_USB library reports through
 * errno or GetLastError(), here as numbers. */
enum I2C_USBH_Cause {
    I2C_USBH_OK = 0,
    I2C_USBH_NOT_ACKNOWLEDGED = 1,   /* the adapter failed a piece: the chip did not acknowledge */
    I2C_USBH_TIMED_OUT = 2,          /* no answer within the handle's time-out */
    I2C_USBH_ADAPTER_GONE = 3,       /* the adapter was unplugged: close the handle */
    I2C_USBH_ADAPTER_BUSY = 4,       /* another program held the adapter past the time-out */
    I2C_USBH_NOT_OPEN = 5,           /* no open handle has this number */
    I2C_USBH_INVALID_ARGUMENTS = 6,  /* the call breaks the function's limits; nothing was sent */
    I2C_USBH_REPORTS_DO_NOT_FIT = 7, /* the adapter's reports cannot carry a piece, or exceed 201 bytes */
    I2C_USBH_NO_ADAPTER = 8,         /* no adapter was found, or none that the name names */
    I2C_USBH_SERVICES_UNBOUND = 9,   /* the system's HID services could not be bound */
    I2C_USBH_EXCHANGE_FAILED = 10,   /* a report could not be sent or received, for another reason */
    I2C_USBH_SYSTEM_ERROR = 11       /* the system refused to open the adapter (see I2C_USBH_Open) */
};

/* Room of each text of an adapter's listing, its 0 byte included. Longer
 * texts are cut. */
#define I2C_USBH_TEXT_ROOM 512

/* One adapter. Empty texts are what the system does not give: Windows gives
 * no USB path, HID name or route. */
typedef struct I2C_USBH_AdapterInfo {
    char node[I2C_USBH_TEXT_ROOM];         /* /dev/hidraw3, or the interface path on Windows */
    char serial[I2C_USBH_TEXT_ROOM];       /* the USB serial number */
    char usb_path[I2C_USBH_TEXT_ROOM];     /* Linux: the HID physical path, usb-0000:00:14.0-2/input0 */
    char manufacturer[I2C_USBH_TEXT_ROOM]; /* the USB manufacturer string */
    char product[I2C_USBH_TEXT_ROOM];      /* the USB product string */
    char hid_name[I2C_USBH_TEXT_ROOM];     /* Linux: the HID device's name (HID_NAME) */
    char route[I2C_USBH_TEXT_ROOM];        /* Linux: how the adapter is reached: "hidraw", or
                                              "/dev/i2c-5 (kernel driver)" while the kernel driver holds it */
    int32_t accessible;                    /* 1 when the node opens for reading and writing, else 0 */
} I2C_USBH_AdapterInfo;

/* @1. Lists the adapters present, in the order the library looks at them.
 * Sets *count to how many there are and fills the first room of them into
 * adapters (which may be NULL when room is 0): call once with room 0 to
 * learn the count. I2C_USBH_INVALID_ARGUMENTS when count is NULL, room is
 * negative, or adapters is NULL with room above 0; I2C_USBH_SERVICES_UNBOUND
 * when the system cannot list them. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_ListAdapters(I2C_USBH_AdapterInfo* adapters, int32_t room,
                                                         int32_t* count);

/* @2. Opens an adapter and sets *handle. name NULL or "" opens the adapter
 * the MOZAVIN_I2C_USB library would open (the last one found); otherwise
 * the last listed adapter whose node, serial number, USB path, manufacturer
 * or product is name. An adapter may be open through several handles at
 * once, in one process or several: their transfers take turns.
 * system_error, unless NULL, gets the system's own error code when the
 * result is I2C_USBH_SYSTEM_ERROR (errno on Linux, a Windows error code),
 * and 0 otherwise. I2C_USBH_INVALID_ARGUMENTS when handle is NULL. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_Open(const char* name, int32_t* handle, uint32_t* system_error);

/* @3. Closes the handle. A call running on it from another thread finishes
 * first. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_Close(int32_t handle);

/* @4. Sets the longest wait of the handle for one answer of the adapter, and
 * for another program's turn, in milliseconds; 0 waits without a limit. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_SetTimeout(int32_t handle, uint32_t milliseconds);

/* @5. Writes count bytes (1 to 255) of data to the chip at address. data is
 * only read. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_Write(int32_t handle, unsigned char address, int32_t count,
                                                  const unsigned char* data);

/* @6. Reads count bytes (1 to 255) from the chip at address into data.
 * After a failure the pieces done, and the bytes of the failing piece as
 * the adapter last delivered them, stay in data. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_Read(int32_t handle, unsigned char address, int32_t count,
                                                 unsigned char* data);

/* @7. Fills *adapter with the listing of the adapter the handle has open, as
 * it was when it opened. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_GetAdapter(int32_t handle, I2C_USBH_AdapterInfo* adapter);

/* Most messages in one I2C_USBH_Transaction, as the Linux kernel's
 * I2C_RDWR takes them. */
#define I2C_USBH_MAX_MESSAGES 42

/* One message of a transaction: count bytes (1 to 255) written from data to
 * the chip at address, or read into data when read is 1. */
typedef struct I2C_USBH_Message {
    unsigned char address; /* as it travels; the library sets bit 0 */
    unsigned char read;    /* 0: write, 1: read */
    uint16_t count;
    unsigned char* data; /* a write's bytes, only read; room for a read's */
} I2C_USBH_Message;

/* @9. Runs the messages, count of them (1 to I2C_USBH_MAX_MESSAGES), in
 * order and in one turn on the adapter: no other program's transfer, in
 * this process or another, comes between them. The adapter has no repeated
 * start, so each message is a transfer of its own, ending with a stop.
 * The first failing message ends the transaction: unless NULL,
 * *failed_message gets its index and *done the bytes of it done before it
 * failed (0 and 0 on success). The messages before it were done. Through
 * the Linux kernel driver's bus, which does not say which message failed,
 * a failure is reported at message 0 with 0 bytes done.
 * I2C_USBH_INVALID_ARGUMENTS when messages is NULL, count is out of range,
 * or a message has no data or a count out of range: nothing was sent. */
I2C_USBH_API int32_t I2C_USBH_CALL I2C_USBH_Transaction(int32_t handle, I2C_USBH_Message* messages, int32_t count,
                                                        int32_t* failed_message, int32_t* done);

/* @8. A short English text for a cause, for messages; "unknown cause" for a
 * number that is none. */
I2C_USBH_API const char* I2C_USBH_CALL I2C_USBH_CauseText(int32_t cause);

#ifdef __cplusplus
}
#endif

#endif /* MOZAVIN_I2C_USB_HANDLES_H */
