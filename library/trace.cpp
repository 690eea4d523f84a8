// SPDX-License-Identifier: MIT
#include "library/trace.h"

#include <cstdarg>

namespace mozavin {

namespace {

// Writes trace lines to standard error or to a file opened for appending. Follow chooses the
// target; until it has, Exchange and Step return at once because file_ is null. Each finished line
// is flushed, so it survives a later crash of the host.
constexpr const char* Prefix = "MOZAVIN_I2C_USB: ";

void PrintBytes(std::FILE* file, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) std::fprintf(file, " %02X", bytes[i]);
}

}  // namespace

Trace::~Trace() { Close(); }

void Trace::Close() {
    // stderr belongs to the process, so only a file opened by Follow is closed.
    if (ownsFile_) std::fclose(file_);
    file_ = nullptr;
    ownsFile_ = false;
    setting_.clear();
}

void Trace::Follow(const std::optional<std::string>& setting) {
    // The second test tells an absent setting from an empty one. It also fails after an fopen that
    // failed, so the same path is tried again at the next call.
    if (setting.value_or("") == setting_ && (file_ != nullptr) == setting.has_value()) return;
    Close();
    if (!setting) return;
    setting_ = *setting;
    if (*setting == "1") {
        file_ = stderr;
        return;
    }
    file_ = std::fopen(setting->c_str(), "a");
    ownsFile_ = file_ != nullptr;
    // A trace that cannot be written is not worth failing a transfer for.
    if (file_ == nullptr) std::fprintf(stderr, "%scannot append the trace to %s\n", Prefix, setting->c_str());
}

void Trace::Exchange(const std::uint8_t* sent, std::size_t sentCount, const std::uint8_t* received,
                     std::size_t receivedCount, double milliseconds, const char* failure) {
    if (file_ == nullptr) return;
    std::fprintf(file_, "%sexchange sent", Prefix);
    PrintBytes(file_, sent, sentCount);
    if (failure != nullptr) {
        std::fprintf(file_, " | %s", failure);
    } else {
        std::fprintf(file_, " | received");
        PrintBytes(file_, received, receivedCount);
    }
    std::fprintf(file_, " | %.3f ms\n", milliseconds);
    std::fflush(file_);
}

void Trace::Step(const char* format, ...) {
    if (file_ == nullptr) return;
    std::fputs(Prefix, file_);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(file_, format, arguments);
    va_end(arguments);
    std::fputc('\n', file_);
    std::fflush(file_);
}

}  // namespace mozavin
