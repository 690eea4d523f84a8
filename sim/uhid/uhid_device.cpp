#include "sim/uhid/uhid_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "library/report_format.h"

namespace mozavin::sim {

namespace {

constexpr std::uint16_t BusUsb = 0x03;
constexpr const char* HidDevices = "/sys/bus/hid/devices";

// Report Count takes one data byte up to 255 and two beyond.
void AppendReportCount(std::vector<std::uint8_t>& descriptor, std::size_t count) {
    if (count <= 0xFF) {
        descriptor.insert(descriptor.end(), {0x95, static_cast<std::uint8_t>(count)});
    } else {
        descriptor.insert(descriptor.end(),
                          {0x96, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
    }
}

std::string Hex(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof(text), "%02X", value);
    return text;
}

// The hidraw node under the HID device whose physical path is phys.
std::string FindNode(const std::string& phys) {
    DIR* devices = opendir(HidDevices);
    if (devices == nullptr) return "";
    std::string node;
    while (const dirent* entry = readdir(devices)) {
        if (entry->d_name[0] == '.') continue;
        const std::string device = std::string(HidDevices) + "/" + entry->d_name;
        std::ifstream uevent(device + "/uevent");
        bool ours = false;
        for (std::string line; std::getline(uevent, line);) {
            if (line == "HID_PHYS=" + phys) ours = true;
        }
        if (!ours) continue;
        if (DIR* hidraw = opendir((device + "/hidraw").c_str())) {
            while (const dirent* name = readdir(hidraw)) {
                if (std::strncmp(name->d_name, "hidraw", 6) == 0) node = name->d_name;
            }
            closedir(hidraw);
        }
        break;
    }
    closedir(devices);
    // devtmpfs makes the device file with the sysfs entry; wait for both.
    if (!node.empty() && access(("/dev/" + node).c_str(), F_OK) != 0) return "";
    return node;
}

}  // namespace

void PieceLog::Carried(const std::string& node, std::size_t outputLength, const Piece& piece) {
    std::string line = node + " " + std::to_string(outputLength) + " " + Hex(piece.addressByte) +
                       (piece.acknowledged ? " ack" : " nak");
    for (const std::uint8_t byte : piece.data) line += " " + Hex(byte);
    std::fprintf(file_, "%s\n", line.c_str());
    std::fflush(file_);
}

void PieceLog::Refused(const std::string& node, std::size_t outputLength, std::uint8_t addressByte) {
    std::fprintf(file_, "%s %zu %s refused\n", node.c_str(), outputLength, Hex(addressByte).c_str());
    std::fflush(file_);
}

void PieceLog::Unanswered(const std::string& node, std::size_t outputLength, std::uint8_t addressByte) {
    std::fprintf(file_, "%s %zu %s silent\n", node.c_str(), outputLength, Hex(addressByte).c_str());
    std::fflush(file_);
}

std::vector<std::uint8_t> ReportDescriptor(const ReportLengths& lengths) {
    std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF,  // Usage Page (vendor defined 0xFF00)
        0x09, 0x01,        // Usage (1)
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum (0)
        0x26, 0xFF, 0x00,  //   Logical Maximum (255)
        0x75, 0x08,        //   Report Size (8)
        0x09, 0x02,        //   Usage (2)
    };
    AppendReportCount(descriptor, lengths.input - 1);
    descriptor.insert(descriptor.end(), {0x81, 0x02});  // Input (Data, Variable, Absolute)
    descriptor.insert(descriptor.end(), {0x09, 0x03});  // Usage (3)
    AppendReportCount(descriptor, lengths.output - 1);
    descriptor.insert(descriptor.end(), {0x91, 0x02});  // Output (Data, Variable, Absolute)
    descriptor.push_back(0xC0);                         // End Collection
    return descriptor;
}

UhidDevice::UhidDevice(const std::string& tag, const DeviceIdentity& identity, const ReportLengths& lengths,
                       Adapter adapter, PieceLog* log, AnswerTiming timing)
    : phys_(identity.physicalPath.empty() ? "i2c-usb-sim/" + tag : identity.physicalPath),
      identity_(identity),
      lengths_(lengths),
      adapter_(std::move(adapter)),
      log_(log),
      timing_(timing) {
    if (lengths.input < 2 || lengths.output < 2 || lengths.input > UHID_DATA_MAX || lengths.output > UHID_DATA_MAX) {
        throw std::runtime_error("report lengths must be 2 to " + std::to_string(UHID_DATA_MAX));
    }
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot open /dev/uhid: ") + std::strerror(errno));

    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof(create.name), "Simulated I2C adapter %04X:%04X",
                  identity.vendor, identity.product);
    std::snprintf(reinterpret_cast<char*>(create.phys), sizeof(create.phys), "%s", phys_.c_str());
    std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof(create.uniq), "%s", identity.serialNumber.c_str());
    const auto descriptor = ReportDescriptor(lengths);
    create.rd_size = static_cast<std::uint16_t>(descriptor.size());
    std::memcpy(create.rd_data, descriptor.data(), descriptor.size());
    create.bus = BusUsb;
    create.vendor = identity.vendor;
    create.product = identity.product;
    create.version = 0x0100;
    try {
        Send(&event, sizeof(event));
    } catch (...) {
        close(fd_);
        throw;
    }
}

