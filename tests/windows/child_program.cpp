// SPDX-License-Identifier: MIT
#include "child_program.h"

#include <algorithm>

#include "program_output.h"
#include "sim/windows/standins/violations.h"

namespace mozavin::wintest {

std::string ToolPath() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    const std::string text = path;
    // With no backslash in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the bare
    // file name remains.
    return text.substr(0, text.find_last_of('\\') + 1) + "i2c-usb.exe";
}

HANDLE StartTool(const std::string& arguments, HANDLE out, HANDLE err) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string command = ToolPath();
    // The quotes keep a folder name with spaces in one piece, since CreateProcessA gets no
    // separate application name and parses the program out of this line.
    command.insert(command.begin(), '"');
    command.append("\" ").append(arguments);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    return process.hProcess;
}

ChildProgram::ChildProgram(const std::string& arguments, const std::string& interfaces) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE outWrite = nullptr;
    if (!CreatePipe(&outRead_, &outWrite, &inherit, 0)) return;
    // Only the write end may pass to the child; CreatePipe made both ends inheritable.
    SetHandleInformation(outRead_, HANDLE_FLAG_INHERIT, 0);
    // The child copies this process's environment when it starts, so the variable is needed just
    // around StartTool.
    SetEnvironmentVariableA(standin::InterfacesVariable, interfaces.c_str());
    process_ = StartTool(arguments, outWrite, outWrite);
    SetEnvironmentVariableA(standin::InterfacesVariable, nullptr);
    // As long as a write end stays open here, the pipe cannot report its end to the reader.
    CloseHandle(outWrite);
    reader_ = std::thread([this] { out_ = ReadUntilExit(outRead_, process_); });
}

// Ending the child first lets the reader finish; the join comes before the closes because the
// reader uses both handles.
ChildProgram::~ChildProgram() {
    if (Running()) Kill();
    if (reader_.joinable()) reader_.join();
    if (process_ != nullptr) CloseHandle(process_);
    if (outRead_ != nullptr) CloseHandle(outRead_);
}

bool ChildProgram::Running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

DWORD ChildProgram::Wait(DWORD timeoutMs) {
    if (process_ == nullptr || WaitForSingleObject(process_, timeoutMs) != WAIT_OBJECT_0) return STILL_ACTIVE;
    // The join completes out_, which the reader thread writes, before the caller looks at it.
    if (reader_.joinable()) reader_.join();
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
}

void ChildProgram::Kill() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 0xDEAD);
    // TerminateProcess only starts the ending, so this wait makes Running false on return.
    WaitForSingleObject(process_, INFINITE);
}

}  // namespace mozavin::wintest
