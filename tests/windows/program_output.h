// SPDX-License-Identifier: MIT
// What a program started by a test writes to a pipe.
#pragma once

#include <windows.h>

#include <string>

namespace mozavin::wintest {

// Reads the pipe until the program has ended and the pipe holds nothing
// more, or until timeoutMs have passed (INFINITE: no limit); carriage
// returns left out. It does not wait for the pipe's other end to close: a
// process that the program's start set going (Wine starts its services so)
// may inherit that end and keep it open long after the program ended.
std::string ReadUntilExit(HANDLE pipe, HANDLE process, DWORD timeoutMs = INFINITE);

}  // namespace mozavin::wintest
