// SPDX-License-Identifier: MIT
// The twelve exports as a program sees them, over one simulated adapter.
#include <gmock/gmock.h>

#include "MOZAVIN_I2C_USB.h"
#include "tests/i2c_unit_fixture.h"
#include "tests/support/simulated_platform.h"

namespace mozavin::test {
namespace {

using ::testing::ElementsAre;

// Each test runs in a process of its own, right after the start-up of a load.
TEST(Exports, StartAsALoadLeavesThem) {
    EXPECT_EQ(I2C_USB_Opened(), 0);
    EXPECT_EQ(I2C_USB_GetBuffer(), 0);
    EXPECT_EQ(SimulatedHid().calls, (std::vector<std::string>{"BindHidClass", "BindDeviceInstallation"}));
}

TEST(Exports, ResultsAreOneOrZero) {
    EXPECT_EQ(I2C_USB_Present(), 1);
    EXPECT_EQ(I2C_USB_Open(), 1);
    EXPECT_EQ(I2C_USB_Opened(), 1);
    const unsigned char none = 0;
    EXPECT_EQ(I2C_USB_Write(AbsentAddress, 1, &none, 0), 0) << "no chip answers";
    I2C_USB_Close();
    EXPECT_EQ(I2C_USB_Opened(), 0);
}

TEST(Exports, RoundTripThroughTheEepromWithArraysAndStaging) {
    ASSERT_EQ(I2C_USB_Open(), 1);
    const unsigned char written[] = {0x40, 1, 2, 3, 4, 5, 6, 7};  // word address 0x40, then data
    ASSERT_EQ(I2C_USB_Write(EepromAddress, sizeof written, written, sizeof written - 1), 1);

    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(0x40);
    ASSERT_EQ(I2C_USB_WriteWithBuffer(EepromAddress), 1);
    ASSERT_EQ(I2C_USB_ReadWithBuffer(EepromAddress | 1, 5), 1);
    I2C_USB_ClearReadPointer();
    std::vector<int> taken;
    for (int i = 0; i < 5; ++i) taken.push_back(I2C_USB_GetBuffer());
    EXPECT_THAT(taken, ElementsAre(1, 2, 3, 4, 5)) << "the second piece went to its own word address";

    unsigned char read[3] = {};
    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(0x42);
    ASSERT_EQ(I2C_USB_WriteWithBuffer(EepromAddress), 1);
    ASSERT_EQ(I2C_USB_Read(EepromAddress, 3, read, 2), 1);
    EXPECT_THAT(read, ElementsAre(3, 4, 5));
    I2C_USB_Close();
}

}  // namespace
}  // namespace mozavin::test
