// What the server's parts share: its tables of objects, which give each object its id on the wire, and the state of
// one client's session with the handlers of its requests, by the kind of object that a request addresses.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/remote/rprotocol.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "support/dbkserver/debug_server.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qz::dbk::server {

using namespace remote;
using platform::ComRef;
using platform::Guid;
using platform::S_OK;

inline std::optional<std::string_view> view(const char* text)
{
    return text ? std::optional<std::string_view>(text) : std::nullopt;
}

// A zero-ended copy of a text of a request, which the kernel may keep while the call runs; null stays null.
inline const char* kept_text(Text text, std::string& storage)
{
    storage = std::string(text.value_or(""));
    return text ? storage.c_str() : nullptr;
}

// An object table: the index of an entry is the object's id on the wire. An object keeps its id while it lives.
template <class Interface>
struct Table {
    std::vector<ComRef<Interface>> entries;

    uint32_t add(Interface* object)
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].get() == object)
                return static_cast<uint32_t>(i);
        entries.emplace_back(object);
        return static_cast<uint32_t>(entries.size() - 1);
    }
    Interface* find(uint32_t id) const { return id < entries.size() ? entries[id].get() : nullptr; }
    void drop(uint32_t id)
    {
        if (id < entries.size())
            entries[id] = nullptr;
    }
    // The id of an object that the table holds; 0xFFFFFFFF for none.
    uint32_t id_of(const Interface* object) const
    {
        for (size_t i = 0; object && i < entries.size(); ++i)
            if (entries[i].get() == object)
                return static_cast<uint32_t>(i);
        return 0xFFFFFFFF;
    }
};

struct BreakpointEntry {
    ComRef<IDbkBkPt> base;
    IDbkSrcBkPt* source = nullptr;
    IDbkAddrBkPt* address = nullptr;
    IDbkOrbEvBkPt* orb = nullptr;
};

struct DebugServer::State {
    IDbkSession* session;
    std::unique_ptr<RPacketTransp> connection;
    ServeOptions options;
    uint32_t sessionProxyId = 0;
    bool started = false;
    bool ended = false;
    Table<IDbkProc> processes;
    Table<IDbkThread> threads;
    Table<IDbkTContext> contexts;
    Table<IDbkInspect> inspectors;
    std::map<uint32_t, IDbkThread*> inspectorThreads; // the thread that made each inspector, by the inspector's id
    Table<IDbkDisasm> disasms;
    Table<IDbkEvaluator> evaluators;
    Table<IDbkLinkUnit> linkUnits;
    std::vector<BreakpointEntry> breakpoints;
    uint64_t callbacksSent = 0;          // how many call-backs the session's events have brought so far
    uint32_t callbackDepth = 0;          // call-backs that wait for their answers, each inside the session's own call
    bool eventsAwaited = false;          // a reply said DEFERRED: the session's call-backs for it are due
    std::set<uint32_t> openDeferred;     // the numbers of DEFERRED replies whose completions have not been sent yet
    std::set<uint32_t> earlyCompletions; // completions sent before the reply that said DEFERRED went out

    // A call-back to the client's proxy `proxyId`: the reply, or null when the client did not answer. `objectType`
    // names a face of the proxy other than the message's own.
    template <class Request>
    AnswerTo<Request> call_back(uint32_t proxyId, const Request& request, std::optional<RObj> objectType = std::nullopt)
    {
        if (connection->closed())
            return std::nullopt;
        auto bytes = encode_request(request, proxyId, connection->next_sequence(), objectType);
        return bytes ? answer_of<Request>(call(*bytes)) : std::nullopt;
    }
    // Sends a call-back made with the connection's next sequence number and waits for its answer.
    std::unique_ptr<Received> call(const Bytes& request)
    {
        ++callbacksSent;
        ++callbackDepth;
        auto reply = connection->sendRqstAndWait(request);
        --callbackDepth;
        return reply;
    }
    // The client's answer word and result, with defaults for a call-back that went unanswered.
    template <class Answered>
    HResult answer_word(const std::optional<Answered>& reply, uint32_t* out, uint32_t fallback)
    {
        if (out)
            *out = reply ? reply->value : fallback;
        return reply ? reply->result : S_OK;
    }

    void handle(const Received& request);
    void reply(const std::optional<Bytes>& bytes)
    {
        if (!bytes)
            return;
        connection->send_reply(*bytes);
        Decoded sent = decode_packet(*bytes);
        std::optional<DbkRet_t> status = sent.packet ? sent.packet->first_status() : std::nullopt;
        if (status && status->isDeferred()) {
            eventsAwaited = true;
            if (earlyCompletions.erase(status->deferredNumber()) == 0)
                openDeferred.insert(status->deferredNumber());
        }
    }
    void error_reply(const Received& request, DbkErr code);
    void end_session();

    // A thread that a call-back names may belong to a process that the client has not asked for; the thread points at
    // its process without holding it, so the server holds the process while it holds the thread.
    uint32_t thread_id(IDbkThread* thread)
    {
        if (!thread)
            return 0xFFFFFFFF;
        ComRef<IDbkProc> proc;
        thread->ourProc(proc.receive());
        if (proc)
            processes.add(proc.get());
        return threads.add(thread);
    }
};

using State = DebugServer::State;

