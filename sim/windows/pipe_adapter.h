// A simulated adapter reachable as a device path: a message-mode named pipe
// whose every message from the client is one output report, answered by one
// message holding the input report that the adapter model gives.
//
// The pipe also answers two requests that a HID class driver would answer
// for a real device, so that a stand-in for HID.dll can read the device's
// attributes and report lengths through the handle it is given. A request is
// one byte, which no output report starts with (report id 0):
//   RequestAttributes -> ok, vendor id, product id, version (16-bit, little endian)
//   RequestCapabilities -> ok, input report length, output report length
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
#include "sim/adapter_model.h"

namespace mozavin::sim {

inline constexpr std::uint8_t RequestAttributes = 0xC0;
inline constexpr std::uint8_t RequestCapabilities = 0xC1;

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
    std::vector<std::uint8_t> Answer(const std::uint8_t* message, std::size_t length);
    bool WaitIo(HANDLE pipe, OVERLAPPED& io, DWORD& bytes);

    const std::string path_;
    const DeviceIdentity identity_;
    const HANDLE stop_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Adapter model_;
    std::vector<std::vector<std::uint8_t>> outputReports_;
    std::vector<std::string> problems_;
    int connectionsMade_ = 0;
    int openConnections_ = 0;
    std::vector<std::thread> connections_;
    std::vector<HANDLE> spent_;  // pipes kept busy past opensAllowed
    std::thread listener_;
};

}  // namespace mozavin::sim
