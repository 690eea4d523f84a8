// SPDX-License-Identifier: MIT
// A second program on the same simulated adapters: i2c-usb.exe of the build,
// started beside the test with the stand-ins listing the given interfaces,
// its standard output collected while it runs.
#pragma once

#include <windows.h>

#include <string>
#include <thread>

namespace mozavin::wintest {

// The build's i2c-usb.exe, beside the test program.
std::string ToolPath();

// Starts i2c-usb.exe with the arguments, its standard output and error on
// the inheritable handles given; its process handle, or nullptr when it does
// not start.
HANDLE StartTool(const std::string& arguments, HANDLE out, HANDLE err);

class ChildProgram {
public:
    ChildProgram(const std::string& arguments, const std::string& interfaces);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool Started() const { return process_ != nullptr; }
    bool Running() const;
    // Waits for its end, at most timeoutMs; its exit code, or STILL_ACTIVE.
    DWORD Wait(DWORD timeoutMs);
    // Ends it at once, as a crash would.
    void Kill();
    // Its standard output so far, once it has ended.
    const std::string& Output() const { return out_; }

private:
    HANDLE process_ = nullptr;
    HANDLE outRead_ = nullptr;
    std::string out_;
    std::thread reader_;
};

}  // namespace mozavin::wintest
