// SPDX-License-Identifier: MIT
// The handle registry over fake HID services: which adapter a name opens,
// the cause each failure returns, the limits of a transfer, and that each
// handle has its own connection, time-out and fate.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "library/handles/handle_registry.h"
#include "hid/simulated/adapter_model.h"
#include "tests/handles/fake_handle_platform.h"

namespace mozavin::test {
namespace {

using handles::Handle;
using handles::HandleRegistry;

// Opens, uses and closes handles through a HandleRegistry backed by a FakeHandlePlatform, checking
// both the Failure returned and the state left in the fakes. A session's fake services are added
// to platform.made when they are made, so a test reads platform.made.back() straight after an open
// to reach the session it just got. The switches on the platform act on services made later and
// are set before the open, while faults set on one session's fake act on a handle already open.
constexpr std::uint8_t Eeprom = sim::EepromAddress;
// An address where none of the standard chips answers, so transfers to it are expected to end in
// NotAcknowledged.
constexpr std::uint8_t NoChip = 0x22;

class HandleRegistryTest : public ::testing::Test {
protected:
    HandleRegistryTest() {
        // Tag "a" gives path "/sim/a" and names such as "SN-a", "usb-a/input0", "Maker a" and
        // "Adapter a". The order matters: "/sim/c" is added last, and the empty name is expected
        // to open the last one.
        for (const char* tag : {"a", "b", "c"}) platform.AddAdapter(std::string("/sim/") + tag, tag);
    }

    // Uses EXPECT because the fatal ASSERT macros need a function returning void. A failed open is
    // therefore recorded and the test runs on, normally with handle 0, which the registry refuses
    // as NotOpen.
    Handle OpenOrFail(const std::string& name) {
        Handle handle = 0;
        const FailureReport opened = registry.Open(name, handle);
        EXPECT_EQ(opened.cause, Failure::None) << name;
        return handle;
    }

    // Asks the registry which adapter the handle is on, so a test compares the adapter really
    // opened and not the name it passed in.
    std::string OpenedNode(Handle handle) {
        handles::AdapterListing adapter;
        EXPECT_EQ(registry.Describe(handle, adapter), Failure::None);
        return adapter.node;
    }

