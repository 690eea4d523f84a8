// SPDX-License-Identifier: MIT
// i2c-usb.exe on Windows, end to end: the build's program started as a user
// starts it, MOZAVIN_I2C_USB.dll beside it, over simulated adapters served as
// named pipes. The program's HID.dll and SetupApi.dll are the stand-ins of
// the prefix's system directory (sim/windows/install_standins.sh names
// i2c-usb.exe); the SetupApi stand-in lists the pipes named in
// STANDIN_INTERFACES, the HID stand-in gives the strings in STANDIN_STRINGS,
// and both stand-ins write any departure from the system's interfaces to the
// program's standard error.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "program_output.h"
#include "sim/windows/pipe_adapter.h"
#include "sim/windows/standins/violations.h"

namespace mozavin::wintest {
namespace {

using sim::PipeAdapter;
using sim::Piece;

struct ToolRun {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Runs i2c-usb.exe once with the arguments, seeing the adapters at paths ("-"
// for none), with the devices' strings when given; a run that does not end in
// 60 s is ended and fails.
ToolRun RunTool(const std::string& arguments, const std::string& paths, const wchar_t* strings = nullptr) {
    SetEnvironmentVariableA(standin::InterfacesVariable, paths.c_str());
    SetEnvironmentVariableW(standin::StringsVariable, strings);
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    ToolRun run;
    const HANDLE process = StartTool(arguments, outWrite, errWrite);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (process == nullptr) {
        run.exitCode = 0xDEAD;
        run.err = "cannot start " + ToolPath();
    } else {
        std::thread errors([&] { run.err = ReadUntilExit(errRead, process, 60000); });
        run.out = ReadUntilExit(outRead, process, 60000);
        errors.join();
        if (WaitForSingleObject(process, 60000) != WAIT_OBJECT_0) {
            TerminateProcess(process, 0xDEAD);
            run.err += "(did not end)";
        }
        GetExitCodeProcess(process, &run.exitCode);
        CloseHandle(process);
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    SetEnvironmentVariableA(standin::InterfacesVariable, nullptr);
    SetEnvironmentVariableW(standin::StringsVariable, nullptr);
    return run;
}

// "W A0 10 AB; R A1 12 34": the pieces on the simulated bus.
std::string BusText(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces) {
        char hex[4];
        text += text.empty() ? "" : "; ";
        text += (piece.addressByte & 1) ? "R" : "W";
        std::snprintf(hex, sizeof(hex), " %02X", piece.addressByte);
        text += hex;
        for (const std::uint8_t byte : piece.data) {
            std::snprintf(hex, sizeof(hex), " %02X", byte);
            text += hex;
        }
        if (!piece.acknowledged) text += " NAK";
    }
    return text;
}

class ToolOnWindows : public ::testing::Test {
protected:
    ToolRun Run(const std::string& arguments) { return RunTool(arguments, adapter_.Path()); }

    // A run that must succeed, with nothing on standard error (where the
    // stand-ins' violations would be too).
    ToolRun Succeeds(const std::string& arguments) {
        ToolRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 0u) << arguments << ": " << run.err;
        EXPECT_EQ(run.err, "") << arguments;
        return run;
    }

    std::string TakeBus() {
        const std::string text = BusText(adapter_.Pieces());
        adapter_.ClearPieces();
        return text;
    }

    void TearDown() override { EXPECT_EQ(adapter_.Problems(), std::vector<std::string>{}); }

    PipeAdapter adapter_{"mozavin-cli-" + std::to_string(GetCurrentProcessId())};
};

// No text of the program names a place that only Linux has.
void ExpectNoLinuxPath(const std::string& text) {
    for (const char* linux_only : {"/dev/", "hidraw", "udev", "/usr/", "/etc/", "/sys/"}) {
        EXPECT_EQ(text.find(linux_only), std::string::npos) << linux_only << " in:\n" << text;
    }
}

// The library matches -d against the interface path and the serial number:
// no text offers the other names that Linux's -d takes.
void ExpectNoLinuxNaming(const std::string& text) {
    for (const char* linux_only : {"node", "serial number or", "USB path", "HID name"}) {
        EXPECT_EQ(text.find(linux_only), std::string::npos) << linux_only << " in:\n" << text;
    }
}

TEST_F(ToolOnWindows, VersionAndHelpTouchNoAdapter) {
    const ToolRun version = Succeeds("--version");
    EXPECT_EQ(version.out.rfind("i2c-usb ", 0), 0u) << version.out;

    for (const char* help : {"--help", "detect --help", "get --help", "set --help", "dump --help",
                             "transfer --help", "watch --help", "list --help"}) {
        SCOPED_TRACE(help);
        const ToolRun run = Succeeds(help);
        EXPECT_NE(run.out.find("usage: i2c-usb"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("  -d, --device ADAPTER  use the adapter with this interface path or serial number"
                               " (see list)\n"),
                  std::string::npos)
            << run.out;
        ExpectNoLinuxPath(run.out);
        ExpectNoLinuxNaming(run.out);
    }
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);

    const ToolRun list = Run("list");
    ExpectNoLinuxPath(list.out + list.err);
}

TEST_F(ToolOnWindows, DetectFindsTheThreeChips) {
    const std::string grid = Succeeds("detect").out;
    EXPECT_NE(grid.find("20: -- -- -- -- -- -- -- 27 --"), std::string::npos) << grid;
    EXPECT_NE(grid.find("40: -- -- -- -- -- -- -- -- 48 --"), std::string::npos) << grid;
    EXPECT_NE(grid.find("50: 50 --"), std::string::npos) << grid;
    // One one-byte read for each address from 0x08 to 0x77.
    const std::vector<Piece> pieces = adapter_.Pieces();
    ASSERT_EQ(pieces.size(), 0x77u - 0x08u + 1u);
    std::vector<int> answered;
    for (const Piece& piece : pieces) {
        EXPECT_EQ(piece.data.size(), 1u);
        if (piece.acknowledged) answered.push_back(piece.addressByte);
    }
    EXPECT_EQ(answered, (std::vector<int>{0x4F, 0x91, 0xA1}));
}

TEST_F(ToolOnWindows, SetThenGetRegisters) {
    EXPECT_EQ(Succeeds("set 0x50 0x10 0xab 0xcd").out, "");
    EXPECT_EQ(TakeBus(), "W A0 10 AB CD");
    EXPECT_EQ(Succeeds("get 0x50 0x10 2").out, "0xab 0xcd\n");
    EXPECT_EQ(TakeBus(), "W A0 10; R A1 AB CD");

    EXPECT_EQ(Succeeds("set 0x27 0x5a").out, "");
    EXPECT_EQ(TakeBus(), "W 4E 5A");
    EXPECT_EQ(Succeeds("get 39").out, "0x5a\n");
    EXPECT_EQ(TakeBus(), "R 4F 5A");
}

TEST_F(ToolOnWindows, DumpReadsEveryRegister) {
    Succeeds("set 0x50 0x00 0x48 0x69");
    TakeBus();
    const ToolRun run = Succeeds("dump 0x50");
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 17);
    EXPECT_EQ(run.out.find("00: 48 69 00 "), run.out.find('\n') + 1) << run.out;
    EXPECT_NE(run.out.find("Hi.............."), std::string::npos) << run.out;
    // A register-byte write and a one-byte read for each of the 256 registers.
    EXPECT_EQ(adapter_.Pieces().size(), 512u);
}

TEST_F(ToolOnWindows, TransferRunsTheMessagesInOrder) {
    EXPECT_EQ(Succeeds("transfer w3@0x50 0x00 0x12 0x34 w1@0x50 0x00 r2@0x50").out, "0x12 0x34\n");
    EXPECT_EQ(TakeBus(), "W A0 00 12 34; W A0 00; R A1 12 34");
}

TEST_F(ToolOnWindows, VerboseTracesEveryExchangeOnStandardError) {
    const ToolRun run = Run("-v get 0x50 0x10 2");
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out.find("MOZAVIN_I2C_USB:"), std::string::npos) << run.out;
    // The register byte, then one read of two bytes.
    std::size_t exchanges = 0;
    for (std::size_t at = run.err.find("exchange sent"); at != std::string::npos;
         at = run.err.find("exchange sent", at + 1)) {
        ++exchanges;
    }
    EXPECT_EQ(exchanges, 2u) << run.err;
    ExpectNoLinuxPath(run.err);
}

// -d takes the adapter's interface path or serial number on Windows;
// without it the last adapter the system lists is used.
TEST_F(ToolOnWindows, DeviceChoosesTheAdapterByItsInterfacePathOrSerialNumber) {
    PipeAdapter other{"mozavin-cli-other-" + std::to_string(GetCurrentProcessId()), {.serialNumber = L"SN-OTHER"}};
    const std::string both = adapter_.Path() + ";" + other.Path();

    ToolRun run = RunTool("-d " + adapter_.Path() + " set 0x27 0x11", both);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(TakeBus(), "W 4E 11");
    EXPECT_EQ(BusText(other.Pieces()), "");

    run = RunTool("set 0x27 0x22", both);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(TakeBus(), "");
    EXPECT_EQ(BusText(other.Pieces()), "W 4E 22");
    other.ClearPieces();

    // Its serial number, as the device gives it, chooses the same way.
    const std::string otherSerial = "-d SN-OTHER ";
    run = RunTool(otherSerial + "set 0x27 0x33", both);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(TakeBus(), "");
    EXPECT_EQ(BusText(other.Pieces()), "W 4E 33");
    run = RunTool(otherSerial + "list", both);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.out, "  " + adapter_.Path() + "\n* " + other.Path() + R"(  serial "SN-OTHER")" + "\n");
    EXPECT_EQ(run.err, "* the adapter chosen with -d\n");

