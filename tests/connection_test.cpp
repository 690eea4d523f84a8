// SPDX-License-Identifier: MIT
// Start-up, discovery, open and close.
#include <gmock/gmock.h>

#include "tests/i2c_unit_fixture.h"

namespace mozavin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- Start-up ----------------------------------------------------------------

struct BindingCase {
    // Becomes the last part of the test's name through the generator given to
    // INSTANTIATE_TEST_SUITE_P, so it must be unique and made of letters, digits and underscores.
    const char* name;
    bool hidBinds;
    bool setupBinds;
    std::vector<ShownMessage> messages;
    // The whole expected call list in order, not a subset: a call too many fails the test as well.
    std::vector<std::string> bindCalls;
    bool bound;
    // GoogleTest finds this through the argument's type and prints the case by name; without it a
    // failure would show the struct's raw bytes.
    friend void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }
};

// The plain cases have a fixture without a parameter, since GetParam has a value just inside
// TEST_P.
class StartUpTest : public UnitFixture {};
class StartUpBindingTest : public UnitFixture, public ::testing::WithParamInterface<BindingCase> {};

// An adapter is listed in every case, yet the call list may hold nothing but the binding calls and
// the unit must not be open: start-up neither searches nor connects.
TEST_P(StartUpBindingTest, BindsHidThenDeviceInstallationWithOneMessageAtMost) {
    const BindingCase& c = GetParam();
    hid.hidClassBinds = c.hidBinds;
    hid.deviceInstallationBinds = c.setupBinds;
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();

    EXPECT_EQ(messages.shown, c.messages);
    EXPECT_EQ(hid.calls, c.bindCalls);
    EXPECT_EQ(state.HidServicesBound, c.bound);
    EXPECT_FALSE(unit.Opened());
    EXPECT_EQ(unit.GetBuffer(), 0) << "the read buffer starts zero-filled";
}