    // Declared before the registry so that it is destroyed after it: the registry keeps using the
    // platform's services while it closes the handles still open.
    FakeHandlePlatform platform;
    HandleRegistry registry{platform};
};

TEST_F(HandleRegistryTest, EveryNameOfAnAdapterOpensThatAdapter) {
    const struct {
        const char* name;
        const char* node;
    } cases[] = {
        {"", "/sim/c"},  // none named: the last one found, as the twelve exports take
        {"/sim/a", "/sim/a"},
        {"SN-b", "/sim/b"},
        {"usb-a/input0", "/sim/a"},
        {"Maker b", "/sim/b"},
        {"Adapter a", "/sim/a"},
    };
    for (const auto& c : cases) {
        const Handle handle = OpenOrFail(c.name);
        EXPECT_EQ(OpenedNode(handle), c.node) << "name '" << c.name << "'";
        handles::AdapterListing adapter;
        ASSERT_EQ(registry.Describe(handle, adapter), Failure::None);
        // substr(5) drops "/sim/", so node "/sim/b" leaves "b" and the expected serial is "SN-b".
        EXPECT_EQ(adapter.serial, "SN-" + std::string(c.node).substr(5));
        EXPECT_EQ(registry.Close(handle), Failure::None);
    }
}

TEST_F(HandleRegistryTest, AProductSharedBySeveralOpensTheLastOfThem) {
    platform.AddAdapter("/sim/d", "a");  // also "Adapter a", listed after /sim/a
    EXPECT_EQ(OpenedNode(OpenOrFail("Adapter a")), "/sim/d");
}

TEST_F(HandleRegistryTest, OpenFailuresGiveTheirCauses) {
    // A value no successful open gives, since handles are positive; finding it unchanged shows
    // that the failed open left the output alone.
    Handle handle = -7;
    EXPECT_EQ(registry.Open("SN-z", handle).cause, Failure::NoAdapter);
    EXPECT_EQ(handle, -7) << "a failed open gives no handle";

    platform.servicesBind = false;
    // The empty name would otherwise open "/sim/c", so the unbound services are the only cause of
    // this failure.
    EXPECT_EQ(registry.Open("", handle).cause, Failure::ServicesUnbound);
    platform.servicesBind = true;

    // Listing is only for names; discovery still finds an adapter by node.
    platform.listingFails = true;
    EXPECT_EQ(OpenedNode(OpenOrFail("/sim/b")), "/sim/b");
    // The adapter is still plugged in, but a manufacturer name can only be resolved through the
    // listing, so a failed listing ends as NoAdapter.
    EXPECT_EQ(registry.Open("Maker b", handle).cause, Failure::NoAdapter);
}

// The fake services answer the connection's open with its openError once
// the discovery's inspection has used up the opens allowed.
TEST_F(HandleRegistryTest, ARefusedOpenGivesTheSystemsCode) {
    // Relies on the platform adding the new fake to made before calling decorate, so that
    // made.back() is this session's. The fake is changed in place and the services are handed back
    // unwrapped.
    platform.decorate = [this](std::unique_ptr<HidServices> services) {
        for (FakeInterface& i : platform.made.back()->interfaces) {
            i.opensAllowed = 1;
            i.openError = 13;
        }
        return services;
    };
    Handle handle = 0;
    const FailureReport opened = registry.Open("/sim/a", handle);
    EXPECT_EQ(opened.cause, Failure::SystemError);
    EXPECT_EQ(opened.systemError, 13u);
}

TEST_F(HandleRegistryTest, TransfersOutsideOneTo255BytesSendNothing) {
    const Handle handle = OpenOrFail("/sim/a");
    // Holds 256 bytes so that the oversized case has real storage behind it and is refused for its
    // count alone.
    std::vector<std::uint8_t> buffer(256, 0);
    const struct {
        std::size_t count;
        bool withData;
        Failure cause;
    } cases[] = {
        {0, true, Failure::InvalidArguments},
        {256, true, Failure::InvalidArguments},
        {1, false, Failure::InvalidArguments},
        {1, true, Failure::None},
        {255, true, Failure::None},
    };
    for (const auto& c : cases) {
        std::uint8_t* data = c.withData ? buffer.data() : nullptr;
        // Taken before both calls, so one comparison covers the refused write and the refused
        // read.
        const std::size_t sentBefore = platform.made.back()->sentReports.size();
        EXPECT_EQ(registry.Write(handle, Eeprom, c.count, data), c.cause) << "write of " << c.count;
        EXPECT_EQ(registry.Read(handle, Eeprom, c.count, data), c.cause) << "read of " << c.count;
        if (c.cause != Failure::None) {
            EXPECT_EQ(platform.made.back()->sentReports.size(), sentBefore) << "sent for " << c.count;
        }
    }
}

TEST_F(HandleRegistryTest, AHandleThatIsNotOpenIsRefusedAsNotOpen) {
    const Handle handle = OpenOrFail("/sim/a");
    ASSERT_EQ(registry.Close(handle), Failure::None);
    std::uint8_t byte = 0;
    handles::AdapterListing adapter;
    // In turn: a handle already closed, zero, a negative number, and a number never given out.
    for (const Handle h : {handle, Handle{0}, Handle{-1}, handle + 100}) {
        EXPECT_EQ(registry.Write(h, Eeprom, 1, &byte), Failure::NotOpen) << h;
        EXPECT_EQ(registry.Read(h, Eeprom, 1, &byte), Failure::NotOpen) << h;
        EXPECT_EQ(registry.SetTimeout(h, 5), Failure::NotOpen) << h;
        EXPECT_EQ(registry.Describe(h, adapter), Failure::NotOpen) << h;
        EXPECT_EQ(registry.Close(h), Failure::NotOpen) << h;
    }
    EXPECT_TRUE(platform.made.back()->openHandles.empty()) << "the connection was closed";
}

TEST_F(HandleRegistryTest, HandlesAreNeverGivenOutTwice) {
    std::vector<Handle> seen;
    for (int i = 0; i < 4; ++i) {
        const Handle handle = OpenOrFail("/sim/b");
        EXPECT_GT(handle, 0);
        for (const Handle earlier : seen) EXPECT_NE(handle, earlier);
        seen.push_back(handle);
        // Rounds 0 and 2 close their handle while 1 and 3 leave it open, so later handles are
        // compared with both closed and open ones.
        if (i % 2 == 0) registry.Close(handle);
    }
}

// Every byte of a longest write reaches the bus in order, and a longest
// read brings back every byte the chip holds. (The simulated EEPROM takes
// each piece as a transaction of its own, so it is filled piece by piece.)
TEST_F(HandleRegistryTest, The255ByteTransfersCarryEveryByte) {
    sim::Adapter& adapter = platform.AddAdapter("/sim/long", "long");
    const Handle handle = OpenOrFail("/sim/long");
    std::vector<std::uint8_t> written(255);
    // Counts 7 to 255 and wraps on to 0 to 5: 255 different values, so a lost, repeated or swapped
    // byte shows.
    std::iota(written.begin(), written.end(), std::uint8_t{7});
    // Drops the pieces recorded so far, so that only this write is compared.
    adapter.ClearPieces();
    ASSERT_EQ(registry.Write(handle, Eeprom, written.size(), written.data()), Failure::None);
    std::vector<std::uint8_t> onTheBus;
    for (const sim::Piece& piece : adapter.Pieces()) onTheBus.insert(onTheBus.end(), piece.data.begin(), piece.data.end());
    EXPECT_EQ(onTheBus, written);

    // Runs 51 times, from 0 to 250, filling addresses 0 to 254. The last step reaches exactly 255
    // and ends the loop before the 8-bit pointer can wrap.
    for (std::uint8_t pointer = 0; pointer < 255; pointer += 5) {
        // The first byte sets the address and the next five are stored from there, each as its
        // address XOR 0x5A: pointer 5 stores 0x5F at 5 and 0x5C at 6.
        const std::uint8_t piece[] = {pointer, static_cast<std::uint8_t>(pointer ^ 0x5A),
                                      static_cast<std::uint8_t>((pointer + 1) ^ 0x5A),
                                      static_cast<std::uint8_t>((pointer + 2) ^ 0x5A),
                                      static_cast<std::uint8_t>((pointer + 3) ^ 0x5A),
                                      static_cast<std::uint8_t>((pointer + 4) ^ 0x5A)};
        ASSERT_EQ(registry.Write(handle, Eeprom, sizeof(piece), piece), Failure::None);
    }
    const std::uint8_t start = 0;
    // A write of the pointer byte alone stores nothing; it moves the chip back to address 0, where
    // the read must start.
    ASSERT_EQ(registry.Write(handle, Eeprom, 1, &start), Failure::None);
    std::vector<std::uint8_t> read(255, 0);
    ASSERT_EQ(registry.Read(handle, Eeprom, read.size(), read.data()), Failure::None);
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], i ^ 0x5A) << "byte " << i;
}

