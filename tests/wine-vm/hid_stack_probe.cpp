// SPDX-License-Identifier: MIT
// hid-stack-probe: drives the DLL beside it, and Wine's own HID.dll and
// SetupApi.dll, for the cases of the real-stack tier (guest-cases). Each
// command prints what it saw as "word value" lines, which the tier compares
// with what it expects; the probe judges nothing itself.
//
//   list [COUNT]          the adapters that SetupDi and HidD list (waits up to
//                         30 s for COUNT of them), then I2C_USB_Present's result
//   reads ADDR REG VALUE COUNT [GO]
//                         writes VALUE to register REG of the chip at address
//                         byte ADDR, then reads the register COUNT times (once
//                         file GO exists, if given)
//   silent ADDR GO1 GO2   one good exchange, then a read once file GO1 exists
//                         (the adapter silent), then a write and a read once
//                         GO2 exists (the adapter answering again)
//   late ADDR             a write whose answer comes after the time-out, then
//                         a read with a longer time-out
//   reopens ADDR VALUE COUNT [SHORT_MS]
//                         COUNT times: (with SHORT_MS) an open with that
//                         time-out, a write of VALUE that times out and a
//                         close; then an open with the time-out of the
//                         environment, a read that must give VALUE, a close
//   unplug ADDR GO        a read started once GO exists, left waiting until
//                         the adapter is unplugged
//   pointer-writer PATH STOP
//                         through the handle DLL beside it: sets the EEPROM's
//                         register pointer to 0 again and again until file
//                         STOP exists
//   open-cost COUNT       the median of COUNT I2C_USB_Open calls (each after a
//                         Close), and of COUNT bare discoveries of the same
//                         adapter (SetupDi's list, CreateFile of each, their
//                         ids and report lengths), in microseconds
//   register-reads PATH REG COUNT PAIRED
//                         through the handle DLL: fills the EEPROM's cells
//                         A0-AF with their numbers, reads register REG COUNT
//                         times as one transaction (write, then read) and
//                         PAIRED times as a write and a separate read
//   choose ADDR CHOICE=VALUE...
//                         for each choice of MOZAVIN_I2C_USB_DEVICE, an open
//                         and a write of VALUE to the chip at ADDR
//   panel PANEL.EXE       starts the panel, presses "presence" and
//                         "ouverture", prints its memo, closes it
//
// Addresses are the 8-bit address bytes the library takes, values hex.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "MOZAVIN_I2C_USB.h"
#include "MOZAVIN_I2C_USB_Handles.h"
#include "hid_interfaces.h"
#include "report_format.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

// Bounds that keep a broken case from holding the tier: far above what any
// step takes when it works.
constexpr auto ListWait = std::chrono::seconds(30);
constexpr auto FileWait = std::chrono::seconds(60);
constexpr auto WindowWait = std::chrono::seconds(60);
constexpr DWORD PanelEndWaitMs = 30000;

void Say(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stdout, format, arguments);
    va_end(arguments);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

unsigned char Byte(const char* text) { return static_cast<unsigned char>(std::strtoul(text, nullptr, 16)); }

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool Write(unsigned char address, const Bytes& data) {
    return I2C_USB_Write(address, static_cast<unsigned char>(data.size()), data.data(),
                         static_cast<int32_t>(data.size()) - 1) == 1;
}

bool Read(unsigned char address, Bytes& data) {
    return I2C_USB_Read(address, static_cast<unsigned char>(data.size()), data.data(), 0) == 1;
}

// The library reads its settings from the C run-time's environment.
void SetSetting(const char* name, const std::string& value) { _putenv((std::string(name) + "=" + value).c_str()); }

bool WaitForFile(const char* path) {
    Say("waiting %s", path);
    const auto deadline = Clock::now() + FileWait;
    while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        if (Clock::now() > deadline) return false;
        Sleep(20);
    }
    return true;
}

struct ListedAdapter {
    std::string path;
    std::string serial;
    USHORT inputLength = 0;
    USHORT outputLength = 0;
};

