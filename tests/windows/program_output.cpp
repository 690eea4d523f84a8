// SPDX-License-Identifier: MIT
#include "program_output.h"

#include <algorithm>

namespace mozavin::wintest {

std::string ReadUntilExit(HANDLE pipe, HANDLE process, DWORD timeoutMs) {
    const ULONGLONG deadline = timeoutMs == INFINITE ? ~0ULL : GetTickCount64() + timeoutMs;
    std::string text;
    char chunk[4096];
    bool ended = process == nullptr;
    for (;;) {
        DWORD waiting = 0;
        // Fails once every writer has closed the pipe.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &waiting, nullptr)) break;
        if (waiting > 0) {
            DWORD got = 0;
            if (!ReadFile(pipe, chunk, std::min<DWORD>(waiting, sizeof(chunk)), &got, nullptr)) break;
            text.append(chunk, got);
            continue;
        }
        // One more look after the end, for what it wrote just before.
        if (ended || GetTickCount64() >= deadline) break;
        ended = WaitForSingleObject(process, 10) == WAIT_OBJECT_0;
    }
    std::erase(text, '\r');
    return text;
}

}  // namespace mozavin::wintest