TEST_F(HandleRegistryTest, TransferFailuresGiveTheirCauses) {
    const Handle handle = OpenOrFail("/sim/a");
    FakeHidServices& services = *platform.made.back();
    std::uint8_t byte = 0;
    EXPECT_EQ(registry.Write(handle, NoChip, 1, &byte), Failure::NotAcknowledged);
    EXPECT_EQ(registry.Read(handle, NoChip, 1, &byte), Failure::NotAcknowledged);

    // Silences only the next read: after six ReadReport calls, the seventh gets no answer.
    services.silentReads.insert(services.Count("ReadReport") + 1);
    EXPECT_EQ(registry.Read(handle, Eeprom, 1, &byte), Failure::TimedOut);

    services.heldByAnotherProgram = true;
    EXPECT_EQ(registry.Write(handle, Eeprom, 1, &byte), Failure::AdapterBusy);
    services.heldByAnotherProgram = false;
    EXPECT_EQ(registry.Write(handle, Eeprom, 1, &byte), Failure::None) << "the handle recovers";
}

TEST_F(HandleRegistryTest, EachHandleHasItsOwnTimeout) {
    const Handle first = OpenOrFail("/sim/a");
    const Handle second = OpenOrFail("/sim/b");
    ASSERT_EQ(platform.made.size(), 2u);
    EXPECT_EQ(registry.SetTimeout(first, 25), Failure::None);
    EXPECT_EQ(platform.made[0]->timeoutMs, 25u);
    EXPECT_NE(platform.made[1]->timeoutMs, 25u);
    // Zero is accepted and passed on as it is, and must not disturb the first handle's 25.
    EXPECT_EQ(registry.SetTimeout(second, 0), Failure::None);
    EXPECT_EQ(platform.made[0]->timeoutMs, 25u);
    EXPECT_EQ(platform.made[1]->timeoutMs, 0u);
}

