// SPDX-License-Identifier: MIT
#include "hid/windows/device_file.h"

#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace mozavin::win32 {

namespace {

using Clock = std::chrono::steady_clock;

// A kernel object's name holds at most MAX_PATH characters.
constexpr const char* GlobalTurnPrefix = "Global\\mozavin-i2c-usb ";
constexpr const char* LocalTurnPrefix = "Local\\mozavin-i2c-usb ";
constexpr const char* GlobalCountPrefix = "Global\\mozavin-i2c-usb-counts ";
constexpr const char* LocalCountPrefix = "Local\\mozavin-i2c-usb-counts ";
// One less than MAX_PATH, for the terminating null.
constexpr std::size_t LongestName = MAX_PATH - 1;

// Ends an overlapped operation that is still running and waits until the
// system is done with its buffer; true when it had completed after all.
bool Cancel(HANDLE file, OVERLAPPED& io, DWORD& bytes) {
    CancelIoEx(file, &io);
    // TRUE blocks until the operation has ended, cancelled or completed. Returning sooner would
    // let the system write to an OVERLAPPED or a buffer that the caller has already released.
    return GetOverlappedResult(file, &io, &bytes, TRUE) != FALSE;
}

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](char c) {
        // Only A to Z change, whatever the program's locale, so that programs with different
        // locales still arrive at the same name.
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return lowered;
}

// 64-bit FNV-1a, for paths too long to be named whole.
std::string Digest(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast a char above 0x7F could be negative, and its sign extension would
        // change the upper bits of the hash too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    char digits[17];
    // Filled from the last digit backwards, four bits at a time. Leading zeros stay, so a digest
    // has 16 characters for every path.
    for (int i = 15; i >= 0; --i, hash >>= 4) digits[i] = "0123456789abcdef"[hash & 0xF];
    digits[16] = '\0';
    return digits;
}

}  // namespace

DWORD WaitLimit(std::uint32_t timeoutMs) { return timeoutMs == 0 ? INFINITE : timeoutMs; }

// The error code means something only with Failed: an ordinary overlapped write leaves
// ERROR_IO_PENDING in it even when it ends in Done.
IoResult WriteWithin(HANDLE file, HANDLE event, const void* report, DWORD length, std::uint32_t timeoutMs,
                     DWORD& error) {
    OVERLAPPED io{};
    io.hEvent = event;
    DWORD written = 0;
    if (WriteFile(file, report, length, nullptr, &io)) return IoResult::Done;
    error = GetLastError();
    if (error != ERROR_IO_PENDING) return IoResult::Failed;
    if (WaitForSingleObject(event, WaitLimit(timeoutMs)) != WAIT_OBJECT_0) {
        // A wait that failed comes here as well as one that ran out, because io lives on this
        // stack frame and must not be left with the system. A write that completed just before the
        // cancel counts as Done, since the report did go out.
        return Cancel(file, io, written) ? IoResult::Done : IoResult::TimedOut;
    }
    if (GetOverlappedResult(file, &io, &written, FALSE)) return IoResult::Done;
    error = GetLastError();
    return IoResult::Failed;
}

// The event is manual-reset: it stays signalled after WaitForSingleObject, so that the
// GetOverlappedResult in Wait, which may wait on it again, does not block for ever.
ReportReader::ReportReader(HANDLE file, std::size_t reportLength)
    : file_(file), done_(CreateEventA(nullptr, TRUE, FALSE, nullptr)), buffer_(reportLength) {}

// A waiting read still refers to io_, buffer_ and done_, so it has to end before any of them goes
// away.
ReportReader::~ReportReader() {
    DWORD bytes = 0;
    if (waiting_) Cancel(file_, io_, bytes);
    if (done_ != nullptr) CloseHandle(done_);
}

void ReportReader::Size(std::size_t reportLength) {
    // Ignored while a read is waiting: resizing could move the memory that the system is about to
    // fill.
    if (!waiting_) buffer_.resize(reportLength);
}

