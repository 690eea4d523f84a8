// SPDX-License-Identifier: MIT
// The operating system's HID services, as the library uses them.
//
// Each platform gives one implementation (hid/linux, hid/windows). The core
// calls nothing else of the system, so it never tests which system it runs on.
//
// Report framing, the same on every platform: a report is handed over whole,
// with its report id in byte 0 (0 for a device that numbers no reports), and
// its length counts that byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mozavin {

// One pointer-sized word, like the system's own handles.
using DeviceHandle = std::uintptr_t;
using DeviceSet = std::uintptr_t;
using PreparsedData = std::uintptr_t;

inline constexpr DeviceHandle InvalidDeviceHandle = ~DeviceHandle{0};
inline constexpr DeviceSet InvalidDeviceSet = ~DeviceSet{0};

struct HidAttributes {
    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
};

// The capabilities record of an opened device. Only the two report lengths
// are used; the record keeps the system's size of 64 bytes.
struct HidCapabilities {
    std::uint16_t Usage = 0;
    std::uint16_t UsagePage = 0;
    std::uint16_t InputReportByteLength = 0;
    std::uint16_t OutputReportByteLength = 0;
    std::uint16_t FeatureReportByteLength = 0;
    std::uint16_t Reserved[27] = {};
};
static_assert(sizeof(HidCapabilities) == 64);

// Why the last WriteReport, ReadReport or LockDevice that returned false
// failed.
enum class HidFailure {
    Failed,    // the system refused the call
    TimedOut,  // no answer, or no lock, within the time-out, or an adapter
               // that never fell quiet enough for a piece to be sent
    Gone,      // the device has been removed
    Busy,      // another program held the device past the time-out
};

// Strings of an opened device that a user can name it by, where the system
// gives them; empty when it does not.
struct HidDeviceNames {
    std::string serialNumber;
    std::string physicalPath;
};

// The pieces of one turn on the device, as the core lays them out: the
// services ask for each output report in order and hand back each answer.
class TurnPieces {
public:
    virtual ~TurnPieces() = default;
    virtual std::size_t Count() const = 0;
    // The message (one I2C transfer) a piece belongs to, counted from 0; the
    // pieces of one message are consecutive.
    virtual std::size_t MessageOf(std::size_t piece) const = 0;
    // Writes the piece's whole output report.
    virtual void Build(std::size_t piece, std::uint8_t* report) = 0;
    // Takes the input report that answers the piece. False ends the turn:
    // the chip refused the piece, and no later piece may be sent.
    virtual bool Take(std::size_t piece, const std::uint8_t* report) = 0;
};

class HidServices {
public:
    virtual ~HidServices() = default;

    // Start-up binding of the HID class services, then of the device
    // installation services. Each is tried once, at load.
    virtual bool BindHidClass() = 0;
    virtual bool BindDeviceInstallation() = 0;

    // The set of HID device interfaces present now, or InvalidDeviceSet.
    virtual DeviceSet GetPresentInterfaces() = 0;
    // True while an interface exists at index (counted from 0).
    virtual bool EnumInterface(DeviceSet set, std::uint32_t index) = 0;
    // The device path of the interface at index; false when it cannot be read.
    virtual bool GetInterfacePath(DeviceSet set, std::uint32_t index, std::string& path) = 0;
    virtual void DestroyInterfaces(DeviceSet set) = 0;

    // Opens path for synchronous reading and writing. On failure returns
    // InvalidDeviceHandle and sets errorCode to the system's error code.
    virtual DeviceHandle OpenDevice(const std::string& path, std::uint32_t& errorCode) = 0;
    // Opens the adapter for its connection, the handle that the transfers
    // use. A platform whose exchanges need the device opened otherwise than
    // for inspection says so here; the others open it as OpenDevice does.
    virtual DeviceHandle OpenConnection(const std::string& path, std::uint32_t& errorCode) {
        return OpenDevice(path, errorCode);
    }
    virtual void CloseDevice(DeviceHandle handle) = 0;

    virtual bool GetAttributes(DeviceHandle handle, HidAttributes& attributes) = 0;
    // Parser data of an opened device, released with FreePreparsedData.
    // Returns false (data left 0) when the device cannot be described.
    virtual bool GetPreparsedData(DeviceHandle handle, PreparsedData& data) = 0;
    virtual bool GetCaps(PreparsedData data, HidCapabilities& capabilities) = 0;
    virtual void FreePreparsedData(PreparsedData data) = 0;

    // Sends one whole output report; waits for and receives one whole input
    // report, within the time-out that SetTimeout sets. Both return false on failure.
    virtual bool WriteReport(DeviceHandle handle, const std::uint8_t* report, std::size_t length) = 0;
    virtual bool ReadReport(DeviceHandle handle, std::uint8_t* report, std::size_t length) = 0;

    // Exchanges the pieces in order, while the device's lock is held
    // (LockDevice), through the given report buffers. False when an exchange
    // failed, with the cause in LastFailure; the pieces taken before it were
    // answered. A platform that can hand the system a whole turn at once
    // does so here.
    virtual bool ExchangePieces(DeviceHandle handle, TurnPieces& pieces, std::uint8_t* output,
                                std::size_t outputLength, std::uint8_t* input, std::size_t inputLength) {
        for (std::size_t piece = 0; piece < pieces.Count(); ++piece) {
            pieces.Build(piece, output);
            if (!WriteReport(handle, output, outputLength) || !ReadReport(handle, input, inputLength)) return false;
            if (!pieces.Take(piece, input)) return true;
        }
        return true;
    }

    // The system's own text for an error code, untrimmed; empty if none.
    virtual std::string ErrorText(std::uint32_t errorCode) = 0;

    // Services beyond the plain calls above, given where the platform can.
    // The defaults are what a platform without them does: wait without a
    // limit, share the device with every other program, know no names.

    // The longest wait for an answer or for the device's lock, in
    // milliseconds; 0 waits without a limit.
    virtual void SetTimeout(std::uint32_t /*milliseconds*/) {}
    // Keeps other programs off the device for one whole turn: a transfer, or
    // every transfer of a transaction; false when it cannot (the cause in
    // LastFailure).
    virtual bool LockDevice(DeviceHandle /*handle*/) { return true; }
    virtual void UnlockDevice(DeviceHandle /*handle*/) {}
    virtual HidFailure LastFailure() const { return HidFailure::Failed; }
    virtual bool GetDeviceNames(DeviceHandle /*handle*/, HidDeviceNames& /*names*/) { return false; }
    // The ids of the interface at index, where the system lists them without
    // the device being opened; false when it must be opened to be known.
    virtual bool GetListedAttributes(DeviceSet /*set*/, std::uint32_t /*index*/, HidAttributes& /*attributes*/) {
        return false;
    }
    // How many input reports the platform dropped as late or unasked since
    // the last call: reports that answered no piece.
    virtual std::uint32_t TakeDroppedReports() { return 0; }
};

}  // namespace mozavin
