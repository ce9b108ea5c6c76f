// The session of one client: the error reply of a request that is not carried out, the dispatch of each request to
// the handlers of its kind of object, and the loop that serves the connection and the session's messages.
#include "support/dbkserver/server_state.h"

#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "platform/message_queue.h"

#include <chrono>
#include <cstdio>

namespace qz::dbk::server {
namespace {

// How long the loop waits for a request and for an event when both sides are quiet, and how often it pumps the
// session at the least while requests keep coming, and while nothing can bring an event.
constexpr Milliseconds requestWait{2};
constexpr uint32_t eventWait = 1;
constexpr Milliseconds pumpPeriod{10};
constexpr Milliseconds quietPumpPeriod{50};

// Whether the session has nothing of its own to report: no operation waits for its completion, the client knows
// of a process, and every thread of every process that it knows of stands stopped. A process without threads is
// starting or ending, and may report at any time.
bool session_is_quiet(State& state)
{
    if (!state.openDeferred.empty() || !state.started || state.ended)
        return false;
    bool anyProcess = false;
    for (const auto& proc : state.processes.entries) {
        if (!proc)
            continue;
        anyProcess = true;
        DbkRet_t ret;
        DbkThreadId_t threadIds[256];
        uint32_t threadCount = 0;
        proc->getThreadIds(threadIds, 256, &threadCount, &ret);
        if (!ret.isOk() || threadCount == 0 || threadCount > 256)
            return false;
        for (uint32_t t = 0; t < threadCount; ++t) {
            ComRef<IDbkThread> thread;
            proc->getThread(threadIds[t], thread.receive());
            DbkTState threadState = DbkTState::RUNNABLE;
            if (!thread || thread->threadState(&threadState) < 0 || threadState != DbkTState::STOPPED)
                return false;
        }
    }
    return anyProcess;
}

} // namespace

void State::error_reply(const Received& request, DbkErr code)
{
    PacketWriter writer = RPacketRepl(request.packet.header());
    for (FieldKind kind : request.packet.schema().reply) {
        switch (kind) {
        case FieldKind::status: writer.status(DbkRet_t::err(code)); break;
        case FieldKind::result: writer.result(platform::E_FAIL); break;
        case FieldKind::text: writer.text(std::nullopt); break;
        case FieldKind::registers: writer.item(ByteSpan(encode_registers(DbkRegisterBlock{}))); break;
        case FieldKind::exception_info: writer.item(ByteSpan(encode_exception_info(DbkExceptionInfo{}))); break;
        default:
            if (is_item(kind))
                writer.item(std::nullopt);
            else
                writer.word(kind == FieldKind::object_id ? 0xFFFFFFFF : 0);
        }
    }
    reply(writer.finish());
}

void State::end_session()
{
    if (ended)
        return;
    ended = true;
    // What the client left running goes with it.
    for (auto& proc : processes.entries) {
        if (!proc)
            continue;
        DbkProcId_t id = 0;
        DbkRet_t ret;
        proc->dbkProcId(&id);
        session->destroyProcess(id, &ret);
    }
    breakpoints.clear();
    inspectors.entries.clear();
    disasms.entries.clear();
    linkUnits.entries.clear();
    evaluators.entries.clear();
    contexts.entries.clear();
    threads.entries.clear();
    processes.entries.clear();
    if (started) {
        DbkRet_t ret;
        session->destruct(&ret);
    }
}

// The entries of both tables by their codes.
const std::array<const RequestEntry*, rtransCodeCount>& request_table()
{
    static const auto table = [] {
        std::array<const RequestEntry*, rtransCodeCount> byCode{};
        for (std::span<const RequestEntry> part : {session_and_process_requests(), object_requests()})
            for (const RequestEntry& entry : part)
                byCode[static_cast<size_t>(entry.code)] = &entry;
        return byCode;
    }();
    return table;
}

void State::handle(const Received& request)
{
    const RPacket& p = request.packet;
    if (p.schema().sender != Sender::client)
        return; // a call-back of ours that came back as a request: the client is broken, and gets no answer
    const RequestEntry* entry = request_table()[static_cast<size_t>(p.code())];
    if (!entry || !entry->serve(*this, request)) {
        dbkTrace("server: %s for object %u not carried out", rtrans_name(p.header().code), p.header().objectId);
        error_reply(request, DbkErr::badArgument);
    }
}

DebugServer::DebugServer(IDbkSession* session, std::unique_ptr<RPacketTransp> connection, ServeOptions options)
    : state_(std::make_unique<State>())
{
    state_->session = session;
    state_->options = options;
    state_->connection = std::move(connection);
    State* state = state_.get();
    state_->connection->set_request_handler([state](const Received& request) { state->handle(request); });
}

DebugServer::~DebugServer()
{
    state_->end_session();
}

// The kernel library keeps the thread's message queue of its own, which only its waitForNextCallback reaches, so the
// loop cannot wait for the client's requests and the session's events at once. While the client is silent the loop
// waits in the session's pump, which ends at the first call-back or after a millisecond, and looks at the socket in
// between without waiting, so that an event of a program that runs is passed on as soon as it comes, also on a
// machine whose processors are all busy. A client that asked in the last turn is waited for a little, and its
// requests are served one after the other while the session is still pumped every few milliseconds. A request that
// the session answered DEFERRED (a step, a run, a call) brings its call-backs soon, so the session is asked at once
// after it. Once every operation has completed and every thread stands stopped, the session has nothing to say until
// the client asks for something, so the loop waits for the client alone and pumps the session only now and then: a
// client's next request does not wait for a pump that cannot bring anything.
void DebugServer::serve(const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    RPacketTransp& connection = *state_->connection;
    auto lastPump = Clock::now();
    const auto startDeadline = lastPump + state_->options.startWait;
    bool eventsCame = false;
    bool quiet = false;       // as found after the last pump, and no request served since
    bool clientAsked = false; // in the last turn
    while (!stop && !connection.closed()) {
        if (!state_->started && Clock::now() > startDeadline) {
            std::fprintf(stderr, "dbkserver: connection dropped: no session started within %lld ms\n",
                         static_cast<long long>(state_->options.startWait.count()));
            connection.abandon("no session started in time");
            break;
        }
        const uint64_t served = connection.requests_served();
        // A client that asked in the last turn may ask again at once; otherwise the session is the side to look at,
        // as its pump waits for both in turn.
        Milliseconds wait = eventsCame || !clientAsked ? Milliseconds{0} : requestWait;
        if (quiet)
            wait = std::max(Milliseconds{0},
                            std::chrono::duration_cast<Milliseconds>(quietPumpPeriod - (Clock::now() - lastPump)));
        connection.serve_available(wait);
        const bool requestsCame = connection.requests_served() != served;
        clientAsked = requestsCame;
        if (requestsCame)
            quiet = false;
        else if (quiet && Clock::now() - lastPump < quietPumpPeriod)
            continue;
        if (requestsCame && !state_->eventsAwaited && Clock::now() - lastPump < pumpPeriod)
            continue;
        state_->eventsAwaited = false;
        lastPump = Clock::now();
        const uint64_t callbacks = state_->callbacksSent;
        uint32_t completed = 0;
        if (state_->started && !state_->ended)
            state_->session->waitForNextCallback(eventWait, &completed);
        eventsCame = completed != 0 || state_->callbacksSent != callbacks;
        platform::Message message;
        while (platform::peek_message(message, 0, platform::PeekMode::remove))
            platform::dispatch_message(message);
        quiet = session_is_quiet(*state_);
    }
    // A server that is told to end says nothing more to its client: the call-backs of the session's end would each
    // wait for an answer that a client which no longer reads never gives.
    if (stop)
        connection.close();
    state_->end_session();
}

} // namespace qz::dbk::server
