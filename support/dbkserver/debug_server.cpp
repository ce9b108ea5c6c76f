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
// session at the least while requests keep coming.
constexpr Milliseconds requestWait{2};
constexpr uint32_t eventWait = 1;
constexpr Milliseconds pumpPeriod{10};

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

void State::handle(const Received& request)
{
    const RPacket& p = request.packet;
    if (p.schema().sender != Sender::client)
        return; // a call-back of ours that came back as a request: the client is broken, and gets no answer
    bool handled = false;
    switch (static_cast<RObj>(p.header().objectType)) {
    case RObj::SESSION: handled = handle_session(*this, request); break;
    case RObj::PROC: handled = handle_proc(*this, request); break;
    case RObj::THREAD: handled = handle_thread(*this, request); break;
    case RObj::TCONTEXT: handled = handle_context(*this, request); break;
    case RObj::INSPECT: handled = handle_inspector(*this, request); break;
    case RObj::DISASM: handled = handle_disasm(*this, request); break;
    case RObj::EVALUATOR: handled = handle_evaluator(*this, request); break;
    case RObj::LINKUNIT: handled = handle_link_unit(*this, request); break;
    case RObj::SRCBKPT:
    case RObj::ADDRBKPT:
    case RObj::ORBEVBKPT: handled = handle_breakpoint(*this, request); break;
    default: break;
    }
    if (!handled) {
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
// loop cannot wait for the client's requests and the session's events at once: it waits for one while the other has
// been quiet, and looks at the other in between. Each side that had work in its last turn is asked again without
// waiting: a client that sends request after request is served at once, and a program whose events come one after
// the other is not held up by a wait for the client, while the session is still pumped every few milliseconds. A
// request that the session answered DEFERRED (a step, a run, a call) brings its call-backs soon, so the session is
// asked at once after it.
void DebugServer::serve(const std::atomic<bool>& stop)
{
    using Clock = std::chrono::steady_clock;
    RPacketTransp& connection = *state_->connection;
    auto lastPump = Clock::now();
    const auto startDeadline = lastPump + state_->options.startWait;
    bool eventsCame = false;
    while (!stop && !connection.closed()) {
        if (!state_->started && Clock::now() > startDeadline) {
            std::fprintf(stderr, "dbkserver: connection dropped: no session started within %lld ms\n",
                         static_cast<long long>(state_->options.startWait.count()));
            connection.abandon("no session started in time");
            break;
        }
        const uint64_t served = connection.requests_served();
        connection.serve_available(eventsCame ? Milliseconds{0} : requestWait);
        const bool requestsCame = connection.requests_served() != served;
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
    }
    // A server that is told to end says nothing more to its client: the call-backs of the session's end would each
    // wait for an answer that a client which no longer reads never gives.
    if (stop)
        connection.close();
    state_->end_session();
}

} // namespace qz::dbk::server