    run = RunTool("-d \\\\.\\pipe\\nothing-here get 0x27", both);
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_EQ(run.err, R"(i2c-usb get: no adapter 0451:3411 matches "\\\\.\\pipe\\nothing-here")"
                       " (-d takes an adapter's interface path or serial number; i2c-usb list shows them)\n");
    EXPECT_EQ(TakeBus(), "");
    EXPECT_EQ(other.Problems(), std::vector<std::string>{});
}

// list shows the adapters among the system's HID interfaces, by interface
// path in the system's order, and marks the one the library takes: the last,
// or the one -d names. Other devices and paths that do not open are left out.
TEST_F(ToolOnWindows, ListShowsEveryAdapterAndMarksTheOneUsed) {
    const std::string process = std::to_string(GetCurrentProcessId());
    PipeAdapter other{"mozavin-cli-other-" + process};
    sim::DeviceIdentity mouseIdentity;
    mouseIdentity.vendorId = 0x046D;
    mouseIdentity.productId = 0xC077;
    PipeAdapter mouse{"mozavin-cli-mouse-" + process, mouseIdentity};
    const std::string first = adapter_.Path();
    const std::string last = other.Path();
    const std::string interfaces =
        mouse.Path() + ";" + first + ";\\\\.\\pipe\\mozavin-cli-gone-" + process + ";" + last;

    const struct {
        std::string arguments;
        DWORD exitCode;
        std::string out;
        std::string err;
    } cases[] = {
        {"list", 0, "  " + first + "\n* " + last + "\n", "* the adapter used when none is chosen\n"},
        {"-d " + first + " list", 0, "* " + first + "\n  " + last + "\n", "* the adapter chosen with -d\n"},
        {"list -d " + last, 0, "  " + first + "\n* " + last + "\n", "* the adapter chosen with -d\n"},
        {"-d \\\\.\\pipe\\nothing-here list", 1, "  " + first + "\n  " + last + "\n",
         R"(i2c-usb list: no adapter 0451:3411 matches "\\\\.\\pipe\\nothing-here")" "\n"},
    };
    for (const auto& listed : cases) {
        SCOPED_TRACE(listed.arguments);
        const ToolRun run = RunTool(listed.arguments, interfaces);
        EXPECT_EQ(run.exitCode, listed.exitCode) << run.err;
        EXPECT_EQ(run.out, listed.out);
        EXPECT_EQ(run.err, listed.err);
    }

    // The library takes the adapter marked, and the tool says which.
    const ToolRun run = RunTool("set 0x27 0x33", interfaces);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(run.err,
              "i2c-usb: 2 adapters found; using " + last + ", the last one; -d chooses another (see i2c-usb list)\n");
    EXPECT_EQ(TakeBus(), "");
    EXPECT_EQ(BusText(other.Pieces()), "W 4E 33");
    EXPECT_EQ(other.Problems(), std::vector<std::string>{});
    EXPECT_EQ(mouse.Problems(), std::vector<std::string>{});
    EXPECT_EQ(BusText(mouse.Pieces()), "");
}

