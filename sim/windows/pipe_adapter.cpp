// SPDX-License-Identifier: MIT
#include "sim/windows/pipe_adapter.h"

#include <algorithm>

namespace mozavin::sim {

namespace {

// Room for any message: reports are at most a few hundred bytes.
constexpr DWORD MessageRoom = 4096;
// A client whose pipe is full for this long loses the message.
constexpr DWORD UnreadWaitMs = 200;

bool IsRequest(std::uint8_t first) {
    return first == RequestAttributes || first == RequestCapabilities || first == RequestSerialNumber;
}

// One message to one client; dropped when it cannot be written.
void Send(HANDLE pipe, const std::vector<std::uint8_t>& message) {
    OVERLAPPED io{};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), nullptr, &io) &&
        GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(io.hEvent, UnreadWaitMs) != WAIT_OBJECT_0) CancelIoEx(pipe, &io);
        DWORD written = 0;
        GetOverlappedResult(pipe, &io, &written, TRUE);
    }
    CloseHandle(io.hEvent);
}

// The answer to a request, over the pipe that its asker made for it. The
// pipe is handed back open: closed at once, it could end before the asker
// has even begun to wait for the answer.
HANDLE Reply(const std::string& answerPath, const std::vector<std::uint8_t>& answer) {
    const HANDLE pipe =
        CreateFileA(answerPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) Send(pipe, answer);
    return pipe;
}

void CloseReply(HANDLE& pipe) {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
}

void PutWord(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

}  // namespace

PipeAdapter::PipeAdapter(const std::string& name, DeviceIdentity identity)
    : path_("\\\\.\\pipe\\" + name),
      identity_(identity),
      stopListening_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      model_(identity.inputReportLength) {
    AttachStandardChips(model_);
    // The first instance exists before the constructor returns, so the path
    // can be opened at once.
    const HANDLE first = NewInstance();
    if (first != INVALID_HANDLE_VALUE) listener_ = std::thread([this, first] { Listen(first); });
}

PipeAdapter::~PipeAdapter() {
    Unplug();
    CloseHandle(stop_);
    CloseHandle(stopListening_);
}

