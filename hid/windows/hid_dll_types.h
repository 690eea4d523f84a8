// SPDX-License-Identifier: MIT
// The records and operations of HID.dll and SetupApi.dll that the library
// uses, declared here because both DLLs are bound at run time, by name.
//
// SetupApi packs its records to 1 byte in 32-bit builds and to 8 bytes in
// 64-bit builds; the sizes below are those the DLLs check in cbSize.
#pragma once

#include <windows.h>

#include <cstddef>

namespace mozavin::win32 {

inline constexpr DWORD DigcfPresent = 0x02;
inline constexpr DWORD DigcfDeviceInterface = 0x10;
// HidP_GetCaps succeeded.
inline constexpr LONG HidpStatusSuccess = 0x00110000;

#ifdef _WIN64
#pragma pack(push, 8)
#else
#pragma pack(push, 1)
#endif

struct SpDeviceInterfaceData {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

struct SpDevinfoData {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

// Fixed part of SP_DEVICE_INTERFACE_DETAIL_DATA_A; the zero-terminated device
// path follows cbSize and runs to the end of the caller's buffer.
struct SpDeviceInterfaceDetailDataA {
    DWORD cbSize;
    CHAR DevicePath[1];
};

#pragma pack(pop)

inline constexpr std::size_t DetailPathOffset = offsetof(SpDeviceInterfaceDetailDataA, DevicePath);

struct HiddAttributes {
    ULONG Size;
    USHORT VendorID;
    USHORT ProductID;
    USHORT VersionNumber;
};

#ifdef _WIN64
static_assert(sizeof(SpDeviceInterfaceData) == 32 && sizeof(SpDevinfoData) == 32);
static_assert(sizeof(SpDeviceInterfaceDetailDataA) == 8);
#else
static_assert(sizeof(SpDeviceInterfaceData) == 28 && sizeof(SpDevinfoData) == 28);
static_assert(sizeof(SpDeviceInterfaceDetailDataA) == 5);
#endif
static_assert(DetailPathOffset == 4);
static_assert(sizeof(HiddAttributes) == 12);

using HidPreparsedData = void*;

// HID.dll
using HidD_GetHidGuidFn = void(WINAPI*)(GUID* hidGuid);
using HidD_GetAttributesFn = BOOLEAN(WINAPI*)(HANDLE device, HiddAttributes* attributes);
using HidD_GetPreparsedDataFn = BOOLEAN(WINAPI*)(HANDLE device, HidPreparsedData* data);
// The capabilities record is the 64-byte HIDP_CAPS, of which the HID
// services read only the report lengths.
using HidP_GetCapsFn = LONG(WINAPI*)(HidPreparsedData data, void* capabilities);
using HidD_FreePreparsedDataFn = BOOLEAN(WINAPI*)(HidPreparsedData data);
using HidD_FlushQueueFn = BOOLEAN(WINAPI*)(HANDLE device);
// HidD_GetSerialNumberString, HidD_GetManufacturerString and
// HidD_GetProductString: the string in UTF-16, zero-terminated when it fits
// length bytes.
using HidD_GetStringFn = BOOLEAN(WINAPI*)(HANDLE device, void* buffer, ULONG length);

// SetupApi.dll
using SetupDiGetClassDevsAFn = HANDLE(WINAPI*)(const GUID* classGuid, const char* enumerator, HWND parent,
                                               DWORD flags);
using SetupDiEnumDeviceInterfacesFn = BOOL(WINAPI*)(HANDLE set, SpDevinfoData* device, const GUID* interfaceClass,
                                                    DWORD index, SpDeviceInterfaceData* interfaceData);
using SetupDiGetDeviceInterfaceDetailAFn = BOOL(WINAPI*)(HANDLE set, SpDeviceInterfaceData* interfaceData,
                                                         SpDeviceInterfaceDetailDataA* detail, DWORD detailSize,
                                                         DWORD* requiredSize, SpDevinfoData* device);
using SetupDiDestroyDeviceInfoListFn = BOOL(WINAPI*)(HANDLE set);

}  // namespace mozavin::win32
