// Stand-in for HID.dll in the end-to-end tests. Attributes and report
// lengths come from the simulated device itself, asked through the handle
// the library passes (sim/windows/pipe_adapter.h), so a wrong handle fails
// as it would on a real device; its strings come from the test
// (violations.h). Every argument is checked, and so is the handle: opened
// for reading and writing, for synchronous input and output.
// Declared through the platform's own hidsdi.h.
#include <windows.h>
#include <winternl.h>
// The platform's hidsdi.h declares its functions without C linkage.
extern "C" {
#include <hidsdi.h>
}

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "sim/windows/pipe_adapter.h"
#include "standin_control.h"
#include "violations.h"

using mozavin::standin::HidClassGuid;

namespace {

constexpr ULONG AttributesSize = 12;
static_assert(sizeof(HIDD_ATTRIBUTES) == AttributesSize);
static_assert(sizeof(HIDP_CAPS) == 64);

struct ParserData {
    USHORT inputReportLength;
    USHORT outputReportLength;
};

mozavin::standin::Violations g_violations;
std::set<ParserData*> g_liveParserData;

std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

void CheckHandle(HANDLE device, const char* operation) {
    PUBLIC_OBJECT_BASIC_INFORMATION basic{};
    if (NtQueryObject(device, ObjectBasicInformation, &basic, sizeof(basic), nullptr) != 0) {
        g_violations.Add("%s: %p is not a handle", operation, device);
        return;
    }
    constexpr ACCESS_MASK ReadWrite = FILE_GENERIC_READ | FILE_GENERIC_WRITE;
    if ((basic.GrantedAccess & ReadWrite) != ReadWrite) {
        g_violations.Add("%s: the device was opened with access 0x%lx, not for reading and writing", operation,
                         basic.GrantedAccess);
    }
    IO_STATUS_BLOCK status{};
    ULONG mode = 0;
    if (NtQueryInformationFile(device, &status, &mode, sizeof(mode), FileModeInformation) != 0 ||
        (mode & FILE_SYNCHRONOUS_IO_NONALERT) == 0) {
        g_violations.Add("%s: the device was not opened for synchronous input and output", operation);
    }
}

// One request to the simulated device; false when it does not answer.
bool AskDevice(HANDLE device, std::uint8_t request, std::uint8_t (&answer)[16], DWORD& length) {
    DWORD written = 0;
    if (!WriteFile(device, &request, 1, &written, nullptr)) return false;
    return ReadFile(device, answer, sizeof(answer), &length, nullptr) && length >= 1 && answer[0] == 1;
}

// One of the strings a test gives (violations.h): part 0 is the serial
// number, 1 the manufacturer, 2 the product.
std::wstring TestString(int part) {
    wchar_t strings[1024] = {};
    const DWORD length = GetEnvironmentVariableW(mozavin::standin::StringsVariable, strings, 1024);
    if (length == 0 || length >= 1024) return L"";
    std::wstring text = strings;
    for (; part > 0; --part) {
        const std::size_t bar = text.find(L'|');
        text = bar == std::wstring::npos ? L"" : text.substr(bar + 1);
    }
    return text.substr(0, text.find(L'|'));
}

// The system's string queries: the string, zero-terminated, when it fits the
// buffer; FALSE when the device has none.
BOOLEAN AnswerString(HANDLE device, PVOID buffer, ULONG length, int part, const char* operation) {
    if (buffer == nullptr || length == 0) {
        g_violations.Add("%s: no buffer", operation);
        return FALSE;
    }
    CheckHandle(device, operation);
    const std::wstring text = TestString(part);
    const ULONG size = static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t));
    if (text.empty() || size > length) return FALSE;
    std::memcpy(buffer, text.c_str(), size);
    return TRUE;
}

}  // namespace

extern "C" {

void NTAPI HidD_GetHidGuid(LPGUID hidGuid) {
    if (hidGuid == nullptr) {
        g_violations.Add("HidD_GetHidGuid: no GUID to fill");
        return;
    }
    *hidGuid = HidClassGuid;
}

BOOLEAN NTAPI HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    if (attributes == nullptr) {
        g_violations.Add("HidD_GetAttributes: no attributes record");
        return FALSE;
    }
    if (attributes->Size != AttributesSize) {
        g_violations.Add("HidD_GetAttributes: Size %lu, expected %lu", attributes->Size, AttributesSize);
    }
    CheckHandle(device, "HidD_GetAttributes");
    std::uint8_t answer[16];
    DWORD length = 0;
    if (!AskDevice(device, mozavin::sim::RequestAttributes, answer, length) || length < 7) return FALSE;
    attributes->VendorID = Word(answer + 1);
    attributes->ProductID = Word(answer + 3);
    attributes->VersionNumber = Word(answer + 5);
    return TRUE;
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    if (data == nullptr) {
        g_violations.Add("HidD_GetPreparsedData: nowhere to put the parser data");
        return FALSE;
    }
    CheckHandle(device, "HidD_GetPreparsedData");
    std::uint8_t answer[16];
    DWORD length = 0;
    if (!AskDevice(device, mozavin::sim::RequestCapabilities, answer, length) || length < 5) return FALSE;
    auto* const parserData = new ParserData{Word(answer + 1), Word(answer + 3)};
    g_liveParserData.insert(parserData);
    *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(parserData);
    return TRUE;
}

NTSTATUS NTAPI HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS capabilities) {
    auto* const parserData = reinterpret_cast<ParserData*>(data);
    if (g_liveParserData.count(parserData) == 0) {
        g_violations.Add("HidP_GetCaps: %p is not live parser data", static_cast<void*>(data));
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    if (capabilities == nullptr) {
        g_violations.Add("HidP_GetCaps: no capabilities record");
        return HIDP_STATUS_INVALID_PREPARSED_DATA;
    }
    *capabilities = HIDP_CAPS{};
    capabilities->UsagePage = 0xFF00;
    capabilities->Usage = 0x01;
    capabilities->InputReportByteLength = parserData->inputReportLength;
    capabilities->OutputReportByteLength = parserData->outputReportLength;
    return HIDP_STATUS_SUCCESS;
}

BOOLEAN NTAPI HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    auto* const parserData = reinterpret_cast<ParserData*>(data);
    if (g_liveParserData.erase(parserData) == 0) {
        g_violations.Add("HidD_FreePreparsedData: %p is not live parser data", static_cast<void*>(data));
        return FALSE;
    }
    delete parserData;
    return TRUE;
}

BOOLEAN NTAPI HidD_GetSerialNumberString(HANDLE device, PVOID buffer, ULONG length) {
    return AnswerString(device, buffer, length, 0, "HidD_GetSerialNumberString");
}

BOOLEAN NTAPI HidD_GetManufacturerString(HANDLE device, PVOID buffer, ULONG length) {
    return AnswerString(device, buffer, length, 1, "HidD_GetManufacturerString");
}

BOOLEAN NTAPI HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) {
    return AnswerString(device, buffer, length, 2, "HidD_GetProductString");
}

int __cdecl StandIn_LivePreparsedData() { return static_cast<int>(g_liveParserData.size()); }

int __cdecl StandIn_HidViolations(char* text, int room) { return g_violations.Take(text, room); }

}  // extern "C"