// HidClassMissing lets the second binding succeed if asked, so its call list shows that a failed
// first binding ends start-up before the second is tried. DeviceInstallationMissing shows that
// both must succeed for the bound state.
INSTANTIATE_TEST_SUITE_P(
    Bindings, StartUpBindingTest,
    ::testing::Values(
        BindingCase{"BothBind", true, true, {}, {"BindHidClass", "BindDeviceInstallation"}, true},
        BindingCase{"HidClassMissing", false, true, {Plain("Error Opening HID.DLL")}, {"BindHidClass"}, false},
        BindingCase{"DeviceInstallationMissing", true, false, {Plain("Error opening SetupAPI.DLL")},
                    {"BindHidClass", "BindDeviceInstallation"}, false}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(StartUpTest, UnboundLibraryFindsAndOpensNothingAndStaysQuiet) {
    hid.hidClassBinds = false;
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    // Start-up has left its own message and binding call behind. Both lists are emptied so that
    // the checks at the end see just what the calls below cause.
    messages.shown.clear();
    hid.calls.clear();

    EXPECT_FALSE(unit.Present());
    EXPECT_FALSE(unit.Open());
    unit.Close();
    EXPECT_FALSE(unit.Opened());
    const std::uint8_t data[1] = {0x55};
    EXPECT_FALSE(unit.Write(EepromAddress, 1, data, 0));
    EXPECT_THAT(hid.calls, IsEmpty()) << "no platform call while unbound";
    EXPECT_THAT(messages.shown, IsEmpty());
    EXPECT_FALSE(state.DevicePath.has_value());
}

// --- Discovery ---------------------------------------------------------------

class DiscoveryTest : public UnitFixture {};

// A set without interfaces is still a set that was handed out, so it has to be released once even
// though nothing was found.
TEST_F(DiscoveryTest, NoInterfaceFindsNothingAndReleasesTheSet) {
    StartUp();
    EXPECT_FALSE(unit.Present());
    EXPECT_EQ(hid.Count("DestroyInterfaces"), 1u);
    EXPECT_EQ(hid.liveSets, 0);
    EXPECT_FALSE(state.DevicePath.has_value());
}

// The first discovery stores a path, then the set itself becomes unavailable. The stored path
// survives, but Open must not fall back on it: it fails because its own discovery found nothing.
TEST_F(DiscoveryTest, UnavailableSetFindsNothingAndKeepsTheEarlierPath) {
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    ASSERT_TRUE(unit.Present());
    hid.setFails = true;
    hid.calls.clear();

    EXPECT_FALSE(unit.Present());
    EXPECT_EQ(hid.Count("DestroyInterfaces"), 0u) << "there is no set to release";
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
    EXPECT_FALSE(unit.Open());
    EXPECT_THAT(messages.shown, IsEmpty());
}

// The adapter stands in the middle, so the list of opened paths shows both that the search passes
// a foreign device and that it goes on to the end after the match.
TEST_F(DiscoveryTest, FindsTheAdapterAmongOtherDevicesAndClosesEveryInspectionHandle) {
    hid.interfaces = {OtherDevice("/dev/keyboard", 0x046D, 0xC31C), AdapterInterface("/dev/adapter"),
                      OtherDevice("/dev/mouse", 0x045E, 0x0040)};
    StartUp();

    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
    EXPECT_EQ(hid.openedPaths, (std::vector<std::string>{"/dev/keyboard", "/dev/adapter", "/dev/mouse"}))
        << "every interface is inspected, also after a match";
    EXPECT_THAT(hid.openHandles, IsEmpty());
    EXPECT_EQ(hid.liveSets, 0);
    EXPECT_FALSE(unit.Opened()) << "discovery opens nothing that outlasts it";
}

// A later match replaces the earlier one, and it takes a full enumeration to know which is last.
// Open repeats the discovery, so openedPaths is emptied first to leave its own opens alone.
TEST_F(DiscoveryTest, TwoAdaptersTakeTheOneEnumeratedLast) {
    hid.interfaces = {AdapterInterface("/dev/first"), OtherDevice("/dev/other", 1, 2), AdapterInterface("/dev/second")};
    StartUp();
    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/second");

    hid.openedPaths.clear();
    EXPECT_TRUE(unit.Open());
    EXPECT_EQ(hid.openedPaths.back(), "/dev/second");
}

// Where the system lists each interface's ids, only adapters are opened, and
// an open finds its adapter, and connects to it, at the cost of one settle:
// the device is never left idle between the inspection and the connection.
struct ListedIdsCase {
    const char* name;
    std::vector<FakeInterface> interfaces;
    std::string taken;
    // Compared as a whole, so a path that is missing here must not settle at all. A value of 1 for
    // the adapter taken means that inspection and connection together cost one settle, not two.
    std::map<std::string, int> settles;  // over one Open
    friend void PrintTo(const ListedIdsCase& c, std::ostream* os) { *os << c.name; }
};

class DiscoveryListedIdsTest : public UnitFixture, public ::testing::WithParamInterface<ListedIdsCase> {};

// With listsIds the ids are known before a device is opened, which is why foreign devices leave no
// trace in settles. After the open, the connection's handle must be the one handle left, and a
// further Present has to leave exactly that one.
TEST_P(DiscoveryListedIdsTest, OpensOnlyAdaptersAndTheOneTakenSettlesOnce) {
    const ListedIdsCase& c = GetParam();
    hid.interfaces = c.interfaces;
    hid.listsIds = true;
    StartUp();

    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(state.DevicePath, c.taken);
    EXPECT_EQ(hid.settles, c.settles);
    EXPECT_EQ(hid.openHandles, std::set<DeviceHandle>{state.DeviceHandle}) << "the inspection handle is closed";
    EXPECT_THAT(messages.shown, IsEmpty());

    hid.settles.clear();
    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(hid.openHandles, std::set<DeviceHandle>{state.DeviceHandle}) << "a discovery alone keeps nothing open";
}

// Takes the interface by value, so that a case list can wrap a newly built adapter within one
// expression.
FakeInterface Locked(FakeInterface adapter) {
    adapter.openFails = true;
    return adapter;
}

// In TwoAdaptersTheLastWins the first adapter settles too, because it is inspected before the
// second is known to replace it. In InaccessibleLastOneIsSkipped the last adapter cannot be
// opened, so it neither settles nor displaces the match before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiscoveryListedIdsTest,
    ::testing::Values(
        ListedIdsCase{"AmongOtherDevices",
                      {OtherDevice("/dev/keyboard", 0x046D, 0xC31C), AdapterInterface("/dev/adapter"),
                       OtherDevice("/dev/mouse", 0x045E, 0x0040)},
                      "/dev/adapter",
                      {{"/dev/adapter", 1}}},
        ListedIdsCase{"TwoAdaptersTheLastWins",
                      {AdapterInterface("/dev/first"), OtherDevice("/dev/other", 1, 2), AdapterInterface("/dev/second")},
                      "/dev/second",
                      {{"/dev/first", 1}, {"/dev/second", 1}}},
        ListedIdsCase{"InaccessibleLastOneIsSkipped",
                      {AdapterInterface("/dev/first"), Locked(AdapterInterface("/dev/second"))},
                      "/dev/first",
                      {{"/dev/first", 1}}}),
    [](const auto& instance) { return instance.param.name; });

// These cases have no name and are numbered by GoogleTest; the printed ids are what tells them
// apart in a failure.
struct IdentityCase {
    std::uint16_t vendor;
    std::uint16_t product;
    bool matches;
    friend void PrintTo(const IdentityCase& c, std::ostream* os) {
        *os << std::hex << c.vendor << ':' << c.product;
    }
};

class DiscoveryIdentityTest : public UnitFixture, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(DiscoveryIdentityTest, OnlyTheVendorAndProductPairMatches) {
    hid.interfaces.push_back(OtherDevice("/dev/device", GetParam().vendor, GetParam().product));
    StartUp();
    EXPECT_EQ(unit.Present(), GetParam().matches);
    EXPECT_EQ(state.DevicePath.has_value(), GetParam().matches);
}

// One matching pair, then each id off by one with the other right, so that neither comparison can
// be left out. The swapped pair would catch ids compared with the wrong field.
INSTANTIATE_TEST_SUITE_P(Ids, DiscoveryIdentityTest,
                         ::testing::Values(IdentityCase{AdapterVendorId, AdapterProductId, true},
                                           IdentityCase{AdapterVendorId, AdapterProductId + 1, false},
                                           IdentityCase{AdapterVendorId - 1, AdapterProductId, false},
                                           IdentityCase{AdapterProductId, AdapterVendorId, false},
                                           IdentityCase{0xFFFF, 0xFFFF, false}));

// The mute interface stands between two adapters: the one after it must still be reached and win.
// One discovery shows one message, so the count goes from 1 after Present to 2 after Open, which
// searches again.
TEST_F(DiscoveryTest, UnidentifiableInterfaceIsReportedEachTimeAndNeverMatched) {
    FakeInterface mute = AdapterInterface("/dev/mute");
    mute.attributesFail = true;
    hid.interfaces = {AdapterInterface("/dev/before"), mute, OtherDevice("/dev/other", 1, 2),
                      AdapterInterface("/dev/after")};
    StartUp();

    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/after");
    EXPECT_EQ(messages.shown, std::vector{Plain("Device cannot be identified!")});
    EXPECT_THAT(hid.openHandles, IsEmpty()) << "its inspection handle is closed too";

    ASSERT_TRUE(unit.Open());
    EXPECT_EQ(messages.shown.size(), 2u) << "the discovery of an open shows it again";
}

// The mute interface comes last here, so no later adapter could hide it if its failure wiped out
// the match already made.
TEST_F(DiscoveryTest, UnidentifiableInterfaceAfterTheAdapterLeavesItsMatch) {
    FakeInterface mute = AdapterInterface("/dev/mute");
    mute.attributesFail = true;
    hid.interfaces = {AdapterInterface("/dev/adapter"), mute};
    StartUp();
    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
}

struct SkipCase {
    const char* name;
    // Spoils one property of an otherwise valid adapter. A plain function pointer is enough
    // because the lambdas in the case list capture nothing.
    void (*spoil)(FakeInterface&);
    friend void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }
};

