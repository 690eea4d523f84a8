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

// An instance of the pipe waiting for a client, its connect pending.
struct Listening {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED io{};
    bool connectedAtOnce = false;
};

// A client may open the path, close it and open it again before this
// program's listener has woken to put a new instance in place of the one
// taken: two instances listen at a time, so that the second open finds one.
constexpr int ListeningInstances = 2;

bool StartListening(Listening& slot, HANDLE pipe) {
    slot.pipe = pipe;
    slot.io = OVERLAPPED{};
    slot.io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    slot.connectedAtOnce = false;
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

void StopListening(Listening& slot) {
    if (slot.pipe == INVALID_HANDLE_VALUE) return;
    DWORD bytes = 0;
    CancelIoEx(slot.pipe, &slot.io);
    GetOverlappedResult(slot.pipe, &slot.io, &bytes, TRUE);
    CloseHandle(slot.io.hEvent);
    CloseHandle(slot.pipe);
    slot.pipe = INVALID_HANDLE_VALUE;
}

}  // namespace

void PipeAdapter::Listen(HANDLE first) {
    Listening slots[ListeningInstances];
    int instances = 0;
    const auto refill = [&](Listening& slot, HANDLE pipe) {
        // A pipe of limited opens gets no more instances than it allows.
        if (identity_.opensAllowed > 0 && instances >= identity_.opensAllowed) return;
        if (pipe == INVALID_HANDLE_VALUE) pipe = NewInstance();
        if (pipe != INVALID_HANDLE_VALUE && StartListening(slot, pipe)) ++instances;
    };
    refill(slots[0], first);
    for (int i = 1; i < ListeningInstances; ++i) refill(slots[i], INVALID_HANDLE_VALUE);

    for (;;) {
        HANDLE events[ListeningInstances + 1];
        Listening* waiting[ListeningInstances];
        DWORD count = 0;
        for (Listening& slot : slots) {
            if (slot.pipe == INVALID_HANDLE_VALUE) continue;
            waiting[count] = &slot;
            events[count++] = slot.io.hEvent;
        }
        events[count] = stopListening_;
        const DWORD woken = WaitForMultipleObjects(count + 1, events, FALSE, INFINITE);
        if (woken >= WAIT_OBJECT_0 + count) break;  // unplugged

        Listening& slot = *waiting[woken - WAIT_OBJECT_0];
        DWORD bytes = 0;
        const bool connected = slot.connectedAtOnce || GetOverlappedResult(slot.pipe, &slot.io, &bytes, FALSE);
        const HANDLE pipe = slot.pipe;
        CloseHandle(slot.io.hEvent);
        slot.pipe = INVALID_HANDLE_VALUE;
        if (!connected) {
            CloseHandle(pipe);
        } else {
            {
                const std::lock_guard lock(mutex_);
                ++connectionsMade_;
                ++openConnections_;
                clients_.push_back(pipe);
                connections_.emplace_back([this, pipe] { Serve(pipe); });
            }
            changed_.notify_all();
        }
        refill(slot, INVALID_HANDLE_VALUE);
    }
    for (Listening& slot : slots) StopListening(slot);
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

        const std::lock_guard lock(mutex_);
        if (length == 1 && IsRequest(message[0])) {
            Send(pipe, RequestAnswer(message[0]));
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
