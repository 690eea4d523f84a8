// SPDX-License-Identifier: MIT
#include "sim/gadget/gadget_device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace mozavin::sim {

namespace {

// Builds a HID gadget from configfs directories and attributes, binds it to a dummy_hcd controller
// and exchanges reports through the function's device file. The constructor runs Configure and
// then Bind; Node opens the device file and looks for the host's hidraw node, so it has to be
// called until it gives a name. Input reports pass through unsent_, which Flush empties in order
// as the host takes them. Unplug closes the file and unbinds, Replug binds again, and Remove takes
// the whole gadget apart.
constexpr const char* Gadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* Controllers = "/sys/class/udc";
constexpr const char* Function = "functions/hid.usb0";
constexpr const char* Configuration = "configs/c.1";
constexpr const char* English = "strings/0x409";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Writes one configfs attribute in one write(), as configfs wants it.
bool TryWrite(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t written = write(fd, value.data(), value.size());
    // close may change errno, which Fail reads later for its message.
    const int error = errno;
    close(fd);
    errno = error;
    return written == static_cast<ssize_t>(value.size());
}

void WriteAttribute(const std::string& path, const std::string& value) {
    if (!TryWrite(path, value)) Fail("cannot write " + path);
}

void MakeDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) Fail("cannot make " + path);
}

std::string HexWord(std::uint16_t value) {
    // Room for "0x", four digits and the terminating zero; 0x0451 uses all 7 bytes.
    char text[7];
    std::snprintf(text, sizeof(text), "0x%04x", value);
    return text;
}

// The virtual controllers, dummy_udc.0 first.
std::vector<std::string> ControllerNames() {
    std::vector<std::string> names;
    // A missing directory gives an empty list, and Bind then reports that no controller is free.
    if (DIR* dir = opendir(Controllers)) {
        while (const dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, "dummy_udc.", 10) == 0) names.emplace_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names go first, so that dummy_udc.2 comes before dummy_udc.10; plain text order
        // would turn them round.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return names;
}

}  // namespace

GadgetDevice::GadgetDevice(const std::string& name, const DeviceIdentity& identity, const ReportLengths& lengths,
                           Adapter adapter, PieceLog* log, AnswerTiming timing, OutputPath outputPath)
    : SimulatedDevice(identity, lengths, std::move(adapter), log, timing), dir_(std::string(Gadgets) + "/" + name) {
    if (access(Gadgets, F_OK) != 0) {
        throw std::runtime_error(std::string("no ") + Gadgets + " (is configfs mounted and libcomposite loaded?)");
    }
    // The destructor does not run when the constructor throws, so a half-made gadget has to be
    // removed here.
    try {
        Configure(outputPath);
        Bind();
    } catch (...) {
        Remove();
        throw;
    }
}

GadgetDevice::~GadgetDevice() { Remove(); }

void GadgetDevice::Configure(OutputPath outputPath) {
    const DeviceIdentity& identity = Identity();
    // Making a directory in configfs makes the kernel fill it with its attributes, so each
    // directory comes before the writes into it.
    MakeDirectory(dir_);
    WriteAttribute(dir_ + "/idVendor", HexWord(identity.vendor));
    WriteAttribute(dir_ + "/idProduct", HexWord(identity.product));
    WriteAttribute(dir_ + "/bcdDevice", HexWord(0x0100));
    WriteAttribute(dir_ + "/bcdUSB", HexWord(0x0200));
    // usbhid names the device "MANUFACTURER PRODUCT", which makes the same
    // name as the uhid devices'.
    MakeDirectory(dir_ + "/" + English);
    char product[32];
    std::snprintf(product, sizeof(product), "I2C adapter %04X:%04X", identity.vendor, identity.product);
    WriteAttribute(dir_ + "/" + English + "/manufacturer", "Simulated");
    WriteAttribute(dir_ + "/" + English + "/product", product);
    if (!identity.serialNumber.empty()) {
        WriteAttribute(dir_ + "/" + English + "/serialnumber", identity.serialNumber);
    }

    MakeDirectory(dir_ + "/" + Configuration);
    WriteAttribute(dir_ + "/" + Configuration + "/MaxPower", "100");
    const std::string function = dir_ + "/" + Function;
    MakeDirectory(function);
    WriteAttribute(function + "/protocol", "0");
    WriteAttribute(function + "/subclass", "0");
    // The endpoints' packets hold a report without its id byte.
    const std::size_t longest = std::max(Lengths().input, Lengths().output) - 1;
    // One length serves both directions, so the longer report decides: 65 and 33 bytes with the id
    // give 64.
    WriteAttribute(function + "/report_length", std::to_string(longest));
    const auto descriptor = ReportDescriptor(Lengths());
    // The descriptor is binary and may contain zero bytes. Building the string from iterators and
    // writing size() bytes keeps it whole.
    WriteAttribute(function + "/report_desc", std::string(descriptor.begin(), descriptor.end()));
    if (outputPath == OutputPath::ControlEndpoint) WriteAttribute(function + "/no_out_endpoint", "1");
    // The link adds the function to the configuration. It comes after the attributes, because the
    // HID function refuses changes to them once it is linked.
    const std::string link = dir_ + "/" + Configuration + "/hid.usb0";
    if (symlink(function.c_str(), link.c_str()) != 0) Fail("cannot link " + link);
}