// What the system's own DLLs show of the adapter: its interfaces, serial
// numbers and report lengths, read with an inspection handle.
std::vector<ListedAdapter> ListAdapters() {
    std::vector<ListedAdapter> adapters;
    for (const std::string& path : mozavin::wintest::PresentHidInterfaces()) {
        const HANDLE handle =
            CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        if (HidD_GetAttributes(handle, &attributes) && attributes.VendorID == mozavin::AdapterVendorId &&
            attributes.ProductID == mozavin::AdapterProductId) {
            ListedAdapter adapter;
            adapter.path = path;
            wchar_t serial[128] = {};
            if (HidD_GetSerialNumberString(handle, serial, sizeof(serial))) {
                for (const wchar_t* c = serial; *c != 0; ++c) adapter.serial += static_cast<char>(*c);
            }
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            HIDP_CAPS caps{};
            if (HidD_GetPreparsedData(handle, &preparsed)) {
                if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
                    adapter.inputLength = caps.InputReportByteLength;
                    adapter.outputLength = caps.OutputReportByteLength;
                }
                HidD_FreePreparsedData(preparsed);
            }
            adapters.push_back(adapter);
        }
        CloseHandle(handle);
    }
    return adapters;
}

int List(int argc, char** argv) {
    const std::size_t wanted = argc > 0 ? std::strtoul(argv[0], nullptr, 10) : 1;
    const auto deadline = Clock::now() + ListWait;
    std::vector<ListedAdapter> adapters;
    while ((adapters = ListAdapters()).size() < wanted && Clock::now() < deadline) Sleep(200);
    for (const ListedAdapter& adapter : adapters) {
        Say("adapter %s serial %s input %u output %u", adapter.path.c_str(),
            adapter.serial.empty() ? "-" : adapter.serial.c_str(), adapter.inputLength, adapter.outputLength);
    }
    Say("present %u", I2C_USB_Present());
    return 0;
}

