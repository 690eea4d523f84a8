// Windows: causes from the thread's last error. The adapters are not listed:
// the library finds them through the system's HID interface list, which this
// tool does not read.
#include <windows.h>

#include <cstdlib>

#include "tools/i2c-usb/platform.h"

namespace i2c_usb_tool {

const char* const NoListing =
    "this Windows build cannot list adapters; the library uses the last adapter 0451:3411 that the system lists, "
    "and -d PATH chooses one by its interface path";

const char* const ListDescription =
    "Lists the adapters where the system can show them. This Windows build\n"
    "cannot: the library uses the last adapter 0451:3411 that the system\n"
    "lists, and -d PATH chooses one by its interface path.\n";

// The library matches -d against the interface path alone.
const char* const DeviceHelp = "use the adapter with this interface path";
const char* const DeviceNeeded = "option --device needs an adapter's interface path";
const char* const NoMatchHint = "(-d takes an adapter's interface path)";
const char* const ForceHelp = "accepted from i2c-tools: every address is reached through the adapter's HID interface";
const char* const BusListRefusal =
    "detect -l: i2c-tools lists its buses with -l; here -d chooses the adapter by its interface path";

std::optional<std::vector<AdapterInfo>> ListAdapters(const std::string&) { return std::nullopt; }

void ClearCause() { SetLastError(ERROR_SUCCESS); }

CauseReport LastCause() {
    switch (const DWORD error = GetLastError()) {
        case ERROR_SUCCESS: return {Cause::Unknown, ""};
        case ERROR_GEN_FAILURE: return {Cause::NotAcknowledged, ""};
        case ERROR_SEM_TIMEOUT: return {Cause::TimedOut, ""};
        case ERROR_DEVICE_NOT_CONNECTED: return {Cause::Gone, ""};
        case ERROR_BUSY: return {Cause::Busy, ""};
        case ERROR_NOT_READY: return {Cause::NotOpen, ""};
        case ERROR_INVALID_PARAMETER: return {Cause::BadArguments, ""};
        case ERROR_INVALID_DATA: return {Cause::ReportSize, ""};
        case ERROR_IO_DEVICE: return {Cause::ExchangeFailed, ""};
        default: return {Cause::System, "system error " + std::to_string(error)};
    }
}

void SleepFor(std::chrono::milliseconds time) { Sleep(static_cast<DWORD>(time.count())); }

void SetVariable(const char* name, const std::string& value, bool keep) {
    if (keep && std::getenv(name) != nullptr) return;
    _putenv_s(name, value.c_str());
}

}  // namespace i2c_usb_tool