// As on Linux: no adapter is a failure with nothing listed.
TEST_F(ToolOnWindows, ListWithoutAdaptersExitsOne) {
    sim::DeviceIdentity mouseIdentity;
    mouseIdentity.vendorId = 0x046D;
    PipeAdapter mouse{"mozavin-cli-mouse-" + std::to_string(GetCurrentProcessId()), mouseIdentity};
    for (const std::string& interfaces : {std::string("-"), mouse.Path()}) {
        SCOPED_TRACE(interfaces);
        const ToolRun run = RunTool("list", interfaces);
        EXPECT_EQ(run.exitCode, 1u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "i2c-usb list: no adapter 0451:3411 found\n");
    }
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);
}

// The serial number, manufacturer and product strings that the device gives,
// from UTF-16 to UTF-8 (quoted as Linux's list quotes them); the ones it does
// not give are left out.
TEST_F(ToolOnWindows, ListShowsTheStringsTheAdapterGives) {
    const struct {
        const wchar_t* strings;
        std::string fields;
    } cases[] = {
        {L"SN-0042|M\u00fcller Ger\u00e4te|I2C Bridge",
         R"(  serial "SN-0042"  manufacturer "M\xc3\xbcller Ger\xc3\xa4te"  product "I2C Bridge")"},
        {L"|Maker|", R"(  manufacturer "Maker")"},
        {L"A\"1||", R"(  serial "A\"1")"},
        {L"||", ""},
    };
    for (const auto& given : cases) {
        SCOPED_TRACE(given.fields);
        const ToolRun run = RunTool("list", adapter_.Path(), given.strings);
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        EXPECT_EQ(run.out, "* " + adapter_.Path() + given.fields + "\n");
        EXPECT_EQ(run.err, "* the adapter used when none is chosen\n");
    }

    // The library matches -d against the serial number too, and so does the
    // mark.
    const ToolRun bySerial = RunTool("list -d SN-0042", adapter_.Path(), L"SN-0042||");
    EXPECT_EQ(bySerial.exitCode, 0u) << bySerial.err;
    EXPECT_EQ(bySerial.out, "* " + adapter_.Path() + R"(  serial "SN-0042")" + "\n");
    EXPECT_EQ(bySerial.err, "* the adapter chosen with -d\n");
    const ToolRun byOtherSerial = RunTool("list -d SN-0043", adapter_.Path(), L"SN-0042||");
    EXPECT_EQ(byOtherSerial.exitCode, 1u);
    EXPECT_EQ(byOtherSerial.out, "  " + adapter_.Path() + R"(  serial "SN-0042")" + "\n");
}

