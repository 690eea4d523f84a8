// SPDX-License-Identifier: MIT
// Starts a program linked against the DLL and checks the message boxes it
// shows: exactly the expected texts, in order, each a plain box titled with
// the program's name, with no icon and one OK button, and each shown while
// the DLL was being loaded, before the program's main.
//
//   i2c_startup_runner.exe --title TITLE [--box TEXT]... -- PROGRAM [ARG...]
//
// PROGRAM is looked up in the runner's own folder. Exits 0 when the boxes are
// as expected and PROGRAM exits 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "box_reader.h"

using mozavin::wintest::SeenBox;

namespace {

// Runs one program and judges the message boxes it shows. The arguments give the expected title
// and texts, then the program, which is started with the runner's own standard handles. A polling
// loop reads each box, checks its look and whether main had begun, and dismisses it so that the
// program can go on. After the program ends, the collected texts are compared with the expected
// list and its exit code is checked. Failures are counted rather than ending the run, so one run
// reports them all.
std::string OwnFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    // Keeps the trailing backslash, so a file name can be appended directly.
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// The program creates this event as main begins, under a name holding its process id, so parallel
// runs do not mix. Only its existence counts, not its state.
bool MainHasStarted(DWORD processId) {
    const std::string name = "mozavin-host-main-" + std::to_string(processId);
    const HANDLE event = OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
    if (event == nullptr) return false;
    CloseHandle(event);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title;
    std::vector<std::string> expected;
    int argument = 1;
    bool understood = true;
    // An option is read only while another argument follows, so the ++argument in the body stays
    // within argv.
    for (; understood && argument + 1 < argc && std::string(argv[argument]) != "--"; ++argument) {
        const std::string option = argv[argument];
        if (option == "--title") {
            title = argv[++argument];
        } else if (option == "--box") {
            expected.push_back(argv[++argument]);
        } else {
            understood = false;
        }
    }
    // The bound is tested before argv[argument], which may be the null entry at argc: "--title T"
    // alone leaves argument at 3 with argc 3.
    if (!understood || argument + 1 >= argc || std::string(argv[argument]) != "--") {
        std::fprintf(stderr, "usage: %s --title TITLE [--box TEXT]... -- PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    std::string commandLine = "\"" + OwnFolder() + argv[argument + 1] + "\"";
    // Arguments are joined without quotes, so each has to be a single word.
    for (int i = argument + 2; i < argc; ++i) commandLine += std::string(" ") + argv[i];

    // Both processes write to the same output; without buffering, the runner's lines keep their
    // place among the program's.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Handle inheritance is on because the child needs the standard handles set above.
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("FAIL: cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
        return 1;
    }

    int failures = 0;
    std::vector<SeenBox> seen;
    for (;;) {
        // The wait also paces the polling, at 5 ms. Its result is used only after the boxes are
        // looked at, so one last look follows the end.
        const bool ended = WaitForSingleObject(process.hProcess, 5) == WAIT_OBJECT_0;
        for (const HWND box : mozavin::wintest::ShowingBoxes(process.dwProcessId)) {
            seen.push_back(mozavin::wintest::ReadBox(box));
            const SeenBox& b = seen.back();
            std::printf("box: title \"%s\", text \"%s\", %s icon, buttons:", b.title.c_str(), b.text.c_str(),
                        b.icon != nullptr ? "an" : "no");
            for (const std::string& button : b.buttons) std::printf(" \"%s\"", button.c_str());
            std::printf("\n");
            // This must come before DismissBox: once the last box closes, main may begin and
            // create the event, and a correct box would seem late.
            if (MainHasStarted(process.dwProcessId)) {
                std::printf("FAIL: the box was shown after the program's main began\n");
                ++failures;
            }
            if (b.title != title || b.icon != nullptr || b.buttons != std::vector<std::string>{"OK"}) {
                std::printf("FAIL: expected a plain box titled \"%s\" with one OK button\n", title.c_str());
                ++failures;
            }
            if (!mozavin::wintest::DismissBox(box)) {
                std::printf("FAIL: the box could not be dismissed\n");
                ++failures;
                // A box left open would keep the program, and so this loop, from ending. Exit code
                // 3 then counts as a further failure below.
                TerminateProcess(process.hProcess, 3);
            }
        }
        if (ended) break;
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::vector<std::string> texts;
    for (const SeenBox& b : seen) texts.push_back(b.text);
    // Compares number, order and text at once; with no --box given, any box is a failure.
    if (texts != expected) {
        std::printf("FAIL: expected %zu box(es):", expected.size());
        for (const std::string& text : expected) std::printf(" \"%s\"", text.c_str());
        std::printf("\n");
        ++failures;
    }
    if (exitCode != 0) {
        std::printf("FAIL: the program exited with %lu\n", exitCode);
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
