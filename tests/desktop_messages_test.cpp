// The Linux user messages: a dialog program when a display answers, standard
// error otherwise, and never a lost message.
#include <gmock/gmock.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/linux/desktop_messages.h"

namespace mozavin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class DesktopMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("messages-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("PATH", dir.c_str(), 1);
        setenv("ARGS_FILE", (dir / "args").c_str(), 1);
    }
    void TearDown() override {
        if (display >= 0) close(display);
        setenv("PATH", savedPath.c_str(), 1);
        fs::remove_all(dir);
    }

    // A listening socket that stands for a running compositor.
    void StartDisplay() {
        const std::string socketPath = (dir / "wayland-0").string();
        display = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(display, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(display, 4), 0);
        setenv("WAYLAND_DISPLAY", socketPath.c_str(), 1);
    }

    // A dialog program that records its arguments and exits with status.
    void InstallDialog(const std::string& name, int status) {
        const fs::path program = dir / name;
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGS_FILE\"\nexit " << status << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    std::vector<std::string> DialogArguments() {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string Shown(void (DesktopMessages::*show)(const std::string&), const std::string& text) {
        ::testing::internal::CaptureStderr();
        (messages.*show)(text);
        return ::testing::internal::GetCapturedStderr();
    }

    const std::string title = "desktop_messages_test";
    fs::path dir;
    std::string savedPath;
    int display = -1;
    DesktopMessages messages;
};

TEST_F(DesktopMessagesTest, WithoutDisplayTheTextGoesToStandardError) {
    InstallDialog("zenity", 0);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "Device cannot be identified!"),
              title + ": Device cannot be identified!\n");
    EXPECT_EQ(Shown(&DesktopMessages::ShowError, "Opening device Error : \r\nPermission denied"),
              "Error: Opening device Error : \r\nPermission denied\n");
    EXPECT_THAT(DialogArguments(), IsEmpty()) << "no dialog without a display";
}

TEST_F(DesktopMessagesTest, DisplayThatDoesNotAnswerCountsAsNone) {
    InstallDialog("zenity", 0);
    setenv("DISPLAY", ":987", 1);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "text"), title + ": text\n");
    EXPECT_THAT(DialogArguments(), IsEmpty());
}

TEST_F(DesktopMessagesTest, ZenityShowsThePlainBoxAsPlainText) {
    StartDisplay();
    InstallDialog("zenity", 0);
    InstallDialog("kdialog", 0);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "<b>Not enough room</b> & more"), "");
    EXPECT_THAT(DialogArguments(),
                ElementsAre("--info", "--no-markup", "--title=" + title, "--text=<b>Not enough room</b> & more"));
}

TEST_F(DesktopMessagesTest, KdialogShowsTheErrorBoxWhereZenityIsMissing) {
    StartDisplay();
    InstallDialog("kdialog", 0);
    EXPECT_EQ(Shown(&DesktopMessages::ShowError, "Opening device Error : \r\nBusy"), "");
    EXPECT_THAT(DialogArguments(), ElementsAre("--title", "Error", "--error", "Opening device Error : \r", "Busy"));
}

TEST_F(DesktopMessagesTest, FailingDialogStillLeavesTheMessageOnStandardError) {
    StartDisplay();
    InstallDialog("zenity", 255);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "Error Opening HID.DLL"), title + ": Error Opening HID.DLL\n");
}

TEST_F(DesktopMessagesTest, DisplayWithoutDialogProgramFallsBackToStandardError) {
    StartDisplay();
    EXPECT_EQ(Shown(&DesktopMessages::ShowError, "x"), "Error: x\n");
}

TEST(HostProgramTitle, IsTheFileNameCutAtItsFirstDotWithTheRestInLowerCase) {
    const std::pair<std::string, std::string> cases[] = {
        {"/usr/bin/I2CPanel", "I2cpanel"},
        {"C:\\Tools\\PROJECT1.EXE", "Project1"},
        {"C:\\Tools\\my.test.program.exe", "my"},
        {"relative/path/Tool", "Tool"},
        {"plain", "plain"},
        {"/opt/.hidden", ""},
        {"", ""},
    };
    for (const auto& [path, title] : cases) EXPECT_EQ(HostProgramTitle(path), title) << path;
}

}  // namespace
}  // namespace mozavin
