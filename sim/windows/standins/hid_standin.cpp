// SPDX-License-Identifier: MIT
// Stand-in for HID.dll in the end-to-end tests. Attributes and report
// lengths come from the simulated device itself, asked through the handle
// the library passes (sim/windows/pipe_adapter.h), so a wrong handle fails
// as it would on a real device; its strings come from the test
// (violations.h) when it gives them, else from the device. Every argument is
// checked, and so is the handle: opened for reading and writing, and for
// synchronous input and output wherever the system's own programs open a
// device to look at it.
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

bool g_flushQueueFails = false;

enum class Mode { Synchronous, Any };

void CheckHandle(HANDLE device, const char* operation, Mode mode = Mode::Synchronous) {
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
    if (mode == Mode::Any) return;
    IO_STATUS_BLOCK status{};
    ULONG fileMode = 0;
    if (NtQueryInformationFile(device, &status, &fileMode, sizeof(fileMode), FileModeInformation) != 0 ||
        (fileMode & FILE_SYNCHRONOUS_IO_NONALERT) == 0) {
        g_violations.Add("%s: the device was not opened for synchronous input and output", operation);
    }
}

// The longest wait for the simulated device's part of a call.
constexpr DWORD DeviceWaitMs = 5000;

// One whole message, on a handle opened either way; false when none comes.
// The pipe is read message by message, as a HID device file is read report
// by report.
bool Transfer(HANDLE device, bool reading, void* bytes, DWORD room, DWORD& length) {
    DWORD messageMode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(device, &messageMode, nullptr, nullptr);
    OVERLAPPED io{};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BOOL done = reading ? ReadFile(device, bytes, room, nullptr, &io) : WriteFile(device, bytes, room, nullptr, &io);
    if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(io.hEvent, DeviceWaitMs) != WAIT_OBJECT_0) CancelIoEx(device, &io);
        done = TRUE;
    }
    done = done && GetOverlappedResult(device, &io, &length, TRUE);
    CloseHandle(io.hEvent);
    return done != FALSE;
}

// Waits for the simulated device to open the pipe made for an answer.
bool AnswererConnected(HANDLE answerPipe) {
    OVERLAPPED io{};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool connected = ConnectNamedPipe(answerPipe, &io) != FALSE;
    if (!connected && GetLastError() == ERROR_PIPE_CONNECTED) connected = true;
    if (!connected && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(io.hEvent, DeviceWaitMs) != WAIT_OBJECT_0) CancelIoEx(answerPipe, &io);
        DWORD ignored = 0;
        connected = GetOverlappedResult(answerPipe, &io, &ignored, TRUE) != FALSE;
    }
    CloseHandle(io.hEvent);
    return connected;
}

// One request to the simulated device; false when it does not answer. The
// answer comes over a pipe of the request's own, so the input reports
// queued for the handle stay there for the caller's reads.
bool AskDevice(HANDLE device, std::uint8_t request, std::uint8_t (&answer)[256], DWORD& length) {
    static LONG requestsMade = 0;
    const std::string answerPath = "\\\\.\\pipe\\i2c-usb-standin-answer-" + std::to_string(GetCurrentProcessId()) +
                                   "-" + std::to_string(InterlockedIncrement(&requestsMade));
    const HANDLE answerPipe =
        CreateNamedPipeA(answerPath.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                         PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, sizeof(answer), 0, nullptr);
    if (answerPipe == INVALID_HANDLE_VALUE) return false;
    std::string message(1, static_cast<char>(request));
    message += answerPath;
    DWORD written = 0;
    const bool answered = Transfer(device, false, message.data(), static_cast<DWORD>(message.size()), written) &&
                          AnswererConnected(answerPipe) && Transfer(answerPipe, true, answer, sizeof(answer), length);
    CloseHandle(answerPipe);
    return answered && length >= 2 && answer[0] == request && answer[1] == 1;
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

bool TestStringsGiven() { return GetEnvironmentVariableW(mozavin::standin::StringsVariable, nullptr, 0) > 0; }

std::wstring DeviceSerialNumber(HANDLE device) {
    std::uint8_t answer[256];
    DWORD length = 0;
    if (!AskDevice(device, mozavin::sim::RequestSerialNumber, answer, length)) return L"";
    std::wstring text;
    for (DWORD i = 2; i + 1 < length; i += 2) text += static_cast<wchar_t>(Word(answer + i));
    return text;
}

// The system's string queries: the string, zero-terminated, when it fits the
// buffer; FALSE when the device has none.
BOOLEAN AnswerString(HANDLE device, PVOID buffer, ULONG length, int part, const char* operation) {
    if (buffer == nullptr || length == 0) {
        g_violations.Add("%s: no buffer", operation);
        return FALSE;
    }
    CheckHandle(device, operation);
    const std::wstring text = part == 0 && !TestStringsGiven() ? DeviceSerialNumber(device) : TestString(part);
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
    std::uint8_t answer[256];
    DWORD length = 0;
    if (!AskDevice(device, mozavin::sim::RequestAttributes, answer, length) || length < 8) return FALSE;
    attributes->VendorID = Word(answer + 2);
    attributes->ProductID = Word(answer + 4);
    attributes->VersionNumber = Word(answer + 6);
    return TRUE;
}

BOOLEAN NTAPI HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    if (data == nullptr) {
        g_violations.Add("HidD_GetPreparsedData: nowhere to put the parser data");
        return FALSE;
    }
    // The connection's handle may be opened for overlapped input and output.
    CheckHandle(device, "HidD_GetPreparsedData", Mode::Any);
    std::uint8_t answer[256];
    DWORD length = 0;
    if (!AskDevice(device, mozavin::sim::RequestCapabilities, answer, length) || length < 6) return FALSE;
    auto* const parserData = new ParserData{Word(answer + 2), Word(answer + 4)};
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

// Drops the input reports that wait on the handle; fails as Wine's does when
// the test asks for it.
BOOLEAN NTAPI HidD_FlushQueue(HANDLE device) {
    CheckHandle(device, "HidD_FlushQueue", Mode::Any);
    if (g_flushQueueFails) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::uint8_t report[4096];
    DWORD waiting = 0;
    DWORD length = 0;
    while (PeekNamedPipe(device, nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0 &&
           Transfer(device, true, report, sizeof(report), length)) {
    }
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

void __cdecl StandIn_SetFlushQueueFails(int fails) { g_flushQueueFails = fails != 0; }

int __cdecl StandIn_LivePreparsedData() { return static_cast<int>(g_liveParserData.size()); }

int __cdecl StandIn_HidViolations(char* text, int room) { return g_violations.Take(text, room); }

}  // extern "C"
