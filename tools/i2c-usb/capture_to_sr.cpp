// SPDX-License-Identifier: MIT
// i2c-usb capture-to-sr: a capture drawn as SCL and SDA in a sigrok session
// file, for PulseView and sigrok-cli. Needs no adapter.
#include <fstream>
#include <string>
#include <vector>

#include "tools/i2c-usb/bus_helpers.h"
#include "tools/i2c-usb/capture_file.h"
#include "tools/i2c-usb/sigrok_session.h"

namespace i2c_usb_tool {

namespace {

// Turns one adapter's messages of a capture into a sigrok session file. RunCaptureToSr reads the
// capture, keeps the chosen adapter's messages, has them drawn as samples and packs these into the
// bytes it writes out. A sample is one byte, so this limit is 3.75 GiB and leaves 256 MiB below 4
// GiB for the rest of the archive; at 1 MHz it is about 67 minutes of drawn signal.
constexpr std::size_t MaxSessionSamples = 0xF0000000u;

int RunCaptureToSr(const Invocation& invocation) {
    ExpectArguments(CaptureToSr, invocation, 2, 2);
    const std::vector<mozavin::CapturedMessage> all = ReadCaptureFile(std::string(invocation.arguments[0]));
    const unsigned adapter = ChosenAdapter(invocation, all);
    std::vector<mozavin::CapturedMessage> messages;
    // The copies keep the order of the capture, which is the order they are drawn in.
    for (const mozavin::CapturedMessage& message : all) {
        if (message.adapter == adapter) messages.push_back(message);
    }
    const std::vector<std::uint8_t> samples = BusSamples(messages);
    // A zip without its 64-bit extension holds less than 4 GiB.
    if (samples.size() > MaxSessionSamples) {
        throw Failure{"the capture is too long for one session file: export a part of it, with fewer lines"};
    }
    const std::string session = SigrokSession(samples);
    const std::string path(invocation.arguments[1]);
    // Opening truncates an existing file, so it waits until the session is complete: a bad capture
    // or one that is too long leaves the old file as it was.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // The flush is part of the test because a full disk may show only when the buffered bytes are
    // written out.
    if (!file || !file.write(session.data(), static_cast<std::streamsize>(session.size())) || !file.flush()) {
        throw Failure{"cannot write the session " + path};
    }
    return 0;
}

}  // namespace

const Subcommand CaptureToSr{
    "capture-to-sr",
    {{"CAPTURE SESSION.sr", "draw a capture as SCL and SDA in a sigrok session file"}},
    {AdapterOption},
    "Writes the messages of a capture (MOZAVIN_I2C_USB_CAPTURE=FILE) as a\n"
    "sigrok session file with the logic channels SCL and SDA at a nominal\n"
    "100 kHz, sampled at 1 MHz, for PulseView or sigrok-cli's I2C decoder.\n"
    "Each piece of each message (at most 6 bytes, a bus transaction of its\n"
    "own) is drawn as start, address, acknowledge, data and stop. A piece\n"
    "the chip refused shows its address not acknowledged; a piece that\n"
    "failed for another reason, and a message that a failure skipped, never\n"
    "reached the bus and are not drawn. Needs no adapter.\n",
    RunCaptureToSr};

}  // namespace i2c_usb_tool