// One adapter unplugged fails only the handles on it; the others go on,
// and the gone one is closed without harm.
TEST_F(HandleRegistryTest, AnUnpluggedAdapterFailsOnlyItsHandles) {
    const Handle onA = OpenOrFail("/sim/a");
    const Handle onB = OpenOrFail("/sim/b");
    const Handle onC = OpenOrFail("/sim/c");
    platform.Unplug("/sim/b");
    std::uint8_t byte = 0;
    EXPECT_EQ(registry.Read(onB, Eeprom, 1, &byte), Failure::AdapterGone);
    EXPECT_EQ(registry.Read(onA, Eeprom, 1, &byte), Failure::None);
    EXPECT_EQ(registry.Read(onC, Eeprom, 1, &byte), Failure::None);
    // Closing succeeds although the adapter is gone, so a caller can still release the handle.
    EXPECT_EQ(registry.Close(onB), Failure::None);
    EXPECT_EQ(registry.Read(onA, Eeprom, 1, &byte), Failure::None);
    Handle again = 0;
    EXPECT_EQ(registry.Open("/sim/b", again).cause, Failure::NoAdapter);
}

// Two handles on one adapter are two connections: closing one leaves the
// other working, and both see the same chips.
TEST_F(HandleRegistryTest, OneAdapterOpensTwiceAsTwoConnections) {
    const Handle first = OpenOrFail("SN-a");
    const Handle second = OpenOrFail("/sim/a");
    EXPECT_NE(first, second);
    const std::uint8_t write[] = {0x10, 0x5A};
    ASSERT_EQ(registry.Write(first, Eeprom, 2, write), Failure::None);
    ASSERT_EQ(registry.Close(first), Failure::None);
    // Set through the second handle, after the first is closed, so the read back depends on the
    // second connection alone.
    const std::uint8_t pointer = 0x10;
    std::uint8_t read = 0;
    ASSERT_EQ(registry.Write(second, Eeprom, 1, &pointer), Failure::None);
    ASSERT_EQ(registry.Read(second, Eeprom, 1, &read), Failure::None);
    EXPECT_EQ(read, 0x5A);
}

// Handles a program never closed are closed when the registry goes, at the
// process's end.
TEST(HandleRegistryEnd, HandlesLeftOpenAreClosedWithTheRegistry) {
    // Lives outside the inner scope so that its fakes can still be inspected after the registry is
    // destroyed.
    FakeHandlePlatform platform;
    platform.AddAdapter("/sim/a", "a");
    platform.AddAdapter("/sim/b", "b");
    {
        HandleRegistry registry(platform);
        Handle handle = 0;
        ASSERT_EQ(registry.Open("/sim/a", handle).cause, Failure::None);
        // Overwrites the first handle's number, leaving the registry as the only one able to close
        // that connection.
        ASSERT_EQ(registry.Open("/sim/b", handle).cause, Failure::None);
    }
    ASSERT_EQ(platform.made.size(), 2u);
    for (const FakeHidServices* services : platform.made) EXPECT_TRUE(services->openHandles.empty());
}

}  // namespace
}  // namespace mozavin::test