bool ReportReader::Start(DWORD& error, bool dropping) {
    // The read already waiting serves any caller, and keeps the startedToDrop_ and startedAt_ of
    // its own start.
    if (waiting_) return true;
    if (done_ == nullptr || buffer_.empty()) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    io_ = OVERLAPPED{};
    io_.hEvent = done_;
    // A read that completes at once is treated like a pending one: its event is signalled, and the
    // next Wait collects the result.
    if (!ReadFile(file_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &io_)) {
        error = GetLastError();
        if (error != ERROR_IO_PENDING) return false;
    }
    waiting_ = true;
    startedToDrop_ = dropping;
    if (dropping) startedAt_ = Clock::now();
    return true;
}

// After a time-out or a failed wait waiting_ stays true, because the read is still with the system
// and the next Start must not begin another on the same buffer.
IoResult ReportReader::Wait(DWORD waitMs, DWORD& error) {
    switch (WaitForSingleObject(done_, waitMs)) {
        case WAIT_OBJECT_0: break;
        case WAIT_TIMEOUT: return IoResult::TimedOut;
        default: error = GetLastError(); return IoResult::Failed;
    }
    // The read is over from here on, even if its result turns out to be an error, so the next
    // Start begins a new one.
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
    // Copied before the Start below, which hands the same buffer_ back to the system.
    std::memcpy(report, buffer_.data(), filled);
    std::fill(report + filled, report + length, std::uint8_t{0});
    // The next read waits from now on, so that whatever arrives before the
    // next piece is seen by its Drop.
    DWORD ignored = 0;
    // A failure here does not spoil the report just delivered. The next call finds no read
    // waiting, starts one itself and returns the error then.
    Start(ignored);
    return IoResult::Done;
}

std::size_t ReportReader::Drop(std::uint32_t graceMs) {
    std::size_t dropped = 0;
    for (;;) {
        DWORD error = 0;
        if (!Start(error, true)) return dropped;
        DWORD waitMs = 0;
        // A read left by Next or Skip is only polled, with a wait of 0. One started by a drop gets
        // the rest of its grace: with graceMs 100 and a start 30 ms ago it waits 70 ms, and after
        // 130 ms not at all. Each dropped report leads to a new read with a grace of its own.
        if (startedToDrop_) {
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_).count();
            waitMs = static_cast<DWORD>(std::max<long long>(graceMs - age, 0));
        }
        // The loop ends on a quiet queue or a failed read. In the quiet case the read stays
        // waiting for the next exchange.
        if (Wait(waitMs, error) != IoResult::Done) return dropped;
        ++dropped;
    }
}

IoResult ReportReader::Skip(std::uint32_t timeoutMs, DWORD& error) {
    if (!Start(error)) return IoResult::Failed;
    const IoResult result = Wait(WaitLimit(timeoutMs), error);
    DWORD ignored = 0;
    // After a time-out the old read is still waiting, so only a report that came calls for a new
    // one.
    if (result == IoResult::Done) Start(ignored);
    return result;
}

namespace {

// An object's name: prefix and the path, the same for every spelling of
// the path's letters.
std::string NameFor(const char* prefix, const std::string& path) {
    // Object names are case-sensitive while device paths are not. Every program has to build the
    // name by the same steps, or it would wait on a different mutex and count in a different
    // mapping.
    const std::string lowered = Lowered(path);
    std::string name = prefix + lowered;
    // Backslashes would name namespaces.
    std::replace(name.begin() + static_cast<std::ptrdiff_t>(std::strlen(prefix)), name.end(), '\\', '/');
    // The prefix stays and only the path is replaced, by its 16 digits, so the turn and the counts
    // of a long path still differ in name.
    if (name.size() > LongestName) name = prefix + Digest(lowered);
    return name;
}

// Every local user (services included, as they are authenticated too), the
// system and the administrators may take the turn and count. Without it a
// program of another user could not open the objects at all.
constexpr const char* SharedAccess = "D:(A;;GA;;;AU)(A;;GA;;;SY)(A;;GA;;;BA)";

class SharedSecurity {
public:
    SharedSecurity() {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(SharedAccess, SDDL_REVISION_1, &descriptor_,
                                                                  nullptr)) {
            descriptor_ = nullptr;
            Trace("cannot make the security descriptor of the adapter's objects (error %lu): default security",
                  GetLastError());
        }
        attributes_.nLength = sizeof(attributes_);
        // A null descriptor here gives the objects the default security of the program's own
        // token.
        attributes_.lpSecurityDescriptor = descriptor_;
        attributes_.bInheritHandle = FALSE;
    }
    ~SharedSecurity() {
        if (descriptor_ != nullptr) LocalFree(descriptor_);
    }
    SharedSecurity(const SharedSecurity&) = delete;
    SharedSecurity& operator=(const SharedSecurity&) = delete;

