// SPDX-License-Identifier: MIT
/*
 * The test side of the stand-ins for HID.dll and SetupApi.dll. A test finds
 * these functions in the loaded stand-ins with GetProcAddress.
 *
 * Each stand-in checks every argument the library passes against what the
 * system's own DLL expects, and records each departure as one line of text.
 */
#ifndef MOZAVIN_STANDIN_CONTROL_H
#define MOZAVIN_STANDIN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* How the SetupApi stand-in answers the detail queries of an interface. */
enum StandInDetail {
    StandInDetailReadable = 0,
    StandInSizeQueryOtherError = 1, /* the size query fails with an error other than 122 */
    StandInSizeQueryZero = 2,       /* the size query gives 122 but a size of 0 */
    StandInDetailQueryFails = 3     /* the second query fails */
};

struct StandInInterface {
    char path[248];
    int detail; /* enum StandInDetail */
};

/* SetupApi stand-in. The interfaces that the next device sets list, in
 * enumeration order; with classDevsFail the next sets cannot be had. */
typedef void(__cdecl* StandIn_SetInterfacesFn)(const struct StandInInterface* interfaces, int count,
                                                int classDevsFail);
/* Device sets handed out and not yet destroyed. */
typedef int(__cdecl* StandIn_LiveSetsFn)(void);
/* HID stand-in: with fails, HidD_FlushQueue fails with ERROR_NOT_SUPPORTED
 * and drops nothing, as Wine's does. */
typedef void(__cdecl* StandIn_SetFlushQueueFailsFn)(int fails);
/* HID stand-in: parser data handed out and not yet freed. */
typedef int(__cdecl* StandIn_LivePreparsedDataFn)(void);
/* Both: copies the recorded departures, one per line, into text (at most
 * room bytes, zero-terminated), forgets them and returns how many there
 * were. Exported as StandIn_SetupViolations and StandIn_HidViolations. */
typedef int(__cdecl* StandIn_TakeViolationsFn)(char* text, int room);

#ifdef __cplusplus
}
#endif

#endif
