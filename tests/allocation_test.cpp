// Transfers and staging use no dynamic memory: every allocation in this
// program is counted, and a window around the calls must see none.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "library/I2C_Unit.h"
#include "tests/support/fake_hid_services.h"
#include "tests/support/recording_messages.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace mozavin::test {
namespace {

// Answers every report with a success status, allocating nothing itself.
class QuietAdapter final : public HidServices {
public:
    bool BindHidClass() override { return true; }
    bool BindDeviceInstallation() override { return true; }
    DeviceSet GetPresentInterfaces() override { return 1; }
    bool EnumInterface(DeviceSet, std::uint32_t index) override { return index == 0; }
    bool GetInterfacePath(DeviceSet, std::uint32_t, std::string& path) override {
        path = "/dev/adapter";
        return true;
    }
    void DestroyInterfaces(DeviceSet) override {}
    DeviceHandle OpenDevice(const std::string&, std::uint32_t&) override { return 7; }
    void CloseDevice(DeviceHandle) override {}
    bool GetAttributes(DeviceHandle, HidAttributes& a) override {
        a = {AdapterVendorId, AdapterProductId};
        return true;
    }
    bool GetPreparsedData(DeviceHandle, PreparsedData& data) override {
        data = 1;
        return true;
    }
    bool GetCaps(PreparsedData, HidCapabilities& caps) override {
        caps.InputReportByteLength = caps.OutputReportByteLength = 65;
        return true;
    }
    void FreePreparsedData(PreparsedData) override {}
    bool WriteReport(DeviceHandle, const std::uint8_t*, std::size_t) override { return true; }
    bool ReadReport(DeviceHandle, std::uint8_t* report, std::size_t length) override {
        for (std::size_t i = 0; i < length; ++i) report[i] = 0;
        return true;
    }
    std::string ErrorText(std::uint32_t) override { return {}; }
};

TEST(Allocation, TransfersAndStagingAllocateNothing) {
    AdapterState state;
    QuietAdapter hid;
    RecordingMessages messages;
    I2C_Unit unit(state, hid, messages);
    unit.StartUp();
    ASSERT_TRUE(unit.Open());

    std::uint8_t data[255] = {};
    const long before = allocations.load();
    for (const std::uint8_t count : {1, 6, 7, 129, 255}) {
        EXPECT_TRUE(unit.Write(0xA0, count, data, 254));
        EXPECT_TRUE(unit.Read(0xA0, count, data, 254));
    }
    unit.ClearWriteBuffer();
    for (int i = 0; i < 129; ++i) unit.FillBuffer(static_cast<std::uint8_t>(i));
    EXPECT_TRUE(unit.WriteWithBuffer(0xA0));
    EXPECT_TRUE(unit.ReadWithBuffer(0xA0, 129));
    unit.ClearReadPointer();
    for (int i = 0; i < 129; ++i) unit.GetBuffer();
    EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
}  // namespace mozavin::test
