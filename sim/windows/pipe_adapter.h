// SPDX-License-Identifier: MIT
// A simulated adapter reachable as a device path: a message-mode named pipe
// whose every message from a client is one output report, answered by one
// message holding the input report that the adapter model gives. As a HID
// class driver does, every input report goes to every client that has the
// path open, the one that asked last (or, with a delivery gap, first, and
// the others one after another); a client that leaves its messages unread
// for long loses the newer ones.
//
// The pipe also answers requests that a HID class driver would answer for a
// real device, so that a stand-in for HID.dll can read the device's
// attributes, report lengths and serial number through the handle it is
// given. A request is one byte, which no output report starts with (report
// id 0), followed by the path of a pipe that the asker has made for the
// answer: the answer goes there, not into the queue of input reports, as a
// class driver answers such requests apart from that queue. It starts with
// the request's byte:
//   RequestAttributes -> request, ok, vendor id, product id, version (16-bit, little endian)
//   RequestCapabilities -> request, ok, input report length, output report length
//   RequestSerialNumber -> request, ok, the serial number in UTF-16 (little endian)
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/report_format.h"
#include "hid/simulated/adapter_model.h"

namespace mozavin::sim {

// An instance of the pipe waiting for a client, its connect pending, or
// connected and not yet put back in the listener's place.
struct PipeListening {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED io{};
    bool connectedAtOnce = false;
    bool admitted = false;
};

inline constexpr std::uint8_t RequestAttributes = 0xC0;
inline constexpr std::uint8_t RequestCapabilities = 0xC1;
inline constexpr std::uint8_t RequestSerialNumber = 0xC2;

struct DeviceIdentity {
    std::uint16_t vendorId = AdapterVendorId;
    std::uint16_t productId = AdapterProductId;
    std::uint16_t version = 0x0100;
    std::uint16_t inputReportLength = DefaultReportLength;
    std::uint16_t outputReportLength = DefaultReportLength;
    // False: the attributes request fails, as for a device that cannot be
    // identified.
    bool attributesReadable = true;
    // How many times the path can be opened; 0 for no limit. Past the limit
    // every open fails with ERROR_PIPE_BUSY.
    int opensAllowed = 0;
    // Empty: the device has no serial number.
    std::wstring serialNumber = L"";
};

class PipeAdapter {
public:
    // Serves \\.\pipe\NAME until destroyed or unplugged. The model starts
    // with the standard chips attached.
    PipeAdapter(const std::string& name, DeviceIdentity identity = {});
    ~PipeAdapter();
    PipeAdapter(const PipeAdapter&) = delete;
    PipeAdapter& operator=(const PipeAdapter&) = delete;

    const std::string& Path() const { return path_; }

    // Ends every connection and removes the pipe: sends and receives on an
    // open handle fail, and opening the path fails.
    void Unplug();

    // While silent the adapter takes output reports and answers none.
    void SetSilent(bool silent);
    // The answers to the next output reports come this much later, one
    // delay for each.
    void DelayAnswers(std::vector<std::chrono::milliseconds> delays);
    // An input report that answers nothing, to every client.
    void SendInputReport(const std::vector<std::uint8_t>& report);
    // Each input report reaches the asker first and every other client this
    // long after the one before, as a class driver that fills each handle's
    // queue in turn and completes the asker's read on the way. 0 (the
    // default): all at once, the asker last.
    void SetDeliveryGap(std::chrono::milliseconds gap);

    std::vector<Piece> Pieces() const;
    void ClearPieces();
    // Every output report received, whole.
    std::vector<std::vector<std::uint8_t>> OutputReports() const;
    // Messages that broke the report format, described.
    std::vector<std::string> Problems() const;
    int ConnectionsMade() const;
    // Waits until exactly count clients are connected; false on time-out.
    // Clients that close are noticed a moment later.
    bool WaitForOpenConnections(int count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    HANDLE NewInstance();
    void Listen(HANDLE first);
    void Serve(HANDLE pipe);
    // Makes a client of every instance whose open has completed. Called
    // with mutex_ held.
    void AdmitConnected();
    std::vector<std::uint8_t> Answer(const std::uint8_t* message, std::size_t length);
    std::vector<std::uint8_t> RequestAnswer(std::uint8_t request) const;
    // Every client gets the input report, in the order that the delivery
    // gap sets (no asker for a report that answers nothing). Called with
    // mutex_ held.
    void Deliver(const std::vector<std::uint8_t>& report, HANDLE asker);
    bool WaitIo(HANDLE pipe, OVERLAPPED& io, DWORD& bytes);

    const std::string path_;
    const DeviceIdentity identity_;
    const HANDLE stopListening_;
    const HANDLE stop_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Adapter model_;
    std::vector<std::vector<std::uint8_t>> outputReports_;
    std::vector<std::string> problems_;
    int connectionsMade_ = 0;
    int openConnections_ = 0;
    bool silent_ = false;
    std::chrono::milliseconds deliveryGap_{0};
    std::vector<std::chrono::milliseconds> delays_;  // for the next answers, the first last
    std::vector<HANDLE> clients_;  // connected pipes, in the order they connected
    // A client may open the path, close it and open it again before the
    // listener has woken to put a new instance in place of the one taken:
    // two instances listen at a time, so that the second open finds one.
    static constexpr std::size_t ListeningInstances = 2;
    PipeListening listening_[ListeningInstances];
    std::vector<std::thread> connections_;
    std::vector<std::thread> lateAnswers_;
    std::vector<HANDLE> spent_;  // pipes kept busy past opensAllowed
    std::thread listener_;
};

}  // namespace mozavin::sim