    SECURITY_ATTRIBUTES* Attributes() { return &attributes_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

SECURITY_ATTRIBUTES* SharedAttributes() {
    // Made at the first use, which C++ guards against threads arriving together, and kept until
    // the program ends, so the pointer stays valid for callers.
    static SharedSecurity security;
    return security.Attributes();
}

// One adapter's mapping, kept for the program's life.
struct KeptMapping {
    HANDLE mapping = nullptr;
    void* view = nullptr;
    ObjectScope scope = ObjectScope::Global;
    // May hold the error of the global attempt although the session's mapping succeeded, so it
    // explains something only while view is null.
    DWORD error = 0;
};

// Made where the global namespace allows, else in the session's; a mapping
// that cannot be made there either is recorded with its error and tried
// again by the next connection.
KeptMapping MakeMapping(const std::string& path, std::size_t size) {
    KeptMapping made;
    for (const ObjectScope scope : {ObjectScope::Global, ObjectScope::Session}) {
        made.scope = scope;
        // Backed by the paging file. If the name exists, this opens the other program's mapping; a
        // new one starts zeroed, so its counts begin at 0.
        made.mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, SharedAttributes(), PAGE_READWRITE, 0,
                                          static_cast<DWORD>(size), CountsName(path, scope).c_str());
        if (made.mapping != nullptr) break;
        made.error = GetLastError();
        Trace("cannot make %s (error %lu)", CountsName(path, scope).c_str(), made.error);
    }
    if (made.mapping == nullptr) return made;
    made.view = MapViewOfFile(made.mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size);
    if (made.view == nullptr) {
        made.error = GetLastError();
        CloseHandle(made.mapping);
        made.mapping = nullptr;
        return made;
    }
    if (made.scope == ObjectScope::Session) {
        Trace("the turn and the counts of %s are the session's own", path.c_str());
    }
    return made;
}

KeptMapping KeptMappingFor(const std::string& path, std::size_t size) {
    static std::mutex guard;
    static std::map<std::string, KeptMapping> kept;
    // Held while the mapping is made as well, so that two connections opening together do not make
    // two. The copy returned owns nothing: its handle and view belong to the kept entry and must
    // not be closed.
    const std::lock_guard lock(guard);
    const std::string key = Lowered(path);
    const auto found = kept.find(key);
    if (found != kept.end()) return found->second;
    const KeptMapping made = MakeMapping(path, size);
    if (made.view != nullptr) kept.emplace(key, made);
    return made;
}

}  // namespace

void Trace(const char* format, ...) {
    char line[512] = "mozavin-i2c-usb: ";
    const std::size_t prefix = std::strlen(line);
    va_list arguments;
    va_start(arguments, format);
    // One byte is held back for the newline: after the 17 characters of the prefix, 494 bytes
    // remain for text and null, so longer text is cut at 493 characters and strcat still fits.
    std::vsnprintf(line + prefix, sizeof(line) - prefix - 1, format, arguments);
    va_end(arguments);
    std::strcat(line, "\n");
    OutputDebugStringA(line);
}