class DiscoverySkippedInterfaceTest : public UnitFixture, public ::testing::WithParamInterface<SkipCase> {};

// The spoiled adapter comes first, so that giving up on it would lose the good one. Two interfaces
// take three enumeration calls: indexes 0 and 1 succeed and index 2 reports the end. Unlike
// failing attributes, these failures show no message.
TEST_P(DiscoverySkippedInterfaceTest, IsPassedOverQuietlyAndTheSearchGoesOn) {
    FakeInterface spoiled = AdapterInterface("/dev/spoiled");
    GetParam().spoil(spoiled);
    hid.interfaces = {spoiled, AdapterInterface("/dev/adapter")};
    StartUp();

    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
    EXPECT_THAT(messages.shown, IsEmpty());
    EXPECT_EQ(hid.Count("EnumInterface"), 3u) << "enumeration ends after the last index";
    EXPECT_THAT(hid.openHandles, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Spoils, DiscoverySkippedInterfaceTest,
    ::testing::Values(SkipCase{"PathUnreadable", [](FakeInterface& i) { i.pathFails = true; }},
                      SkipCase{"CannotBeOpened", [](FakeInterface& i) { i.openFails = true; }}),
    [](const auto& instance) { return instance.param.name; });

// Index 0 is the foreign device and index 1, where enumeration fails, is the adapter, which
// therefore stays unseen. The set must be released on this way out too.
TEST_F(DiscoveryTest, EnumerationFailingEarlyCoversOnlyTheInterfacesBefore) {
    hid.interfaces = {OtherDevice("/dev/other", 1, 2), AdapterInterface("/dev/adapter")};
    hid.enumerationFailsAt = 1;
    StartUp();
    EXPECT_FALSE(unit.Present());
    EXPECT_EQ(hid.liveSets, 0);
}

// Here the set can be had but is empty, unlike the case of the unavailable set; the stored path
// survives both.
TEST_F(DiscoveryTest, DiscoveryWithoutAMatchKeepsTheEarlierPath) {
    hid.interfaces.push_back(AdapterInterface("/dev/adapter"));
    StartUp();
    ASSERT_TRUE(unit.Present());
    hid.interfaces.clear();
    EXPECT_FALSE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
}

// The stored path and the connection are separate state. Present moves the path to the newer
// adapter, while the handle, the report length and the transfers stay with the device opened
// before, until the next Open.
TEST_F(DiscoveryTest, DiscoveryWhileOpenLeavesTheConnectionAlone) {
    OpenAdapter();
    const DeviceHandle handle = state.DeviceHandle;
    hid.interfaces.push_back(AdapterInterface("/dev/newer"));

    EXPECT_TRUE(unit.Present());
    EXPECT_EQ(state.DevicePath, "/dev/newer");
    EXPECT_TRUE(unit.Opened());
    EXPECT_EQ(state.DeviceHandle, handle);
    EXPECT_EQ(state.InputReportLength, ReportLength);
    const std::uint8_t data[1] = {0x42};
    EXPECT_TRUE(unit.Write(ExpanderAddress, 1, data, 0));
    EXPECT_EQ(Simulated().Pieces().back().data, Bytes{0x42}) << "transfers go on on the handle opened before";
}

// --- Open and close ----------------------------------------------------------

class ConnectionTest : public UnitFixture {};

TEST_F(ConnectionTest, OpenRecordsTheReportLengthsAndReleasesTheParserData) {
    // Input length first, then output length. They differ so that a mix-up of the two would show
    // in the checks below.
    hid.interfaces.push_back(AdapterInterface("/dev/adapter", 33, 17));
    StartUp();

    EXPECT_TRUE(unit.Open());
    EXPECT_TRUE(unit.Opened());
    EXPECT_EQ(state.InputReportLength, 33);
    EXPECT_EQ(state.OutputReportLength, 17);
    EXPECT_EQ(hid.openHandles.size(), 1u);
    EXPECT_EQ(hid.openHandles.count(state.DeviceHandle), 1u);
    EXPECT_EQ(hid.livePreparsedData, 0);
    EXPECT_EQ(state.PreparsedData, 0u);
    EXPECT_THAT(messages.shown, IsEmpty());
}

// The new handle must differ from the first and be the one handle left open; a set of two would
// mean that the first was never closed.
TEST_F(ConnectionTest, OpenTwiceClosesTheFirstHandleBeforeOpeningAgain) {
    OpenAdapter();
    const DeviceHandle first = state.DeviceHandle;

    EXPECT_TRUE(unit.Open());
    EXPECT_NE(state.DeviceHandle, first);
    EXPECT_EQ(hid.openHandles, std::set<DeviceHandle>{state.DeviceHandle});
    EXPECT_EQ(hid.calls.front(), "CloseDevice") << "the old connection goes before the new discovery";
}

// Open drops the old connection before it searches, so a failed Open ends closed and with an
// invalid handle. A Present that finds nothing does not touch the connection's state in this way.
TEST_F(ConnectionTest, OpenAfterTheAdapterWasUnpluggedEndsClosed) {
    OpenAdapter();
    hid.RemoveInterface("/dev/adapter");

    EXPECT_FALSE(unit.Open());
    EXPECT_FALSE(unit.Opened());
    EXPECT_THAT(hid.openHandles, IsEmpty());
    EXPECT_EQ(state.DeviceHandle, InvalidDeviceHandle);
    EXPECT_THAT(messages.shown, IsEmpty());
}

TEST_F(ConnectionTest, OpenWithoutAdapterFailsWithoutMessage) {
    hid.interfaces.push_back(OtherDevice("/dev/other", 1, 2));
    StartUp();
    EXPECT_FALSE(unit.Open());
    EXPECT_FALSE(unit.Opened());
    EXPECT_THAT(messages.shown, IsEmpty());
}

// A missing adapter is quiet, but one that was found and then refuses the connection is reported.
// The box joins a fixed heading, a line break and the system's text for the error code, here 32.
TEST_F(ConnectionTest, OpenFailureShowsTheErrorBoxWithTheSystemText) {
    FakeInterface adapter = AdapterInterface("/dev/adapter");
    adapter.opensAllowed = 1;  // the inspection opens it, the connection cannot
    adapter.openError = 32;
    hid.interfaces.push_back(adapter);
    StartUp();

    EXPECT_FALSE(unit.Open());
    EXPECT_FALSE(unit.Opened());
    EXPECT_EQ(messages.shown, std::vector{ErrorBox("Opening device Error : \r\nSystem text for error 32")});
    EXPECT_EQ(state.DeviceHandle, InvalidDeviceHandle);
    EXPECT_THAT(hid.openHandles, IsEmpty());
}

// Trimming works from the end and stops at the first character of another kind. In "Ends in dots.
// . .\t\r\n " the run mixes all three kinds and goes as one, while the inner stop of "v1.2" stays.
// Text made up of such characters becomes empty.
TEST(TrimSystemText, RemovesTrailingBlanksControlCharactersAndFullStops) {
    const std::pair<std::string, std::string> cases[] = {
        {"Access is denied.\r\n", "Access is denied"},
        {"No such file or directory", "No such file or directory"},
        {"Ends in dots. . .\t\r\n ", "Ends in dots"},
        {"v1.2 is in use.", "v1.2 is in use"},
        {"", ""},
        {" .\r\n", ""},
    };
    for (const auto& [raw, trimmed] : cases) EXPECT_EQ(TrimSystemText(raw), trimmed) << raw;
}

struct LengthCase {
    const char* name;
    // Output comes before input here, whereas AdapterInterface takes the input length first; mind
    // the order when adding a case.
    std::uint16_t output;
    std::uint16_t input;
    bool opens;
    std::vector<ShownMessage> messages;
    friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionReportLengthTest : public UnitFixture, public ::testing::WithParamInterface<LengthCase> {};

// A refusal comes after the device was opened and described, so both the handle and the parser
// data have to be given back, which the last two checks count.
TEST_P(ConnectionReportLengthTest, ReportsLongerThanTheBuffersAreRefused) {
    const LengthCase& c = GetParam();
    hid.interfaces.push_back(AdapterInterface("/dev/adapter", c.input, c.output));
    StartUp();

    EXPECT_EQ(unit.Open(), c.opens);
    EXPECT_EQ(unit.Opened(), c.opens);
    EXPECT_EQ(messages.shown, c.messages);
    EXPECT_EQ(hid.openHandles.size(), c.opens ? 1u : 0u);
    EXPECT_EQ(hid.livePreparsedData, 0);
}

// 201 is the largest length accepted and 202 the first refused, tried for each direction alone.
// When both are too long both messages appear, outgoing first, so the first refusal does not skip
// the second check. 0xFFFF would be -1 in a signed 16-bit comparison and pass as short.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ConnectionReportLengthTest,
    ::testing::Values(
        LengthCase{"ExactlyTheRoom", 201, 201, true, {}},
        LengthCase{"OutgoingTooLong", 202, ReportLength, false, {Plain("Not enough room to store outgoing reports!")}},
        LengthCase{"IncomingTooLong", ReportLength, 202, false, {Plain("Not enough room to store incoming reports!")}},
        LengthCase{"BothTooLong", 202, 202, false,
                   {Plain("Not enough room to store outgoing reports!"),
                    Plain("Not enough room to store incoming reports!")}},
        LengthCase{"FarTooLong", 0xFFFF, 0xFFFF, false,
                   {Plain("Not enough room to store outgoing reports!"),
                    Plain("Not enough room to store incoming reports!")}}),
    [](const auto& instance) { return instance.param.name; });

// The two stages at which describing an opened device can fail: getting the parser data, and
// reading the capabilities from it.
struct DescribeCase {
    const char* name;
    bool describeFails;
    bool capsFail;
    friend void PrintTo(const DescribeCase& c, std::ostream* os) { *os << c.name; }
};

class ConnectionUndescribedDeviceTest : public UnitFixture, public ::testing::WithParamInterface<DescribeCase> {};

// In both cases the handle is already open and must be closed. With NoCapabilities the parser data
// was obtained as well and must be freed, while with NoParserData there is none to free.
TEST_P(ConnectionUndescribedDeviceTest, OpenFailsQuietlyAndClosesTheHandle) {
    FakeInterface adapter = AdapterInterface("/dev/adapter");
    adapter.describeFails = GetParam().describeFails;
    adapter.capsFail = GetParam().capsFail;
    hid.interfaces.push_back(adapter);
    StartUp();

    EXPECT_FALSE(unit.Open());
    EXPECT_FALSE(unit.Opened());
    EXPECT_THAT(hid.openHandles, IsEmpty());
    EXPECT_EQ(hid.livePreparsedData, 0) << "parser data obtained is released";
    EXPECT_THAT(messages.shown, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Failures, ConnectionUndescribedDeviceTest,
                         ::testing::Values(DescribeCase{"NoParserData", true, false},
                                           DescribeCase{"NoCapabilities", false, true}),
                         [](const auto& instance) { return instance.param.name; });

// Lengths of 40 and 30 make the kept values recognizable. Path and lengths outlive the connection,
// so neither tells whether the unit is open; Opened and the handle do.
TEST_F(ConnectionTest, CloseEndsTheConnectionOnceAndKeepsPathAndLengths) {
    OpenAdapter(40, 30);
    unit.Close();
    EXPECT_FALSE(unit.Opened());
    EXPECT_THAT(hid.openHandles, IsEmpty());
    EXPECT_EQ(state.DeviceHandle, InvalidDeviceHandle);
    EXPECT_EQ(state.DevicePath, "/dev/adapter");
    EXPECT_EQ(state.InputReportLength, 40);
    EXPECT_EQ(state.OutputReportLength, 30);

    // The count of CloseDevice calls must stay at 1, because the handle was already given back by
    // the first close.
    unit.Close();
    EXPECT_EQ(hid.Count("CloseDevice"), 1u) << "a second close does nothing";
}

TEST_F(ConnectionTest, CloseBeforeAnyOpenDoesNothing) {
    StartUp();
    // Removes the binding calls of start-up, so that an empty list means Close made no call of its
    // own.
    hid.calls.clear();
    unit.Close();
    EXPECT_THAT(hid.calls, IsEmpty());
}

}  // namespace
}  // namespace mozavin::test