// One program's share of the two-program case: every answer must be the
// value this program put into its own chip.
int Reads(int argc, char** argv) {
    if (argc != 4 && argc != 5) return 2;
    const unsigned char address = Byte(argv[0]);
    const unsigned char reg = Byte(argv[1]);
    const unsigned char value = Byte(argv[2]);
    const unsigned long count = std::strtoul(argv[3], nullptr, 10);
    if (!I2C_USB_Open()) {
        Say("open 0 error %lu", GetLastError());
        return 1;
    }
    unsigned long wrong = 0;
    unsigned long failed = 0;
    DWORD firstError = 0;
    const auto note = [&](bool done, bool right) {
        if (!done) {
            if (++failed == 1) firstError = GetLastError();
        } else if (!right) {
            ++wrong;
        }
    };
    note(Write(address, {reg, value}), true);
    if (argc == 5 && !WaitForFile(argv[4])) return 3;
    const auto start = Clock::now();
    for (unsigned long i = 0; i < count; ++i) {
        Bytes answer{static_cast<unsigned char>(~value)};
        const bool pointed = Write(address, {reg});
        note(pointed, true);
        if (pointed) {
            const bool read = Read(address, answer);
            note(read, answer[0] == value);
        }
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    Say("reads %lu wrong %lu failed %lu error %lu exchange-us %lld", count, wrong, failed, firstError,
        count ? static_cast<long long>(us / (2 * count)) : 0LL);
    I2C_USB_Close();
    return 0;
}

int Silent(int argc, char** argv) {
    if (argc != 3) return 2;
    const unsigned char address = Byte(argv[0]);
    if (!I2C_USB_Open()) {
        Say("open 0 error %lu", GetLastError());
        return 1;
    }
    Say("before write %u", Write(address, {0x5A}));
    if (!WaitForFile(argv[1])) return 3;
    Bytes port{0xEE};
    SetLastError(0);
    const auto start = Clock::now();
    const bool read = Read(address, port);
    const DWORD error = GetLastError();
    Say("silent read %u error %lu ms %lld", read, error, MsSince(start));
    Say("opened %u", I2C_USB_Opened());
    if (!WaitForFile(argv[2])) return 3;
    const bool wrote = Write(address, {0x3C});
    port = {0xEE};
    const bool readAgain = Read(address, port);
    Say("awake write %u read %u value %02x", wrote, readAgain, port[0]);
    I2C_USB_Close();
    return 0;
}

int Late(int argc, char** argv) {
    if (argc != 1) return 2;
    const unsigned char address = Byte(argv[0]);
    if (!I2C_USB_Open()) {
        Say("open 0 error %lu", GetLastError());
        return 1;
    }
    SetLastError(0);
    const bool wrote = Write(address, {0x5A});
    Say("late write %u error %lu", wrote, wrote ? 0 : GetLastError());
    // A longer time-out for the open connection, taken at the next discovery.
    SetSetting("MOZAVIN_I2C_USB_TIMEOUT_MS", "5000");
    I2C_USB_Present();
    Bytes port{0xEE};
    const bool read = Read(address, port);
    Say("next read %u value %02x", read, port[0]);
    I2C_USB_Close();
    return 0;
}

// The late answer of a piece that timed out must never be taken for a piece
// of a connection opened after it, by this program or by another one.
int Reopens(int argc, char** argv) {
    if (argc != 3 && argc != 4) return 2;
    const unsigned char address = Byte(argv[0]);
    const unsigned char value = Byte(argv[1]);
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    // Copied: the run-time's strings change with the settings made below.
    const char* const inherited = std::getenv("MOZAVIN_I2C_USB_TIMEOUT_MS");
    const std::string longer = inherited != nullptr ? inherited : "";
    unsigned long wrong = 0;
    unsigned long failed = 0;
    unsigned long timedOut = 0;
    DWORD firstError = 0;
    for (unsigned long i = 0; i < count; ++i) {
        if (argc == 4) {
            SetSetting("MOZAVIN_I2C_USB_TIMEOUT_MS", argv[3]);
            if (I2C_USB_Open() && !Write(address, {value}) && GetLastError() == ERROR_SEM_TIMEOUT) ++timedOut;
            I2C_USB_Close();
            SetSetting("MOZAVIN_I2C_USB_TIMEOUT_MS", longer);
        }
        Bytes port{static_cast<unsigned char>(~value)};
        if (!I2C_USB_Open() || !Read(address, port)) {
            if (++failed == 1) firstError = GetLastError();
        } else if (port[0] != value) {
            ++wrong;
        }
        I2C_USB_Close();
    }
    Say("reopens %lu wrong %lu failed %lu error %lu timed-out %lu", count, wrong, failed, firstError, timedOut);
    return 0;
}

// The handle DLL, bound at run time: the 64-bit probe goes without it.
struct HandleLibrary {
    decltype(&I2C_USBH_Open) Open = nullptr;
    decltype(&I2C_USBH_SetTimeout) SetTimeout = nullptr;
    decltype(&I2C_USBH_Write) Write = nullptr;
    decltype(&I2C_USBH_Read) Read = nullptr;
    decltype(&I2C_USBH_Transaction) Transaction = nullptr;
    decltype(&I2C_USBH_Close) Close = nullptr;

    template <typename Fn>
    static void Bind(HMODULE module, const char* name, Fn& call) {
        call = reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    }
    bool Load() {
        const HMODULE module = LoadLibraryA("MOZAVIN_I2C_USB_Handles.dll");
        if (module == nullptr) return false;
        Bind(module, "I2C_USBH_Open", Open);
        Bind(module, "I2C_USBH_SetTimeout", SetTimeout);
        Bind(module, "I2C_USBH_Write", Write);
        Bind(module, "I2C_USBH_Read", Read);
        Bind(module, "I2C_USBH_Transaction", Transaction);
        Bind(module, "I2C_USBH_Close", Close);
        return Open && SetTimeout && Write && Read && Transaction && Close;
    }
    // The adapter at path, with a time-out far beyond any exchange; 0 when
    // it cannot be opened (said).
    int32_t OpenAdapter(const char* path) {
        int32_t handle = 0;
        const int32_t cause = Open(path, &handle, nullptr);
        if (cause != I2C_USBH_OK) {
            Say("open 0 cause %ld", static_cast<long>(cause));
            return 0;
        }
        SetTimeout(handle, 5000);
        return handle;
    }
};

constexpr unsigned char EepromAddress = 0xA0;

int PointerWriter(int argc, char** argv) {
    if (argc != 2) return 2;
    HandleLibrary handles;
    if (!handles.Load()) return 4;
    const int32_t handle = handles.OpenAdapter(argv[0]);
    if (handle == 0) return 1;
    unsigned long writes = 0;
    unsigned long failed = 0;
    const unsigned char zero = 0;
    Say("writing");
    while (GetFileAttributesA(argv[1]) == INVALID_FILE_ATTRIBUTES) {
        ++writes;
        failed += handles.Write(handle, EepromAddress, 1, &zero) != I2C_USBH_OK;
    }
    Say("pointer-writer writes %lu failed %lu", writes, failed);
    handles.Close(handle);
    return 0;
}

int RegisterReads(int argc, char** argv) {
    if (argc != 4) return 2;
    HandleLibrary handles;
    if (!handles.Load()) return 4;
    const unsigned char reg = Byte(argv[1]);
    const unsigned long count = std::strtoul(argv[2], nullptr, 10);
    const unsigned long paired = std::strtoul(argv[3], nullptr, 10);
    const int32_t handle = handles.OpenAdapter(argv[0]);
    if (handle == 0) return 1;
    for (unsigned cell = 0xA0; cell < 0xB0; cell += 4) {
        Bytes piece{static_cast<unsigned char>(cell)};
        for (unsigned i = 0; i < 4; ++i) piece.push_back(static_cast<unsigned char>(cell + i));
        if (handles.Write(handle, EepromAddress, static_cast<int32_t>(piece.size()), piece.data()) != I2C_USBH_OK) {
            Say("fill 0");
            return 1;
        }
    }
    unsigned long wrong = 0;
    unsigned long failed = 0;
    for (unsigned long i = 0; i < count; ++i) {
        unsigned char asked = reg;
        unsigned char value = static_cast<unsigned char>(~reg);
        I2C_USBH_Message messages[2] = {{EepromAddress, 0, 1, &asked}, {EepromAddress, 1, 1, &value}};
        if (handles.Transaction(handle, messages, 2, nullptr, nullptr) != I2C_USBH_OK) {
            ++failed;
        } else if (value != reg) {
            ++wrong;
        }
    }
    Say("transaction-reads %lu wrong %lu failed %lu", count, wrong, failed);
    wrong = failed = 0;
    for (unsigned long i = 0; i < paired; ++i) {
        unsigned char value = static_cast<unsigned char>(~reg);
        if (handles.Write(handle, EepromAddress, 1, &reg) != I2C_USBH_OK ||
            handles.Read(handle, EepromAddress, 1, &value) != I2C_USBH_OK) {
            ++failed;
        } else if (value != reg) {
            ++wrong;
        }
    }
    Say("paired-reads %lu wrong %lu failed %lu", paired, wrong, failed);
    handles.Close(handle);
    return 0;
}

long long MedianUs(std::vector<long long> samples) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// What an open must do at least: list the interfaces, open each, read its
// ids, and read the adapter's report lengths.
bool BareDiscovery() {
    bool found = false;
    for (const std::string& path : mozavin::wintest::PresentHidInterfaces()) {
        const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        PHIDP_PREPARSED_DATA preparsed = nullptr;
        if (HidD_GetAttributes(handle, &attributes) && attributes.VendorID == mozavin::AdapterVendorId &&
            attributes.ProductID == mozavin::AdapterProductId && HidD_GetPreparsedData(handle, &preparsed)) {
            HIDP_CAPS caps{};
            found = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
            HidD_FreePreparsedData(preparsed);
        }
        CloseHandle(handle);
    }
    return found;
}

int OpenCost(int argc, char** argv) {
    if (argc != 1) return 2;
    const unsigned long count = std::strtoul(argv[0], nullptr, 10);
    std::vector<long long> opens;
    std::vector<long long> bare;
    for (unsigned long i = 0; i < count; ++i) {
        I2C_USB_Close();
        auto start = Clock::now();
        if (!I2C_USB_Open()) return 1;
        opens.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
        I2C_USB_Close();
        start = Clock::now();
        if (!BareDiscovery()) return 1;
        bare.push_back(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    }
    Say("open-us %lld bare-us %lld", MedianUs(opens), MedianUs(bare));
    return 0;
}

int Unplug(int argc, char** argv) {
    if (argc != 2) return 2;
    const unsigned char address = Byte(argv[0]);
    if (!I2C_USB_Open()) {
        Say("open 0 error %lu", GetLastError());
        return 1;
    }
    if (!WaitForFile(argv[1])) return 3;
    Bytes port{0xEE};
    SetLastError(0);
    Say("reading");
    const bool read = Read(address, port);
    Say("unplugged read %u error %lu", read, read ? 0 : GetLastError());
    I2C_USB_Close();
    return 0;
}

int Choose(int argc, char** argv) {
    if (argc < 2) return 2;
    const unsigned char address = Byte(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string choice = argv[i];
        const std::size_t equals = choice.rfind('=');
        if (equals == std::string::npos) return 2;
        SetSetting("MOZAVIN_I2C_USB_DEVICE", choice.substr(0, equals));
        const bool opened = I2C_USB_Open();
        const bool wrote = opened && Write(address, {Byte(choice.c_str() + equals + 1)});
        Say("choice %s open %u write %u", choice.c_str(), opened, wrote);
        I2C_USB_Close();
    }
    return 0;
}

HWND FindChild(HWND parent, const char* className, const char* text) {
    HWND child = nullptr;
    while ((child = FindWindowExA(parent, child, className, nullptr)) != nullptr) {
        char caption[64] = {};
        GetWindowTextA(child, caption, sizeof(caption));
        if (text == nullptr || lstrcmpA(caption, text) == 0) return child;
    }
    return nullptr;
}

HWND FindMemo(HWND form) {
    HWND child = nullptr;
    while ((child = FindWindowExA(form, child, "Edit", nullptr)) != nullptr) {
        if (GetWindowLongA(child, GWL_STYLE) & ES_MULTILINE) return child;
    }
    return nullptr;
}

// The memo's text with its line ends shown as "|".
std::string MemoText(HWND memo) {
    std::string text(static_cast<std::size_t>(SendMessageA(memo, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
    text.resize(static_cast<std::size_t>(
        SendMessageA(memo, WM_GETTEXT, static_cast<WPARAM>(text.size()), reinterpret_cast<LPARAM>(text.data()))));
    std::string shown;
    for (const char c : text) {
        if (c == '\r') continue;
        shown += c == '\n' ? '|' : c;
    }
    return shown;
}

int Panel(int argc, char** argv) {
    if (argc != 1) return 2;
    std::string command = std::string("\"") + argv[0] + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        Say("start 0 error %lu", GetLastError());
        return 1;
    }
    HWND form = nullptr;
    const auto deadline = Clock::now() + WindowWait;
    while ((form = FindWindowA(nullptr, "USB VERS I2C")) == nullptr && Clock::now() < deadline) Sleep(100);
    HWND presence = form ? FindChild(form, "Button", "presence") : nullptr;
    HWND opening = form ? FindChild(form, "Button", "ouverture") : nullptr;
    HWND memo = form ? FindMemo(form) : nullptr;
    Say("window %u", form && presence && opening && memo);
    if (form && presence && opening && memo) {
        // Each click runs its handler to the end before SendMessage returns.
        SendMessageA(presence, BM_CLICK, 0, 0);
        SendMessageA(opening, BM_CLICK, 0, 0);
        Say("memo %s", MemoText(memo).c_str());
        PostMessageA(form, WM_CLOSE, 0, 0);
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, PanelEndWaitMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
        Say("exit %lu", code);
    } else {
        TerminateProcess(process.hProcess, 1);
        Say("exit none");
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const struct {
        const char* name;
        int (*run)(int, char**);
    } commands[] = {{"list", List},     {"reads", Reads},   {"silent", Silent}, {"late", Late},
                    {"reopens", Reopens}, {"unplug", Unplug}, {"choose", Choose}, {"panel", Panel},
                    {"pointer-writer", PointerWriter}, {"register-reads", RegisterReads}, {"open-cost", OpenCost}};
    if (argc >= 2) {
        for (const auto& command : commands) {
            if (std::string(argv[1]) == command.name) {
                const int status = command.run(argc - 2, argv + 2);
                if (status == 2) std::fprintf(stderr, "hid-stack-probe %s: wrong arguments\n", argv[1]);
                if (status == 3) Say("no file");
                if (status == 4) Say("no handle DLL");
                return status;
            }
        }
    }
    std::fprintf(stderr, "usage: hid-stack-probe list|reads|silent|late|reopens|unplug|choose|panel|pointer-writer|register-reads|open-cost ...\n");
    return 2;
}