void PipeAdapter::Unplug() {
    // No path to open first, then no connections: a client whose handle
    // fails finds the path gone.
    SetEvent(stopListening_);
    if (listener_.joinable()) listener_.join();
    SetEvent(stop_);
    std::vector<std::thread> connections;
    {
        const std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (std::thread& connection : connections) connection.join();
    std::vector<std::thread> lateAnswers;
    {
        const std::lock_guard lock(mutex_);
        lateAnswers.swap(lateAnswers_);
    }
    for (std::thread& answer : lateAnswers) answer.join();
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

HANDLE PipeAdapter::NewInstance() {
    return CreateNamedPipeA(path_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            identity_.opensAllowed > 0 ? identity_.opensAllowed : PIPE_UNLIMITED_INSTANCES,
                            MessageRoom, MessageRoom, 0, nullptr);
}

namespace {

bool StartListening(PipeListening& slot, HANDLE pipe) {
    slot.pipe = pipe;
    slot.io = OVERLAPPED{};
    slot.io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slot.connectedAtOnce = false;
    slot.admitted = false;
    if (ConnectNamedPipe(pipe, &slot.io) == FALSE) {
        const DWORD error = GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
            slot.connectedAtOnce = true;
            SetEvent(slot.io.hEvent);
        } else if (error != ERROR_IO_PENDING) {
            CloseHandle(slot.io.hEvent);
            CloseHandle(pipe);
            slot.pipe = INVALID_HANDLE_VALUE;
            return false;
        }
    }
    return true;
}

// An admitted instance is its client's, closed as that connection ends.
void StopListening(PipeListening& slot) {
    if (slot.pipe == INVALID_HANDLE_VALUE) return;
    if (!slot.admitted) {
        DWORD bytes = 0;
        CancelIoEx(slot.pipe, &slot.io);
        GetOverlappedResult(slot.pipe, &slot.io, &bytes, TRUE);
        CloseHandle(slot.pipe);
    }
    CloseHandle(slot.io.hEvent);
    slot.pipe = INVALID_HANDLE_VALUE;
}

bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

}  // namespace

// A HID handle is given every report from the moment its open returns, so a
// client counts from the moment its connect completed, whether the listener
// or a delivery notices it first.
void PipeAdapter::AdmitConnected() {
    for (PipeListening& slot : listening_) {
        if (slot.pipe == INVALID_HANDLE_VALUE || slot.admitted || !Signalled(slot.io.hEvent)) continue;
        DWORD bytes = 0;
        if (!slot.connectedAtOnce && !GetOverlappedResult(slot.pipe, &slot.io, &bytes, FALSE)) continue;
        slot.admitted = true;
        ++connectionsMade_;
        ++openConnections_;
        clients_.push_back(slot.pipe);
        connections_.emplace_back([this, pipe = slot.pipe] { Serve(pipe); });
        changed_.notify_all();
    }
}

void PipeAdapter::Listen(HANDLE first) {
    int instances = 0;
    // Called with mutex_ held.
    const auto refill = [&](PipeListening& slot, HANDLE pipe) {
        // A pipe of limited opens gets no more instances than it allows.
        if (identity_.opensAllowed > 0 && instances >= identity_.opensAllowed) return;
        if (pipe == INVALID_HANDLE_VALUE) pipe = NewInstance();
        if (pipe != INVALID_HANDLE_VALUE && StartListening(slot, pipe)) ++instances;
    };
    {
        const std::lock_guard lock(mutex_);
        refill(listening_[0], first);
        for (std::size_t i = 1; i < ListeningInstances; ++i) refill(listening_[i], INVALID_HANDLE_VALUE);
    }

    for (;;) {
        HANDLE events[ListeningInstances + 1];
        DWORD count = 0;
        {
            const std::lock_guard lock(mutex_);
            for (const PipeListening& slot : listening_) {
                if (slot.pipe != INVALID_HANDLE_VALUE) events[count++] = slot.io.hEvent;
            }
        }
        events[count] = stopListening_;
        const DWORD woken = WaitForMultipleObjects(count + 1, events, FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + count) break;  // unplugged

        const std::lock_guard lock(mutex_);
        AdmitConnected();
        for (PipeListening& slot : listening_) {
            if (slot.pipe == INVALID_HANDLE_VALUE || !Signalled(slot.io.hEvent)) continue;
            if (!slot.admitted) CloseHandle(slot.pipe);  // its connect failed
            CloseHandle(slot.io.hEvent);
            slot.pipe = INVALID_HANDLE_VALUE;
            refill(slot, INVALID_HANDLE_VALUE);
        }
    }
    const std::lock_guard lock(mutex_);
    for (PipeListening& slot : listening_) StopListening(slot);
}

void PipeAdapter::Serve(HANDLE pipe) {
    std::vector<std::uint8_t> message(MessageRoom);
    OVERLAPPED io{};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE lastReply = INVALID_HANDLE_VALUE;
    for (;;) {
        DWORD length = 0;
        ResetEvent(io.hEvent);
        bool received = ReadFile(pipe, message.data(), MessageRoom, &length, &io) != FALSE;
        if (!received && GetLastError() == ERROR_IO_PENDING) received = WaitIo(pipe, io, length);
        if (!received) break;  // the client closed its handle, or the adapter was unplugged

        const std::lock_guard lock(mutex_);
        if (length > 1 && IsRequest(message[0])) {
            // The client asks again only once it has had the last answer.
            CloseReply(lastReply);
            lastReply = Reply(std::string(message.begin() + 1, message.begin() + length), RequestAnswer(message[0]));
            continue;
        }
        std::vector<std::uint8_t> answer = Answer(message.data(), length);
        if (silent_) continue;
        if (!delays_.empty()) {
            const DWORD delay = static_cast<DWORD>(delays_.back().count());
            delays_.pop_back();
            lateAnswers_.emplace_back([this, answer = std::move(answer), pipe, delay] {
                if (WaitForSingleObject(stop_, delay) != WAIT_TIMEOUT) return;
                const std::lock_guard late(mutex_);
                Deliver(answer, pipe);
            });
            continue;
        }
        Deliver(answer, pipe);
    }
    CloseHandle(io.hEvent);
    CloseReply(lastReply);
    const bool unplugged = WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0;
    {
        const std::lock_guard lock(mutex_);
        std::erase(clients_, pipe);
    }
    // Unplugged, the pipe is gone as the client's handle fails, so that the
    // client finds its path no longer there.
    if (!unplugged) DisconnectNamedPipe(pipe);
    {
        const std::lock_guard lock(mutex_);
        --openConnections_;
        // A pipe of limited opens stays in place, disconnected, so that every
        // later open finds it busy.
        if (identity_.opensAllowed > 0 && !unplugged) {
            spent_.push_back(pipe);
        } else {
            CloseHandle(pipe);
        }
    }
    changed_.notify_all();
}

std::vector<std::uint8_t> PipeAdapter::RequestAnswer(std::uint8_t request) const {
    std::vector<std::uint8_t> answer{request, 1};
    switch (request) {
        case RequestAttributes:
            if (!identity_.attributesReadable) return {request, 0};
            PutWord(answer, identity_.vendorId);
            PutWord(answer, identity_.productId);
            PutWord(answer, identity_.version);
            break;
        case RequestCapabilities:
            PutWord(answer, identity_.inputReportLength);
            PutWord(answer, identity_.outputReportLength);
            break;
        default:
            if (identity_.serialNumber.empty()) return {request, 0};
            for (const wchar_t c : identity_.serialNumber) PutWord(answer, static_cast<std::uint16_t>(c));
            break;
    }
    return answer;
}

void PipeAdapter::Deliver(const std::vector<std::uint8_t>& report, HANDLE asker) {
    AdmitConnected();
    const bool askerConnected = std::find(clients_.begin(), clients_.end(), asker) != clients_.end();
    const bool inTurn = deliveryGap_.count() > 0;
    if (askerConnected && inTurn) Send(asker, report);
    for (const HANDLE client : clients_) {
        if (client == asker) continue;
        if (inTurn) Sleep(static_cast<DWORD>(deliveryGap_.count()));
        Send(client, report);
    }
    if (askerConnected && !inTurn) Send(asker, report);
}

void PipeAdapter::SetSilent(bool silent) {
    const std::lock_guard lock(mutex_);
    silent_ = silent;
}

void PipeAdapter::SetDeliveryGap(std::chrono::milliseconds gap) {
    const std::lock_guard lock(mutex_);
    deliveryGap_ = gap;
}

void PipeAdapter::DelayAnswers(std::vector<std::chrono::milliseconds> delays) {
    const std::lock_guard lock(mutex_);
    delays_.assign(delays.rbegin(), delays.rend());
}

void PipeAdapter::SendInputReport(const std::vector<std::uint8_t>& report) {
    const std::lock_guard lock(mutex_);
    Deliver(report, nullptr);
}

// Called with mutex_ held.
std::vector<std::uint8_t> PipeAdapter::Answer(const std::uint8_t* message, std::size_t length) {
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
