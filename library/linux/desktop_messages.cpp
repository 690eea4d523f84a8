// SPDX-License-Identifier: MIT
#include "library/linux/desktop_messages.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

extern char** environ;

namespace mozavin {

namespace {

enum class BoxKind { Plain, Error };

bool SocketAnswers(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool WaylandReachable() {
    const std::string display = Env("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    if (display.front() == '/') return SocketAnswers(display);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && SocketAnswers(runtime + "/" + display);
}

// A local X display ":N[.S]" answers on its socket; a remote one is left to
// the dialog program to reach.
bool X11Reachable() {
    const std::string display = Env("DISPLAY");
    if (display.empty()) return false;
    if (display.front() != ':') return true;
    const std::string number = display.substr(1, display.find('.') - 1);
    return SocketAnswers("/tmp/.X11-unix/X" + number);
}

std::optional<std::string> FindOnPath(const std::string& program) {
    const std::string path = Env("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = path.substr(start, end - start);
        const std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

// The plain box has no icon, the error box the error icon, and both one
// button labelled "OK" whatever the desktop's language. zenity's info box
// drops its icon when given an empty icon name; kdialog's --msgbox always
// shows the information icon, the closest it has to a plain box.
std::vector<std::string> DialogArguments(const std::string& program, BoxKind kind, const std::string& title,
                                         const std::string& text) {
    if (program == "zenity") {
        if (kind == BoxKind::Error) {
            return {program, "--error", "--no-markup", "--ok-label=OK", "--title=" + title, "--text=" + text};
        }
        return {program, "--info", "--icon-name=", "--no-markup", "--ok-label=OK", "--title=" + title,
                "--text=" + text};
    }
    return {program, "--title", title, "--ok-label", "OK", kind == BoxKind::Error ? "--error" : "--msgbox", text};
}

// True once the box has been shown and dismissed with its button.
bool RunDialog(const std::string& executable, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ShowInDialog(BoxKind kind, const std::string& title, const std::string& text) {
    if (!WaylandReachable() && !X11Reachable()) return false;
    for (const char* program : {"zenity", "kdialog"}) {
        if (const auto executable = FindOnPath(program)) {
            return RunDialog(*executable, DialogArguments(program, kind, title, text));
        }
    }
    return false;
}

void Show(BoxKind kind, const std::string& text) {
    const std::string title = kind == BoxKind::Error ? ErrorBoxTitle : HostProgramTitle(ExecutablePath());
    if (!ShowInDialog(kind, title, text)) PrintMessageLine(title, text);
}

}  // namespace

std::string ExecutablePath() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return program_invocation_name;
    return std::string(path, static_cast<std::size_t>(length));
}

void DesktopMessages::ShowMessage(const std::string& text) { Show(BoxKind::Plain, text); }
void DesktopMessages::ShowError(const std::string& text) { Show(BoxKind::Error, text); }

}  // namespace mozavin
