// SPDX-License-Identifier: MIT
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

// Drives the desktop messages against a private temporary directory that is the whole PATH, so a
// dialog program is found just when a test has put a script there. A message goes through Shown,
// which hands back what reached standard error, while the script writes its arguments to a file
// that DialogArguments reads; together they tell which way the text went. A listening socket plays
// the display. The later tests need none of this: they check how an environment setting routes
// messages and how a program path becomes a title.
class DesktopMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID keeps test processes that run side by side apart. Tests within one
        // process share the path, so each must leave it removed.
        dir = fs::temp_directory_path() / ("messages-test-" + std::to_string(getpid()));
        fs::create_directories(dir);
        // Copied into a string because the setenv below may invalidate the pointer that getenv
        // returned. An unset PATH is kept as empty text.
        savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        // Replacing PATH rather than extending it hides any zenity or kdialog installed on the
        // machine. The scripts still run, since they name /bin/sh in full and use shell builtins.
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
        // The address was zeroed and the copy stops one byte short, so the path stays terminated.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(bind(display, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Nothing here calls accept: a connect succeeds once the kernel has queued it, and that is
        // all the answer a client needs to see.
        ASSERT_EQ(listen(display, 4), 0);
        // An absolute path, which Wayland clients use as it stands instead of joining it to
        // XDG_RUNTIME_DIR.
        setenv("WAYLAND_DISPLAY", socketPath.c_str(), 1);
    }

    // A dialog program that records its arguments and exits with status.
    void InstallDialog(const std::string& name, int status) {
        const fs::path program = dir / name;
        // Each argument becomes one line, so an argument with a newline inside comes back as two
        // entries. The redirection truncates the file, so it holds the latest run alone. The
        // temporary stream closes at the end of this statement, which makes the script complete
        // before anything runs it.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$ARGS_FILE\"\nexit " << status << "\n";
        fs::permissions(program, fs::perms::owner_all);
    }

    // If no dialog ran there is no file, the stream fails to open and the result is empty; tests
    // rely on that to show that no dialog was started.
    std::vector<std::string> DialogArguments() {
        std::ifstream in(dir / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // Taking a member pointer lets the one helper send either kind of message inside the capture.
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
    // Installed on purpose: with a program at hand, the missing display is what keeps the dialog
    // from running.
    InstallDialog("zenity", 0);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "Device cannot be identified!"),
              title + ": Device cannot be identified!\n");
    EXPECT_EQ(Shown(&DesktopMessages::ShowError, "Opening device Error : \r\nPermission denied"),
              "Error: Opening device Error : \r\nPermission denied\n");
    EXPECT_THAT(DialogArguments(), IsEmpty()) << "no dialog without a display";
}

TEST_F(DesktopMessagesTest, DisplayThatDoesNotAnswerCountsAsNone) {
    InstallDialog("zenity", 0);
    // The variable is set but nothing is expected to listen there, so this test relies on no X
    // server running under number 987.
    setenv("DISPLAY", ":987", 1);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "text"), title + ": text\n");
    EXPECT_THAT(DialogArguments(), IsEmpty());
}

// The exact argument vector of each box: the plain box without an icon
// (kdialog has none without one), the error box with the error icon, one
// "OK" button whatever the desktop's language, the text never read as markup.
TEST_F(DesktopMessagesTest, EachBoxRunsItsDialogWithExactlyTheseArguments) {
    using Show = void (DesktopMessages::*)(const std::string&);
    // The expected arguments are in recorded form: "Opening device Error : \r\nBusy" is one
    // argument to the program, but getline splits it at the newline and keeps the carriage return,
    // giving "...: \r" and "Busy".
    const struct {
        const char* installed;
        Show show;
        std::string text;
        std::vector<std::string> arguments;
    } cases[] = {
        {"zenity", &DesktopMessages::ShowMessage, "<b>Not enough room</b> & more",
         {"--info", "--icon-name=", "--no-markup", "--ok-label=OK", "--title=" + title,
          "--text=<b>Not enough room</b> & more"}},
        {"zenity", &DesktopMessages::ShowError, "Opening device Error : \r\nBusy",
         {"--error", "--no-markup", "--ok-label=OK", "--title=Error", "--text=Opening device Error : \r", "Busy"}},
        {"kdialog", &DesktopMessages::ShowMessage, "Device cannot be identified!",
         {"--title", title, "--ok-label", "OK", "--msgbox", "Device cannot be identified!"}},
        {"kdialog", &DesktopMessages::ShowError, "Opening device Error : \r\nBusy",
         {"--title", "Error", "--ok-label", "OK", "--error", "Opening device Error : \r", "Busy"}},
    };
    StartDisplay();
    for (const auto& c : cases) {
        // Both are removed so that the case's own program is the sole one on PATH; removing a file
        // that does not exist is no error.
        fs::remove(dir / "zenity");
        fs::remove(dir / "kdialog");
        InstallDialog(c.installed, 0);
        EXPECT_EQ(Shown(c.show, c.text), "") << c.installed << " " << c.text;
        EXPECT_EQ(DialogArguments(), c.arguments) << c.installed << " " << c.text;
    }
}