// ---- the table of requests ----------------------------------------------------------------------------------------
//
// Each request that the server carries out has one entry: its code and the function that reads it from its
// declaration, finds the object that it addresses, carries it out and replies. The function says false when the
// object is not there or the request is not sound for it; the request then gets the error reply.

struct RequestEntry {
    RTrans code;
    bool (*serve)(State& s, const Received& request);
};

// The object that a request addresses, by the type of object that its message names.
template <RObj object>
struct TargetOf;
template <>
struct TargetOf<RObj::SESSION> {
    using Type = IDbkSession;
    static IDbkSession* find(State& s, uint32_t) { return s.session; }
};
template <class Interface, Table<Interface> State::*table>
struct TableTarget {
    using Type = Interface;
    static Interface* find(State& s, uint32_t id) { return (s.*table).find(id); }
};
template <>
struct TargetOf<RObj::PROC> : TableTarget<IDbkProc, &State::processes> {
};
template <>
struct TargetOf<RObj::THREAD> : TableTarget<IDbkThread, &State::threads> {
};
template <>
struct TargetOf<RObj::TCONTEXT> : TableTarget<IDbkTContext, &State::contexts> {
};
template <>
struct TargetOf<RObj::INSPECT> : TableTarget<IDbkInspect, &State::inspectors> {
};
template <>
struct TargetOf<RObj::DISASM> : TableTarget<IDbkDisasm, &State::disasms> {
};
template <>
struct TargetOf<RObj::EVALUATOR> : TableTarget<IDbkEvaluator, &State::evaluators> {
};
template <>
struct TargetOf<RObj::LINKUNIT> : TableTarget<IDbkLinkUnit, &State::linkUnits> {
};
struct BreakpointTarget {
    using Type = BreakpointEntry;
    static BreakpointEntry* find(State& s, uint32_t id)
    {
        return id < s.breakpoints.size() && s.breakpoints[id].base ? &s.breakpoints[id] : nullptr;
    }
};
template <>
struct TargetOf<RObj::SRCBKPT> : BreakpointTarget {
};
template <>
struct TargetOf<RObj::ADDRBKPT> : BreakpointTarget {
};
template <>
struct TargetOf<RObj::ORBEVBKPT> : BreakpointTarget {
};

// Room for what a reply points at (a text, bytes, an array of words), which lives until the reply is written. Each
// request has its own: the kernel may call back while it fills it, and the server serves requests meanwhile.
struct Scratch {
    std::string textBuffer;
    std::vector<uint32_t> wordBuffer;
    Bytes bytes;

    // A zeroed text buffer of `size` bytes for the kernel, with room for its terminator.
    char* text_buffer(uint32_t size)
    {
        textBuffer.assign(size + 1, '\0');
        return textBuffer.data();
    }
    uint32_t capacity() const { return static_cast<uint32_t>(textBuffer.size() - 1); }
    // What the kernel wrote, up to its terminator.
    std::string_view text() const { return std::string_view(textBuffer.c_str()); }
    uint32_t* words(uint32_t count)
    {
        wordBuffer.assign(count, 0);
        return wordBuffer.data();
    }
    // The first `count` words as they travel, in this host's order, which is the wire's.
    ByteSpan first_words(uint32_t count) const
    {
        return ByteSpan(reinterpret_cast<const uint8_t*>(wordBuffer.data()), size_t{count} * 4);
    }
};

// `handler(s, target, request)` answers the reply, or null when the request cannot be carried out; a handler whose
// reply points at storage of its own takes a Scratch as well.
template <class Request, auto handler>
bool serve(State& s, const Received& received)
{
    auto request = decode_request<Request>(received.packet);
    if (!request)
        return false;
    using Target = TargetOf<Request::object>;
    typename Target::Type* target = Target::find(s, received.packet.header().objectId);
    if (!target)
        return false;
    Scratch scratch;
    std::optional<typename Request::Reply> reply;
    if constexpr (std::is_invocable_v<decltype(handler), State&, typename Target::Type&, const Request&, Scratch&>)
        reply = handler(s, *target, *request, scratch);
    else
        reply = handler(s, *target, *request);
    if (!reply)
        return false;
    s.reply(encode_reply<Request>(*reply, received.packet.header()));
    return true;
}

template <class Request, auto handler>
constexpr RequestEntry on{Request::code, &serve<Request, handler>};

// The entries for the session and its processes, and for what a process holds.
std::span<const RequestEntry> session_and_process_requests();
std::span<const RequestEntry> object_requests();

// The handlers of the operations of one shape.
template <auto operation>
constexpr auto word_of = [](State&, auto& target, const auto&) {
    uint32_t value = 0;
    HResult result = (target.*operation)(&value);
    return std::optional(WordReply{.value = value, .result = result});
};
template <auto operation>
constexpr auto text_of = [](State&, auto& target, const auto&) {
    const char* text = nullptr;
    HResult result = (target.*operation)(&text);
    return std::optional(TextReply{.text = view(text), .result = result});
};
template <auto operation>
constexpr auto status_of = [](State&, auto& target, const auto&) {
    DbkRet_t ret;
    HResult result = (target.*operation)(&ret);
    return std::optional(StatusReply{.ret = ret, .result = result});
};
template <auto operation>
constexpr auto word_status_of = [](State&, auto& target, const auto& request) {
    DbkRet_t ret;
    HResult result = (target.*operation)(request.value, &ret);
    return std::optional(StatusReply{.ret = ret, .result = result});
};

} // namespace qz::dbk::server
