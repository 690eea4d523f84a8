#include "sim/windows/pipe_adapter.h"

namespace mozavin::sim {

namespace {

// Room for any message: reports are at most a few hundred bytes.
constexpr DWORD MessageRoom = 4096;

void PutWord(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

PipeAdapter::PipeAdapter(const std::string& name, DeviceIdentity identity)
    : path_("\\\\.\\pipe\\" + name),
      identity_(identity),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      model_(identity.inputReportLength) {
    AttachStandardChips(model_);
    // The first instance exists before the constructor returns, so the path
    // can be opened at once.
    const HANDLE first = CreateNamedPipeA(
        path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
        identity_.opensAllowed > 0 ? identity_.opensAllowed : PIPE_UNLIMITED_INSTANCES, MessageRoom, MessageRoom, 0,
        nullptr);
    if (first != INVALID_HANDLE_VALUE) listener_ = std::thread([this, first] { Listen(first); });
}

PipeAdapter::~PipeAdapter() {
    Unplug();
    CloseHandle(stop_);
}

void PipeAdapter::Unplug() {
    SetEvent(stop_);
    if (listener_.joinable()) listener_.join();
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    const std::lock_guard lock(mutex_);
    for (const HANDLE pipe : spent_) CloseHandle(pipe);
    spent_.clear();
}

bool PipeAdapter::WaitIo(HANDLE pipe, OVERLAPPED& io, DWORD& bytes) {
    const HANDLE events[] = {io.hEvent, stop_};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &io);
        GetOverlappedResult(pipe, &io, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &io, &bytes, FALSE) != FALSE;
}

void PipeAdapter::Listen(HANDLE pipe) {
    for (;;) {
        OVERLAPPED io{};
        io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        bool connected = ConnectNamedPipe(pipe, &io) != FALSE;
        if (!connected) {
            const DWORD error = GetLastError();
            connected = error == ERROR_PIPE_CONNECTED || (error == ERROR_IO_PENDING && WaitIo(pipe, io, bytes));
        }
        CloseHandle(io.hEvent);
        if (!connected) {
            CloseHandle(pipe);
            return;
        }
        int made = 0;
        {
            const std::lock_guard lock(mutex_);
            made = ++connectionsMade_;
            ++openConnections_;
            connections_.emplace_back([this, pipe] { Serve(pipe); });
        }
        changed_.notify_all();
        if (identity_.opensAllowed > 0 && made >= identity_.opensAllowed) {
            WaitForSingleObject(stop_, INFINITE);
            return;
        }
        pipe = CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                identity_.opensAllowed > 0 ? identity_.opensAllowed : PIPE_UNLIMITED_INSTANCES,
                                MessageRoom, MessageRoom, 0, nullptr);
        if (pipe == INVALID_HANDLE_VALUE) return;
    }
}

void PipeAdapter::Serve(HANDLE pipe) {
    std::vector<std::uint8_t> message(MessageRoom);
    OVERLAPPED io{};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (;;) {
        DWORD length = 0;
        ResetEvent(io.hEvent);
        bool received = ReadFile(pipe, message.data(), MessageRoom, &length, &io) != FALSE;
        if (!received && GetLastError() == ERROR_IO_PENDING) received = WaitIo(pipe, io, length);
        if (!received) break;  // the client closed its handle, or the adapter was unplugged

        const std::vector<std::uint8_t> answer = Answer(message.data(), length);
        DWORD written = 0;
        ResetEvent(io.hEvent);
        bool sent = WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, &io) != FALSE;
        if (!sent && GetLastError() == ERROR_IO_PENDING) sent = WaitIo(pipe, io, written);
        if (!sent) break;
    }
    CloseHandle(io.hEvent);
    DisconnectNamedPipe(pipe);
    {
        const std::lock_guard lock(mutex_);
        --openConnections_;
        // A pipe of limited opens stays in place, disconnected, so that every
        // later open finds it busy.
        if (identity_.opensAllowed > 0) {
            spent_.push_back(pipe);
        } else {
            CloseHandle(pipe);
        }
    }
    changed_.notify_all();
}

std::vector<std::uint8_t> PipeAdapter::Answer(const std::uint8_t* message, std::size_t length) {
    const std::lock_guard lock(mutex_);
    if (length == 1 && message[0] == RequestAttributes) {
        if (!identity_.attributesReadable) return {0};
        std::vector<std::uint8_t> answer{1};
        PutWord(answer, identity_.vendorId);
        PutWord(answer, identity_.productId);
        PutWord(answer, identity_.version);
        return answer;
    }
    if (length == 1 && message[0] == RequestCapabilities) {
        std::vector<std::uint8_t> answer{1};
        PutWord(answer, identity_.inputReportLength);
        PutWord(answer, identity_.outputReportLength);
        return answer;
    }
    outputReports_.emplace_back(message, message + length);
    if (length != identity_.outputReportLength) {
        problems_.push_back("output report of " + std::to_string(length) + " bytes, expected " +
                            std::to_string(identity_.outputReportLength));
    }
    if (length > 0 && message[0] != 0) problems_.push_back("output report with id " + std::to_string(message[0]));
    return model_.Answer(message, length);
}

std::vector<Piece> PipeAdapter::Pieces() const {
    const std::lock_guard lock(mutex_);
    return model_.Pieces();
}

void PipeAdapter::ClearPieces() {
    const std::lock_guard lock(mutex_);
    model_.ClearPieces();
}

std::vector<std::vector<std::uint8_t>> PipeAdapter::OutputReports() const {
    const std::lock_guard lock(mutex_);
    return outputReports_;
}

std::vector<std::string> PipeAdapter::Problems() const {
    const std::lock_guard lock(mutex_);
    return problems_;
}

int PipeAdapter::ConnectionsMade() const {
    const std::lock_guard lock(mutex_);
    return connectionsMade_;
}

bool PipeAdapter::WaitForOpenConnections(int count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return openConnections_ == count; });
}

}  // namespace mozavin::sim