// A controller already holding a gadget refuses another one.
void GadgetDevice::Bind() {
    for (const auto& controller : ControllerNames()) {
        if (!TryWrite(dir_ + "/UDC", controller)) continue;
        udc_ = controller;
        // dummy_udc.N is the device side of the host controller dummy_hcd.N,
        // whose one port takes the gadget.
        phys_ = "usb-dummy_hcd." + controller.substr(controller.find('.') + 1) + "-1/input0";
        // With dummy_udc.1, phys_ is now usb-dummy_hcd.1-1/input0, by which Node finds the hidraw
        // node.
        bound_ = true;
        return;
    }
    throw std::runtime_error("no free USB device controller (is dummy_hcd loaded with enough of them?)");
}

// The function's device file exists only while the gadget is bound.
bool GadgetDevice::OpenFunctionFile() {
    // The dev attribute holds MAJOR:MINOR, the name under which /sys/dev/char lists the device.
    // Its uevent file gives the node's name, as in DEVNAME=hidg0, of which the first 8 characters
    // are cut off. A failure may only mean that the node is not there yet; Node tries again at its
    // next call.
    std::ifstream number(dir_ + "/" + Function + "/dev");
    std::string majorMinor;
    if (!(number >> majorMinor)) return false;
    std::ifstream uevent("/sys/dev/char/" + majorMinor + "/uevent");
    std::string name;
    for (std::string line; std::getline(uevent, line);) {
        if (line.rfind("DEVNAME=", 0) == 0) name = line.substr(8);
    }
    if (name.empty()) return false;
    // Non-blocking, because HandleEvents reads until nothing is left and Flush must not wait for
    // the host.
    fd_ = open(("/dev/" + name).c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    return fd_ >= 0;
}

// Each call gets as far as it can: it opens the function's file if that is still closed, then
// looks for the hidraw node. A name once found is kept until Unplug clears it.
const std::string& GadgetDevice::Node() {
    if (bound_ && fd_ < 0) OpenFunctionFile();
    if (bound_ && fd_ >= 0 && node_.empty()) node_ = FindHidrawNode(phys_);
    return node_;
}

// POLLOUT is asked for only while a report waits. An idle file is writable, and poll would return
// at once every time.
short GadgetDevice::Events() const { return static_cast<short>(unsent_.empty() ? POLLIN : POLLIN | POLLOUT); }

bool GadgetDevice::HandleEvents() {
    Flush();
    std::vector<std::uint8_t> output(Lengths().output);
    // The limit on rounds lets the caller turn to signals and other devices even when the host
    // keeps sending.
    for (int handled = 0; handled < EventsPerRound; ++handled) {
        output[0] = 0;  // the id byte the model expects in front
        const ssize_t size = read(fd_, output.data() + 1, output.size() - 1);
        if (size < 0) return errno == EAGAIN || errno == EINTR;
        if (size == 0) return true;
        // The length counts the id byte. The buffer is used again, so a short report may have old
        // bytes behind it, which this length leaves out.
        Answer(output.data(), static_cast<std::size_t>(size) + 1);
    }
    return true;
}

// The function takes one input report at a time: the next waits until the
// host has taken the last.
void GadgetDevice::Flush() {
    while (fd_ >= 0 && !unsent_.empty()) {
        const auto& input = unsent_.front();
        const ssize_t written = write(fd_, input.data() + 1, input.size() - 1);
        // The report stays at the front; Events then asks for POLLOUT, and the next HandleEvents
        // tries again.
        if (written < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (written < 0) Fail("cannot write an input report to the gadget");
        unsent_.pop_front();
    }
}

// Even a report that could go at once passes through the queue, so that it cannot overtake one
// still waiting.
void GadgetDevice::SendInput(const std::vector<std::uint8_t>& input) {
    unsent_.push_back(input);
    Flush();
}

void GadgetDevice::Unplug() {
    if (!bound_) return;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // An empty controller name unbinds; the host sees a disconnect.
    WriteAttribute(dir_ + "/UDC", "\n");
    // Cleared only after the write succeeded: if that throws, bound_ stays true and Remove tries
    // to unbind again.
    bound_ = false;
    udc_.clear();
    // The host may give another hidraw number after a replug, so Node has to search again.
    node_.clear();
    unsent_.clear();
    DropLateAnswers();
}

void GadgetDevice::Replug() {
    // Bind takes the first controller that accepts, so the USB path may differ from the one
    // before.
    if (!bound_) Bind();
}

// Failures are ignored, since this runs in the destructor and while another exception is being
// handled, and after a failed Configure some of these entries do not exist.
void GadgetDevice::Remove() {
    if (bound_) {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        TryWrite(dir_ + "/UDC", "\n");
        bound_ = false;
    }
    unlink((dir_ + "/" + Configuration + "/hid.usb0").c_str());
    // Taken apart from the inside out, as configfs refuses to remove a directory still in use: the
    // link above goes first, and the empty name at the end stands for the gadget's own directory.
    for (const std::string& dir :
         {std::string(Configuration), std::string(Function), std::string(English), std::string()}) {
        rmdir((dir_ + (dir.empty() ? "" : "/" + dir)).c_str());
    }
}

}  // namespace mozavin::sim