std::string TurnName(const std::string& path, ObjectScope scope) {
    return NameFor(scope == ObjectScope::Global ? GlobalTurnPrefix : LocalTurnPrefix, path);
}

// A mutex and a mapping cannot share a name.
std::string CountsName(const std::string& path, ObjectScope scope) {
    return NameFor(scope == ObjectScope::Global ? GlobalCountPrefix : LocalCountPrefix, path);
}

AdapterTurn::AdapterTurn(const std::string& path, ObjectScope scope)
    : mutex_(CreateMutexA(SharedAttributes(), FALSE, TurnName(path, scope).c_str())) {
    if (mutex_ == nullptr) {
        error_ = GetLastError();
        Trace("cannot make %s (error %lu)", TurnName(path, scope).c_str(), error_);
    }
}

AdapterTurn::~AdapterTurn() {
    Give();
    if (mutex_ != nullptr) CloseHandle(mutex_);
}

// The system gives a mutex to a thread, so the thread that takes the turn must also give it back.
// It could take it again without waiting, but Give releases once: pair each Take with a Give.
AdapterTurn::Result AdapterTurn::Take(std::uint32_t timeoutMs) {
    if (mutex_ == nullptr) return Result::Unavailable;
    switch (WaitForSingleObject(mutex_, WaitLimit(timeoutMs))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED: held_ = true; return Result::Taken;
        case WAIT_TIMEOUT: return Result::Busy;
        default: error_ = GetLastError(); return Result::Unavailable;
    }
}

void AdapterTurn::Give() {
    // Makes a second Give harmless, such as the destructor's after the turn was already given
    // back.
    if (!held_) return;
    ReleaseMutex(mutex_);
    held_ = false;
}

AdapterCounts::AdapterCounts(const std::string& path) {
    const KeptMapping kept = KeptMappingFor(path, sizeof(Record));
    view_ = static_cast<volatile Record*>(kept.view);
    scope_ = kept.scope;
    error_ = kept.error;
}

// The counts change under the turn only, but are read by connections that
// do not hold it: every access is atomic.
namespace {
// Exchanges 0 for 0, so the value never changes; the call serves only as an atomic read.
LONG Read(volatile LONG* value) { return InterlockedCompareExchange(value, 0, 0); }
}  // namespace

std::uint32_t AdapterCounts::Sent() const {
    // The cast keeps the bits, so a LONG of -1 reads as 4294967295 and the counts wrap as the
    // ledger expects.
    return static_cast<std::uint32_t>(view_ != nullptr ? Read(&view_->sent) : own_.sent);
}

std::uint32_t AdapterCounts::Settled() const {
    return static_cast<std::uint32_t>(view_ != nullptr ? Read(&view_->settled) : own_.settled);
}

void AdapterCounts::SetSent(std::uint32_t sent) {
    if (view_ != nullptr) {
        InterlockedExchange(&view_->sent, static_cast<LONG>(sent));
    } else {
        own_.sent = static_cast<LONG>(sent);
    }
}

void AdapterCounts::SetSettled(std::uint32_t settled) {
    if (view_ != nullptr) {
        InterlockedExchange(&view_->settled, static_cast<LONG>(settled));
    } else {
        own_.settled = static_cast<LONG>(settled);
    }
}

std::uint32_t AdapterCounts::Join() {
    // The increment returns the new number, this connection included: the first gets 1 - 1 = 0
    // others. Without a mapping no others can be seen.
    return view_ != nullptr ? static_cast<std::uint32_t>(InterlockedIncrement(&view_->connections) - 1) : 0;
}

void AdapterCounts::Leave() {
    if (view_ != nullptr) InterlockedDecrement(&view_->connections);
}

std::uint64_t SystemClock::NowMs() const { return GetTickCount64(); }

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
        // Any other error, such as a denied access, does not show that the device is gone, so it
        // counts as present.
        default: return true;
    }
}

}  // namespace mozavin::win32
