// SPDX-License-Identifier: MIT
// Stand-in for SetupApi.dll in the end-to-end tests: lists the interfaces a
// test gives it as the present HID device interfaces, and checks every
// argument of every call. Declared through the platform's own setupapi.h,
// so the library's own declarations are checked against it.
#define _SETUPAPI_
#include <windows.h>
#include <setupapi.h>

#include <cstring>
#include <set>
#include <vector>

#include "standin_control.h"
#include "violations.h"

using mozavin::standin::HidClassGuid;
using mozavin::standin::SameGuid;

namespace {

// The record sizes that the 32-bit SetupApi checks in cbSize.
constexpr DWORD InterfaceDataSize = 28;
constexpr DWORD DevinfoDataSize = 28;
// Four bytes of cbSize and the one-byte DevicePath array, packed without padding: 4 + 1 = 5. The
// path itself starts at offset 4 and runs on past the declared array.
constexpr DWORD DetailFixedSize = 5;
constexpr DWORD PathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
// These sizes hold in a 32-bit build, where Reserved is four bytes wide; a 64-bit build stops
// here.
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == InterfaceDataSize);
static_assert(sizeof(SP_DEVINFO_DATA) == DevinfoDataSize);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == DetailFixedSize);

// What one HDEVINFO points to. It holds its own copy of the interface list, so a later
// StandIn_SetInterfaces changes just the sets made after it.
struct DeviceSet {
    std::vector<StandInInterface> interfaces;
    DWORD nextIndex = 0;  // the index the next enumeration must ask for
};

// Recording a departure does not by itself fail a call: where an answer is still possible the call
// goes on, so one run can show several.
mozavin::standin::Violations g_violations;

// The interfaces of a program started by a test (violations.h).
std::vector<StandInInterface> InterfacesFromEnvironment() {
    std::vector<StandInInterface> interfaces;
    char list[4096] = {};
    const DWORD length = GetEnvironmentVariableA(mozavin::standin::InterfacesVariable, list, sizeof(list));
    // The length is 0 for an unset variable, and the size needed, at least sizeof(list), for a
    // value that does not fit. In both cases list holds no text to split.
    if (length == 0 || length >= sizeof(list) || std::strcmp(list, "-") == 0) return interfaces;
    // strtok cuts the list in place and skips empty parts, so "a;;b" gives two interfaces.
    for (const char* path = std::strtok(list, ";"); path != nullptr; path = std::strtok(nullptr, ";")) {
        StandInInterface entry{};
        // The last of the 248 bytes keeps the zero that entry{} put there: a longer path is cut to
        // 247 characters and still terminated.
        std::strncpy(entry.path, path, sizeof(entry.path) - 1);
        entry.detail = StandInDetailReadable;
        interfaces.push_back(entry);
    }
    return interfaces;
}

std::vector<StandInInterface> g_interfaces = InterfacesFromEnvironment();
bool g_classDevsFail = false;
std::set<DeviceSet*> g_liveSets;

// Looks the handle up by its address and does not dereference it, so an unknown handle,
// INVALID_HANDLE_VALUE included, gives null and a recorded departure.
DeviceSet* LiveSet(HDEVINFO set, const char* operation) {
    auto* const candidate = static_cast<DeviceSet*>(set);
    if (g_liveSets.count(candidate) == 0) {
        g_violations.Add("%s: %p is not a live device set", operation, set);
        return nullptr;
    }
    return candidate;
}

// The interface record that this stand-in filled for one of its sets; its
// Reserved field carries the index.
const StandInInterface* EnumeratedInterface(DeviceSet* set, const SP_DEVICE_INTERFACE_DATA* data,
                                            const char* operation) {
    if (data == nullptr) {
        g_violations.Add("%s: no interface record", operation);
        return nullptr;
    }
    // A wrong cbSize is recorded but does not stop the lookup; Reserved decides that.
    if (data->cbSize != InterfaceDataSize) {
        g_violations.Add("%s: interface record cbSize %lu, expected %lu", operation, data->cbSize, InterfaceDataSize);
    }
    // Reserved is the index plus one, so that a zeroed record differs from that of the first
    // interface. For 0 the subtraction wraps to the largest value, which is refused below. The
    // comparison with nextIndex refuses an index that the enumeration has not reached.
    const ULONG_PTR index = data->Reserved - 1;
    if (data->Reserved == 0 || index >= set->nextIndex || index >= set->interfaces.size()) {
        g_violations.Add("%s: the interface record was not filled by the enumeration", operation);
        return nullptr;
    }
    return &set->interfaces[index];
}

// Counts a null record as a departure. The size query calls it unconditionally, the detail query
// just when a record was given, so there the record is optional.
void CheckDevinfo(const SP_DEVINFO_DATA* device, const char* query) {
    if (device == nullptr) {
        g_violations.Add("SetupDiGetDeviceInterfaceDetailA, %s: no SP_DEVINFO_DATA", query);
    } else if (device->cbSize != DevinfoDataSize) {
        g_violations.Add("SetupDiGetDeviceInterfaceDetailA, %s: SP_DEVINFO_DATA cbSize %lu, expected %lu", query,
                         device->cbSize, DevinfoDataSize);
    }
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) {
    if (!SameGuid(classGuid, HidClassGuid)) g_violations.Add("SetupDiGetClassDevsA: not the HID interface class");
    if (enumerator != nullptr) g_violations.Add("SetupDiGetClassDevsA: an enumerator was given");
    if (parent != nullptr) g_violations.Add("SetupDiGetClassDevsA: a parent window was given");
    // 0x02 for present devices plus 0x10 for device interfaces makes 0x12. The comparison is
    // exact, so an extra flag is a departure too.
    if (flags != (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE)) {
        g_violations.Add("SetupDiGetClassDevsA: flags 0x%lx, expected 0x12", flags);
    }
    // Comes after the checks, so that a call meant to fail has its arguments checked as well. It
    // adds no live set, hence there is nothing to destroy.
    if (g_classDevsFail) {
        SetLastError(ERROR_INVALID_DATA);
        return INVALID_HANDLE_VALUE;
    }
    auto* const set = new DeviceSet{g_interfaces, 0};
    g_liveSets.insert(set);
    return set;
}

WINBOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA device, const GUID* interfaceClass,
                                           DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
    DeviceSet* const live = LiveSet(set, "SetupDiEnumDeviceInterfaces");
    if (device != nullptr) g_violations.Add("SetupDiEnumDeviceInterfaces: a device record was given");
    if (!SameGuid(interfaceClass, HidClassGuid)) {
        g_violations.Add("SetupDiEnumDeviceInterfaces: not the HID interface class");
    }
    // With a bad handle as well, both departures are on record and this error is the one reported.
    if (data == nullptr || data->cbSize != InterfaceDataSize) {
        g_violations.Add("SetupDiEnumDeviceInterfaces: interface record cbSize %lu, expected %lu",
                         data == nullptr ? 0 : data->cbSize, InterfaceDataSize);
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    if (live == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Stands before the end test because the closing call must be in sequence too: two interfaces
    // take the indexes 0, 1 and 2, and 2 ends the enumeration without a departure. An index out of
    // sequence is recorded but still answered.
    if (index != live->nextIndex) {
        g_violations.Add("SetupDiEnumDeviceInterfaces: index %lu, expected %lu", index, live->nextIndex);
    }
    if (index >= live->interfaces.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    live->nextIndex = index + 1;
    data->InterfaceClassGuid = HidClassGuid;
    data->Flags = SPINT_ACTIVE;
    data->Reserved = index + 1;
    return TRUE;
}

// Serves two steps for an interface: a null detail asks for the size and returns FALSE in every
// case, then a buffer of that size receives the path. The entry's detail value picks the step that
// goes wrong.
WINBOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                PDWORD requiredSize, PSP_DEVINFO_DATA device) {
    DeviceSet* const live = LiveSet(set, "SetupDiGetDeviceInterfaceDetailA");
    const StandInInterface* const entry =
        live == nullptr ? nullptr : EnumeratedInterface(live, data, "SetupDiGetDeviceInterfaceDetailA");
    if (entry == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Offset, characters and terminating zero: a path of 20 characters needs 4 + 20 + 1 = 25
    // bytes.
    const DWORD size = PathOffset + static_cast<DWORD>(std::strlen(entry->path)) + 1;

    if (detail == nullptr) {
        // The size query.
        if (detailSize != 0) g_violations.Add("SetupDiGetDeviceInterfaceDetailA, size query: size %lu", detailSize);
        if (requiredSize == nullptr) g_violations.Add("SetupDiGetDeviceInterfaceDetailA, size query: no out size");
        CheckDevinfo(device, "size query");
        // In the other-error case the right size is still written, so the last error alone tells
        // the caller that the query failed.
        if (requiredSize != nullptr) *requiredSize = entry->detail == StandInSizeQueryZero ? 0 : size;
        SetLastError(entry->detail == StandInSizeQueryOtherError ? ERROR_INVALID_PARAMETER
                                                                 : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }

    // The detail query: a zero-filled buffer of the size given, cbSize set to
    // the record's fixed part.
    if (detailSize != size) {
        g_violations.Add("SetupDiGetDeviceInterfaceDetailA: buffer of %lu bytes, the size query gave %lu", detailSize,
                         size);
    }
    if (detail->cbSize != DetailFixedSize) {
        g_violations.Add("SetupDiGetDeviceInterfaceDetailA: detail cbSize %lu, expected %lu", detail->cbSize,
                         DetailFixedSize);
    }
    const auto* const bytes = reinterpret_cast<const unsigned char*>(detail);
    // Starts behind cbSize, which the caller has set, and stops at the first nonzero byte, so that
    // one unzeroed buffer gives one line.
    for (DWORD i = sizeof(DWORD); i < detailSize; ++i) {
        if (bytes[i] != 0) {
            g_violations.Add("SetupDiGetDeviceInterfaceDetailA: the buffer is not zero-filled (byte %lu)", i);
            break;
        }
    }
    if (device != nullptr) CheckDevinfo(device, "detail query");
    // A buffer that is too large was recorded above and is still filled. One that is too small has
    // to fail, or the copy below would run past its end.
    if (entry->detail == StandInDetailQueryFails || detailSize < size) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    std::memcpy(detail->DevicePath, entry->path, size - PathOffset);
    if (requiredSize != nullptr) *requiredSize = size;
    if (device != nullptr) {
        device->ClassGuid = HidClassGuid;
        device->DevInst = static_cast<DWORD>(data->Reserved);
    }
    return TRUE;
}

WINBOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    DeviceSet* const live = LiveSet(set, "SetupDiDestroyDeviceInfoList");
    if (live == nullptr) return FALSE;
    // LiveSet relies on this set holding no deleted pointer, so the entry goes together with its
    // object.
    g_liveSets.erase(live);
    delete live;
    return TRUE;
}

void __cdecl StandIn_SetInterfaces(const StandInInterface* interfaces, int count,
                                                         int classDevsFail) {
    // Replaces the whole list, also one read from the environment; a count of 0 leaves it empty.
    g_interfaces.assign(interfaces, interfaces + count);
    g_classDevsFail = classDevsFail != 0;
}

int __cdecl StandIn_LiveSets() { return static_cast<int>(g_liveSets.size()); }

int __cdecl StandIn_SetupViolations(char* text, int room) {
    return g_violations.Take(text, room);
}

}  // extern "C"
