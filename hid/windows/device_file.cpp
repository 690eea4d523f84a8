// SPDX-License-Identifier: MIT
#include "hid/windows/device_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace mozavin::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// A kernel object's name holds at most MAX_PATH characters.
constexpr const char* TurnPrefix = "Global\\mozavin-i2c-usb ";
constexpr const char* GlobalCountPrefix = "Global\\mozavin-i2c-usb-sent ";
constexpr const char* LocalCountPrefix = "Local\\mozavin-i2c-usb-sent ";
constexpr std::size_t LongestName = MAX_PATH - 1;

// Ends an overlapped operation that is still running and waits until the
// system is done with its buffer; true when it had completed after all.
bool Cancel(HANDLE file, OVERLAPPED& io, DWORD& bytes) {
    CancelIoEx(file, &io);
    return GetOverlappedResult(file, &io, &bytes, TRUE) != FALSE;
}

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

// 64-bit FNV-1a, for paths too long to be named whole.
std::string Digest(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = "0123456789abcdef"[hash & 0xF];
    digits[16] = '\0';
    return digits;
}

}  // namespace

DWORD WaitLimit(std::uint32_t timeoutMs) { return timeoutMs == 0 ? INFINITE : timeoutMs; }

IoResult WriteWithin(HANDLE file, HANDLE event, const void* report, DWORD length, std::uint32_t timeoutMs,
                     DWORD& error) {
    OVERLAPPED io{};
    io.hEvent = event;
    DWORD written = 0;
    if (WriteFile(file, report, length, nullptr, &io)) return IoResult::Done;
    error = GetLastError();
    if (error != ERROR_IO_PENDING) return IoResult::Failed;
    if (WaitForSingleObject(event, WaitLimit(timeoutMs)) != WAIT_OBJECT_0) {
        return Cancel(file, io, written) ? IoResult::Done : IoResult::TimedOut;
    }
    if (GetOverlappedResult(file, &io, &written, FALSE)) return IoResult::Done;
    error = GetLastError();
    return IoResult::Failed;
}

ReportReader::ReportReader(HANDLE file, std::size_t reportLength)
    : file_(file), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), buffer_(reportLength) {}

ReportReader::~ReportReader() {
    DWORD bytes = 0;
    if (waiting_) Cancel(file_, io_, bytes);
    if (done_ != nullptr) CloseHandle(done_);
}

bool ReportReader::Start(DWORD& error, bool dropping) {
    if (waiting_) return true;
    if (done_ == nullptr || buffer_.empty()) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    io_ = OVERLAPPED{};
    io_.hEvent = done_;
    if (!ReadFile(file_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &io_)) {
        error = GetLastError();
        if (error != ERROR_IO_PENDING) return false;
    }
    waiting_ = true;
    startedToDrop_ = dropping;
    if (dropping) startedAt_ = Clock::now();
    return true;
}

IoResult ReportReader::Wait(DWORD waitMs, DWORD& error) {
    switch (WaitForSingleObject(done_, waitMs)) {
        case WAIT_OBJECT_0: break;
        case WAIT_TIMEOUT: return IoResult::TimedOut;
        default: error = GetLastError(); return IoResult::Failed;
    }
    waiting_ = false;
    // Signalled means done; the result is waited for all the same, in case
    // the system hands it over only after the event.
    if (GetOverlappedResult(file_, &io_, &received_, TRUE)) return IoResult::Done;
    error = GetLastError();
    return IoResult::Failed;
}

IoResult ReportReader::Next(std::uint8_t* report, std::size_t length, std::uint32_t timeoutMs, DWORD& error) {
    if (!Start(error)) return IoResult::Failed;
    const IoResult result = Wait(WaitLimit(timeoutMs), error);
    if (result != IoResult::Done) return result;
    const std::size_t filled = std::min<std::size_t>(received_, length);
    std::memcpy(report, buffer_.data(), filled);
    std::fill(report + filled, report + length, std::uint8_t{0});
    // The next read waits from now on, so that whatever arrives before the
    // next piece is seen by its Drop.
    DWORD ignored = 0;
    Start(ignored);
    return IoResult::Done;
}