// Both scripts write the same file, so the form of the text tells them apart: zenity gets
// "--text=text", kdialog a bare "text".
TEST_F(DesktopMessagesTest, ZenityIsPreferredWhereBothAreInstalled) {
    StartDisplay();
    InstallDialog("kdialog", 0);
    InstallDialog("zenity", 0);
    Shown(&DesktopMessages::ShowMessage, "text");
    EXPECT_THAT(DialogArguments(), ::testing::Contains("--text=text"));
}

TEST_F(DesktopMessagesTest, FailingDialogStillLeavesTheMessageOnStandardError) {
    StartDisplay();
    // The program starts but exits with 255, so starting a dialog is not enough to count the
    // message as shown.
    InstallDialog("zenity", 255);
    EXPECT_EQ(Shown(&DesktopMessages::ShowMessage, "Error Opening HID.DLL"), title + ": Error Opening HID.DLL\n");
}

TEST_F(DesktopMessagesTest, DisplayWithoutDialogProgramFallsBackToStandardError) {
    StartDisplay();
    EXPECT_EQ(Shown(&DesktopMessages::ShowError, "x"), "Error: x\n");
}

// Where MOZAVIN_I2C_USB_MESSAGES sends the two boxes.
class CountingBoxes final : public UserMessages {
public:
    int shown = 0;
    void ShowMessage(const std::string&) override { ++shown; }
    void ShowError(const std::string&) override { ++shown; }
};

// The lookup is a plain function and cannot capture a case's value, so the value reaches it
// through this variable. Null stands for an unset variable.
const char* routeSetting = nullptr;
const char* RouteEnvironment(const char* name) {
    return std::string(name) == "MOZAVIN_I2C_USB_MESSAGES" ? routeSetting : nullptr;
}

TEST(RoutedMessages, FollowTheMessagesSettingAtEachMessage) {
    const std::string title = "desktop_messages_test";
    // Unset, empty and unknown values act like "dialog", so a mistyped setting still shows both
    // boxes; "stderr" writes both texts instead, and "none" drops them.
    const struct {
        const char* setting;
        int boxes;
        std::string standardError;
    } cases[] = {
        {nullptr, 2, ""},
        {"", 2, ""},
        {"dialog", 2, ""},
        {"unknown", 2, ""},
        {"stderr", 0, title + ": Device cannot be identified!\nError: Opening device Error : \r\nBusy\n"},
        {"none", 0, ""},
    };
    for (const auto& c : cases) {
        CountingBoxes boxes;
        RoutedMessages messages(boxes, RouteEnvironment);
        // Assigned after the construction above, so a setting read once in the constructor would
        // be that of the previous case: the "stderr" case would still see "unknown" and count two
        // boxes.
        routeSetting = c.setting;
        ::testing::internal::CaptureStderr();
        messages.ShowMessage("Device cannot be identified!");
        messages.ShowError("Opening device Error : \r\nBusy");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.standardError) << (c.setting ? c.setting : "unset");
        EXPECT_EQ(boxes.shown, c.boxes) << (c.setting ? c.setting : "unset");
    }
}

// Both slash styles end the directory part. "PROJECT1.EXE" is cut to "PROJECT1" and becomes
// "Project1"; ".hidden" has its first dot at the start, so nothing is left.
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
