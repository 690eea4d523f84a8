// SPDX-License-Identifier: MIT
// The library's exports over fake HID services with one simulated adapter
// (standard chips) at "/sim/adapter0", for programs that test themselves
// against the real exports without a device. Link `i2c_usb_simulated`
// instead of the shared library; start-up runs before main, as at a load.
#pragma once

#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace mozavin::test {

FakeHidServices& SimulatedHid();
RecordingMessages& SimulatedMessages();

}  // namespace mozavin::test