UhidDevice::~UhidDevice() { Destroy(); }

void UhidDevice::Destroy() {
    if (fd_ < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // Closing the file destroys the device too; the event says so first, and
    // a failure of it leaves the close to do the work.
    [[maybe_unused]] const ssize_t written = write(fd_, &event, sizeof(event));
    close(fd_);
    fd_ = -1;
}

const std::string& UhidDevice::Node() {
    if (node_.empty() && started_) node_ = FindNode(phys_);
    return node_;
}

void UhidDevice::Send(const void* event, std::size_t size) {
    ssize_t written;
    do {
        written = write(fd_, event, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0) throw std::runtime_error(std::string("uhid write failed: ") + std::strerror(errno));
}

// No feature reports: a request is refused at once rather than left for the
// kernel to wait on.
void UhidDevice::RefuseFeatureReport(const uhid_event& request) {
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
    } else {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
    }
    Send(&reply, sizeof(reply));
}

bool UhidDevice::HandleEvents() {
    while (fd_ >= 0) {
        uhid_event event{};
        const ssize_t size = read(fd_, &event, sizeof(event));
        if (size < 0) return errno == EAGAIN || errno == EINTR;
        if (size == 0) return false;
        switch (event.type) {
            case UHID_START: started_ = true; break;
            case UHID_STOP: started_ = false; break;
            case UHID_OUTPUT:
                if (event.u.output.rtype == UHID_OUTPUT_REPORT) Answer(event.u.output.data, event.u.output.size);
                break;
            case UHID_GET_REPORT:
            case UHID_SET_REPORT: RefuseFeatureReport(event); break;
            default: break;
        }
    }
    return false;
}

void UhidDevice::Answer(const std::uint8_t* output, std::size_t size) {
    const std::uint8_t addressByte = size > report::Address ? output[report::Address] : 0;
    const bool silenced = timing_.answersBeforeSilence && answered_ >= *timing_.answersBeforeSilence;
    if (silent_ || silenced) {
        if (log_ != nullptr) log_->Unanswered(Node(), size, addressByte);
        return;
    }
    ++answered_;
    const std::size_t piecesBefore = adapter_.Pieces().size();
    std::vector<std::uint8_t> input = adapter_.Answer(output, size);
    if (log_ != nullptr) {
        if (adapter_.Pieces().size() > piecesBefore) {
            log_->Carried(Node(), size, adapter_.Pieces().back());
        } else {
            log_->Refused(Node(), size, addressByte);
        }
    }
    adapter_.ClearPieces();
    if (timing_.delay.count() == 0) {
        SendInput(input);
        return;
    }
    lateAnswers_.push_back({std::chrono::steady_clock::now() + timing_.delay, std::move(input)});
}

std::optional<std::chrono::steady_clock::time_point> UhidDevice::NextAnswerDue() const {
    if (lateAnswers_.empty() || fd_ < 0) return std::nullopt;
    return lateAnswers_.front().due;
}

void UhidDevice::SendDueAnswers() {
    const auto now = std::chrono::steady_clock::now();
    while (fd_ >= 0 && !lateAnswers_.empty() && lateAnswers_.front().due <= now) {
        SendInput(lateAnswers_.front().input);
        lateAnswers_.pop_front();
    }
}

void UhidDevice::SendInput(const std::vector<std::uint8_t>& input) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    // The input report goes without its id byte: the device numbers none.
    event.u.input2.size = static_cast<std::uint16_t>(input.size() - 1);
    std::memcpy(event.u.input2.data, input.data() + 1, input.size() - 1);
    Send(&event, sizeof(event));
}

}  // namespace mozavin::sim
