// SPDX-License-Identifier: MIT
#include "sim/uhid/uhid_device.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mozavin::sim {

namespace {

constexpr std::uint16_t BusUsb = 0x03;

}  // namespace

// Each event goes out as a whole uhid_event, whatever its type, so callers start from a zeroed one
// and fill in only the fields they need.
void SendUhidEvent(int fd, const uhid_event& event) {
    ssize_t written;
    do {
        written = write(fd, &event, sizeof(event));
    } while (written < 0 && errno == EINTR);
    if (written < 0) throw std::runtime_error(std::string("uhid write failed: ") + std::strerror(errno));
}

void RefuseFeatureReport(int fd, const uhid_event& request) {
    uhid_event reply{};
    if (request.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        // The kernel pairs a reply with its waiting request by this id, so it has to be copied
        // back unchanged.
        reply.u.get_report_reply.id = request.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
    } else {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = request.u.set_report.id;
        reply.u.set_report_reply.err = EIO;
    }
    SendUhidEvent(fd, reply);
}

UhidDevice::UhidDevice(const std::string& tag, const DeviceIdentity& identity, const ReportLengths& lengths,
                       Adapter adapter, PieceLog* log, AnswerTiming timing)
    : SimulatedDevice(identity, lengths, std::move(adapter), log, timing),
      phys_(identity.physicalPath.empty() ? "i2c-usb-sim/" + tag : identity.physicalPath) {
    // A length counts the report id byte, so 2 is the least that carries any data. The check comes
    // before Create(), so a refused length leaves no file open.
    if (lengths.input < 2 || lengths.output < 2 || lengths.input > UHID_DATA_MAX || lengths.output > UHID_DATA_MAX) {
        throw std::runtime_error("report lengths must be 2 to " + std::to_string(UHID_DATA_MAX));
    }
    Create();
}

// What a user without uhid can do instead.
constexpr const char* UhidHint =
    "\n  uhid needs root and the uhid module (sudo modprobe uhid hid-generic); where the kernel has\n"
    "  no uhid (containers, WSL), run it in the test VM (tests/vm/vm-run -- tests/vm/with-sim -- COMMAND),\n"
    "  or give programs the library's built-in simulated adapter: MOZAVIN_I2C_USB_DEVICE=simulated";

UhidDevice::~UhidDevice() { Unplug(); }

void UhidDevice::Create() {
    fd_ = open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw std::runtime_error(std::string("cannot open /dev/uhid: ") + std::strerror(errno) + UhidHint);

    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& create = event.u.create2;
    const DeviceIdentity& identity = Identity();
    std::snprintf(reinterpret_cast<char*>(create.name), sizeof(create.name), "Simulated I2C adapter %04X:%04X",
                  identity.vendor, identity.product);
    std::snprintf(reinterpret_cast<char*>(create.phys), sizeof(create.phys), "%s", phys_.c_str());
    std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof(create.uniq), "%s", identity.serialNumber.c_str());
    const auto descriptor = ReportDescriptor(Lengths());
    create.rd_size = static_cast<std::uint16_t>(descriptor.size());
    std::memcpy(create.rd_data, descriptor.data(), descriptor.size());
    create.bus = BusUsb;
    create.vendor = identity.vendor;
    create.product = identity.product;
    create.version = 0x0100;
    try {
        SendUhidEvent(fd_, event);
    } catch (...) {
        close(fd_);
        fd_ = -1;
        throw;
    }
}

void UhidDevice::Unplug() {
    // Makes a second call harmless, as when the destructor follows an explicit Unplug().
    if (fd_ < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // Closing the file destroys the device too; the event says so first, and
    // a failure of it leaves the close to do the work.
    [[maybe_unused]] const ssize_t written = write(fd_, &event, sizeof(event));
    close(fd_);
    fd_ = -1;
    started_ = false;
    // A replugged device gets a new hidraw node, so the remembered one must not outlive this one.
    node_.clear();
    DropLateAnswers();
}

void UhidDevice::Replug() {
    if (fd_ < 0) Create();
}

const std::string& UhidDevice::Node() {
    // Looked up only after UHID_START and then kept; while the result is empty, the next call
    // searches again.
    if (node_.empty() && started_) node_ = FindHidrawNode(phys_);
    return node_;
}

bool UhidDevice::HandleEvents() {
    // The limit returns control to the caller even when events keep coming, and fd_ is tested
    // again before each read.
    for (int handled = 0; fd_ >= 0 && handled < EventsPerRound; ++handled) {
        uhid_event event{};
        const ssize_t size = read(fd_, &event, sizeof(event));
        // An empty queue or an interrupted read is no failure: true means the device can be served
        // again later.
        if (size < 0) return errno == EAGAIN || errno == EINTR;
        if (size == 0) return false;
        switch (event.type) {
            case UHID_START: started_ = true; break;
            case UHID_STOP: started_ = false; break;
            case UHID_OUTPUT:
                if (event.u.output.rtype == UHID_OUTPUT_REPORT) Answer(event.u.output.data, event.u.output.size);
                break;
            case UHID_GET_REPORT:
            case UHID_SET_REPORT: RefuseFeatureReport(fd_, event); break;
            default: break;
        }
    }
    return true;
}

// Needs at least the id byte, since the size sent is one less: an input of 65 bytes goes out as
// 64, starting at input[1].
void UhidDevice::SendInput(const std::vector<std::uint8_t>& input) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    // The input report goes without its id byte: the device numbers none.
    event.u.input2.size = static_cast<std::uint16_t>(input.size() - 1);
    std::memcpy(event.u.input2.data, input.data() + 1, input.size() - 1);
    SendUhidEvent(fd_, event);
}

}  // namespace mozavin::sim