std::size_t ReportReader::Drop(std::uint32_t graceMs) {
    std::size_t dropped = 0;
    for (;;) {
        DWORD error = 0;
        if (!Start(error, true)) return dropped;
        DWORD waitMs = 0;
        if (startedToDrop_) {
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_).count();
            waitMs = static_cast<DWORD>(std::max<long long>(graceMs - age, 0));
        }
        if (Wait(waitMs, error) != IoResult::Done) return dropped;
        ++dropped;
    }
}

IoResult ReportReader::Skip(std::uint32_t timeoutMs, DWORD& error) {
    if (!Start(error)) return IoResult::Failed;
    const IoResult result = Wait(WaitLimit(timeoutMs), error);
    DWORD ignored = 0;
    if (result == IoResult::Done) Start(ignored);
    return result;
}

AdapterTurn::AdapterTurn(const std::string& path) : mutex_(CreateMutexA(nullptr, FALSE, TurnName(path).c_str())) {}

AdapterTurn::~AdapterTurn() {
    Give();
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

AdapterTurn::Result AdapterTurn::Take(std::uint32_t timeoutMs) {
    if (mutex_ == nullptr) return Result::Unavailable;
    switch (WaitForSingleObject(mutex_, WaitLimit(timeoutMs))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: held_ = true; return Result::Taken;
        case WAIT_TIMEOUT: return Result::Busy;
        default: return Result::Unavailable;
    }
}

void AdapterTurn::Give() {
    if (!held_) return;
    ReleaseMutex(mutex_);
    held_ = false;
}

namespace {

// An object's name: prefix and the path, the same for every spelling of
// the path's letters.
std::string NameFor(const char* prefix, const std::string& path) {
    const std::string lowered = Lowered(path);
    std::string name = prefix + lowered;
    // Backslashes would name namespaces.
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(std::strlen(prefix)), name.end(), '\\', '/');
    if (name.size() > LongestName) name = prefix + Digest(lowered);
    return name;
}

// The file mapping's name, beside the mutex's: a mutex and a mapping
// cannot share a name.
std::string CountName(const std::string& path, bool global) {
    return NameFor(global ? GlobalCountPrefix : LocalCountPrefix, path);
}

}  // namespace

std::string TurnName(const std::string& path) { return NameFor(TurnPrefix, path); }

// Making a mapping in the global namespace takes a privilege that a program
// of a user's session may lack; it then counts with the session's programs.
SentCount::SentCount(const std::string& path) {
    for (const bool global : {true, false}) {
        mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                      CountName(path, global).c_str());
        if (mapping_ != nullptr) break;
    }
    if (mapping_ == nullptr) return;
    sharedWhenMade_ = GetLastError() == ERROR_ALREADY_EXISTS;
    view_ = static_cast<volatile LONG*>(MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (view_ != nullptr) return;
    sharedWhenMade_ = true;
    CloseHandle(mapping_);
    mapping_ = nullptr;
}

SentCount::~SentCount() {
    if (view_ != nullptr) UnmapViewOfFile(const_cast<LONG*>(view_));
    if (mapping_ != nullptr) CloseHandle(mapping_);
}

std::uint32_t SentCount::Now() const {
    return static_cast<std::uint32_t>(view_ != nullptr ? InterlockedCompareExchange(view_, 0, 0) : own_);
}

void SentCount::Add() {
    if (view_ != nullptr) {
        InterlockedIncrement(view_);
    } else {
        ++own_;
    }
}

bool DeviceStillThere(const std::string& path) {
    const HANDLE probe =
        CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        CloseHandle(probe);
        return true;
    }
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED: return false;
        default: return true;
    }
}

}  // namespace mozavin::win32
