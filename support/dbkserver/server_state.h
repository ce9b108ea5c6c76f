// What the server's parts share: its tables of objects, which give each object its id on the wire, and the state of
// one client's session with the handlers of its requests, by the kind of object that a request addresses.
#pragma once

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rmessages.h"
#include "debugger/win32src/trace/dbktrace.h"
#include "support/dbkserver/debug_server.h"

#include <functional>
#include <map>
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

// The unknown of the server's call-back objects, which the local session holds by reference.
#define QZ_SERVER_COM(Face, iid)                                                                                       \
    HResult QueryInterface(const Guid& wanted, void** out) override                                                    \
    {                                                                                                                  \
        if (wanted == platform::IID_IUnknown || wanted == iid)                                                         \
            return platform::answer_interface(static_cast<Face*>(this), out);                                          \
        if (out)                                                                                                       \
            *out = nullptr;                                                                                            \
        return platform::E_NOINTERFACE;                                                                                \
    }                                                                                                                  \
    uint32_t AddRef() override                                                                                         \
    {                                                                                                                  \
        return add_reference();                                                                                        \
    }                                                                                                                  \
    uint32_t Release() override                                                                                        \
    {                                                                                                                  \
        return release_reference();                                                                                    \
    }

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
    uint64_t callbacksSent = 0; // how many call-backs the session's events have brought so far
    uint32_t callbackDepth = 0; // call-backs that wait for their answers, each inside the session's own call
    bool eventsAwaited = false; // a reply said DEFERRED: the session's call-backs for it are due

    // A call-back to the client's proxy `proxyId`: the reply, or null when the client did not answer.
    std::unique_ptr<Received> call_back(RTrans code, uint32_t proxyId, const std::function<void(PacketWriter&)>& fill)
    {
        if (connection->closed())
            return nullptr;
        RPacketRqst writer(code, proxyId, connection->next_sequence());
        if (fill)
            fill(writer);
        auto bytes = writer.finish();
        return bytes ? call(*bytes) : nullptr;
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
    HResult answer_word(std::unique_ptr<Received> reply, uint32_t* out, uint32_t fallback)
    {
        if (out)
            *out = reply ? reply->packet.word(0) : fallback;
        return reply ? reply->packet.result() : S_OK;
    }

    void handle(const Received& request);
    void reply(const std::optional<Bytes>& bytes)
    {
        if (!bytes)
            return;
        connection->send_reply(*bytes);
        Decoded sent = decode_packet(*bytes);
        std::optional<DbkRet_t> status = sent.packet ? sent.packet->first_status() : std::nullopt;
        if (status && status->isDeferred())
            eventsAwaited = true;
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

// Each carries out one request of its kind of object; false when the object or the operation is not there.
bool handle_session(State& s, const Received& r);
bool handle_proc(State& s, const Received& r);
bool handle_thread(State& s, const Received& r);
bool handle_inspector(State& s, const Received& r);
bool handle_evaluator(State& s, const Received& r);
bool handle_link_unit(State& s, const Received& r);
bool handle_disasm(State& s, const Received& r);
bool handle_context(State& s, const Received& r);
bool handle_breakpoint(State& s, const Received& r);

} // namespace qz::dbk::server