TEST_F(ToolOnWindows, ABadCommandLineExitsTwoAndSendsNothing) {
    for (const char* arguments :
         {"", "frobnicate", "get", "get 0x02", "get 0x50 0x100", "set 0x50", "dump", "detect 0x50 0x10",
          "transfer r0@0x50", "transfer w2@0x50 0x01"}) {
        SCOPED_TRACE(arguments);
        const ToolRun run = Run(arguments);
        EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
        EXPECT_EQ(run.err.rfind("i2c-usb", 0), 0u) << run.err;
        ExpectNoLinuxPath(run.err);
    }
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);
}

// Where i2c-tools or Linux would name an adapter otherwise, the refusal says
// what -d takes here.
TEST_F(ToolOnWindows, RefusalsNameAdaptersByInterfacePath) {
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"-d \"\" get 0x50", "i2c-usb get: option --device needs an adapter's interface path or serial number\n"},
        {"detect -l",
         "i2c-usb detect: detect -l: i2c-tools lists its buses with -l; here i2c-usb list shows the adapters, and -d "
         "chooses one by its interface path\n"},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.arguments);
        const ToolRun run = Run(refused.arguments);
        EXPECT_EQ(run.exitCode, 2u) << run.err;
        EXPECT_EQ(run.err.rfind(refused.message, 0), 0u) << run.err;
    }
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);
}

TEST_F(ToolOnWindows, NoAdapterOrNoChipExitsOne) {
    const ToolRun missing = RunTool("get 0x50", "-");
    EXPECT_EQ(missing.exitCode, 1u) << missing.err;
    EXPECT_NE(missing.err.find("no adapter 0451:3411 found"), std::string::npos) << missing.err;
    ExpectNoLinuxPath(missing.err);
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);

    const ToolRun noChip = Run("get 0x11");
    EXPECT_EQ(noChip.exitCode, 1u) << noChip.err;
    EXPECT_NE(noChip.err.find("failed"), std::string::npos) << noChip.err;
    EXPECT_EQ(noChip.err.find("stand-in violation"), std::string::npos) << noChip.err;
    EXPECT_EQ(TakeBus(), "R 23 00 NAK");
}

// Without HID.dll (the test run with WINEDLLOVERRIDES=hid=d) the library
// cannot bind the system's HID services: the tool names that cause, not an
// adapter found that would not open.
class ToolWithoutHidDll : public ToolOnWindows {};

TEST_F(ToolWithoutHidDll, UnboundHidServicesAreNamed) {
    if (HMODULE hid = LoadLibraryA("hid.dll")) {
        FreeLibrary(hid);
        GTEST_SKIP() << "HID.dll loads here; the test runs with it disabled";
    }
    // The library's message at load goes to standard error, not to a box.
    SetEnvironmentVariableA("MOZAVIN_I2C_USB_MESSAGES", "stderr");
    const ToolRun run = Run("get 0x50");
    SetEnvironmentVariableA("MOZAVIN_I2C_USB_MESSAGES", nullptr);
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_NE(run.err.find("i2c-usb get: the system's HID services could not be bound\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(adapter_.ConnectionsMade(), 0);
}

}  // namespace
}  // namespace mozavin::wintest
