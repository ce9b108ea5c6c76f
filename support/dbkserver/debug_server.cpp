// The server's tables of objects, its call-back objects that speak to the client, and one handler for each request.
#include "support/dbkserver/debug_server.h"

#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/remote/rmessages.h"
#include "platform/message_queue.h"

#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace qz::dbk::server {

using namespace remote;
using platform::ComRef;
using platform::Guid;
using platform::S_OK;

namespace {

std::optional<std::string_view> view(const char* text)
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

} // namespace

struct BreakpointEntry {
    ComRef<IDbkBkPt> base;
    IDbkSrcBkPt* source = nullptr;
    IDbkAddrBkPt* address = nullptr;
};

struct DebugServer::State {
    IDbkSession* session;
    std::unique_ptr<Connection> connection;
    uint32_t sessionProxyId = 0;
    bool started = false;
    bool ended = false;
    Table<IDbkProc> processes;
    Table<IDbkThread> threads;
    Table<IDbkTContext> contexts;
    Table<IDbkInspect> inspectors;
    Table<IDbkDisasm> disasms;
    Table<IDbkEvaluator> evaluators;
    Table<IDbkLinkUnit> linkUnits;
    std::vector<BreakpointEntry> breakpoints;

    // A call-back to the client's proxy `proxyId`: the reply, or null when the client did not answer.
    std::unique_ptr<Received> call_back(RTrans code, uint32_t proxyId, const std::function<void(PacketWriter&)>& fill)
    {
        if (connection->closed())
            return nullptr;
        PacketWriter writer(code, Direction::request, proxyId, connection->next_sequence());
        if (fill)
            fill(writer);
        auto bytes = writer.finish();
        if (!bytes)
            return nullptr;
        return connection->call(*bytes);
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
        if (bytes)
            connection->send_reply(*bytes);
    }
    void error_reply(const Received& request, DbkErr code);
    void end_session();

    uint32_t thread_id(IDbkThread* thread) { return thread ? threads.add(thread) : 0xFFFFFFFF; }
};

namespace {

using State = DebugServer::State;

class SessionOps final : public IDbkSessionClntOps, public platform::ReferenceCounted {
public:
    explicit SessionOps(State& state) : state_(state) {}
    QZ_SERVER_COM(IDbkSessionClntOps, IID_IDbkSessionClntOps)

    HResult apiComplete(const DbkErrInfo* info) override
    {
        if (!info || state_.connection->closed())
            return S_OK;
        auto bytes =
            encode_api_complete(state_.sessionProxyId, state_.connection->next_sequence(), wire_err_info(*info, 0));
        if (bytes)
            state_.connection->call(*bytes);
        return S_OK;
    }
    HResult getDbEval32(DbkEval, DbEval32ClntOps*, IDbEval32** evaluator) override
    {
        if (evaluator)
            *evaluator = nullptr;
        return S_OK;
    }
    HResult evalDllHInst(DbkEval, void** module) override
    {
        if (module)
            *module = nullptr;
        return S_OK;
    }
    HResult procSpawn(IDbkProc*, IDbkProcClntOps** clntOps) override
    {
        if (clntOps)
            *clntOps = nullptr;
        return S_OK;
    }
    HResult ntfyProcObjectDeleted(IDbkProc* proc) override
    {
        DbkProcId_t id = 0;
        if (!proc)
            return S_OK;
        proc->dbkProcId(&id);
        state_.call_back(RTrans::SESSIONCLNT_NTFYPROCOBJECTDELETED, state_.sessionProxyId,
                         [&](PacketWriter& w) { w.word(id); });
        for (size_t i = 0; i < state_.processes.entries.size(); ++i)
            if (state_.processes.entries[i].get() == proc)
                state_.processes.drop(static_cast<uint32_t>(i));
        return S_OK;
    }
    HResult ntfyHostDisconnected(DbkHostId_t) override { return S_OK; }
    HResult logFileHandle(int* fileHandle) override
    {
        if (fileHandle)
            *fileHandle = -1;
        return S_OK;
    }
    HResult osProcIter(const char* exeFileName, uint32_t osProcessId, uint32_t* continueListing) override
    {
        auto reply = state_.call_back(RTrans::SESSIONCLNT_OSPROCITER, state_.sessionProxyId,
                                      [&](PacketWriter& w) { w.text(view(exeFileName)).word(osProcessId); });
        return state_.answer_word(std::move(reply), continueListing, 0);
    }

private:
    State& state_;
};

class ThreadOps final : public IDbkThreadClntOps, public platform::ReferenceCounted {
public:
    ThreadOps(State& state, uint32_t proxyId) : state_(state), proxyId_(proxyId) {}
    QZ_SERVER_COM(IDbkThreadClntOps, IID_IDbkThreadClntOps)

    HResult ntfyThread(DbkThreadEv event) override
    {
        state_.call_back(RTrans::THREADCLNT_NTFYTHREAD, proxyId_,
                         [&](PacketWriter& w) { w.word(static_cast<uint32_t>(event)); });
        return S_OK;
    }
    HResult ntfy1stChanceException(uint32_t* answer) override
    {
        return state_.answer_word(state_.call_back(RTrans::THREADCLNT_NTFY1STCHANCEEXCEPTION, proxyId_, {}), answer, 0);
    }
    HResult javaEvaluateFcn() override { return S_OK; }
    HResult scopeIter(uintptr_t, uintptr_t) override { return S_OK; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t) override
    {
        return S_OK;
    }

private:
    State& state_;
    uint32_t proxyId_;
};

class LinkUnitOps final : public IDbkLinkUnitClntOps, public platform::ReferenceCounted {
public:
    LinkUnitOps(State& state, uint32_t proxyId) : state_(state), proxyId_(proxyId) {}
    QZ_SERVER_COM(IDbkLinkUnitClntOps, IID_IDbkLinkUnitClntOps)

    HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t value3, uint32_t value4,
                           uint32_t* result) override
    {
        return info(RTrans::LINKUNITCLNT_ENTRYPOINTINFO, name, address, value3, value4, result);
    }
    HResult compUnitInfo(const char* name, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t* result) override
    {
        return info(RTrans::LINKUNITCLNT_COMPUNITINFO, name, value2, value3, value4, result);
    }
    HResult compUnitEntryPointInfo() override { return S_OK; }
    HResult ntfyCompUnitDelta() override { return S_OK; }

private:
    HResult info(RTrans code, const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t* result)
    {
        auto reply =
            state_.call_back(code, proxyId_, [&](PacketWriter& w) { w.text(view(name)).word(a).word(b).word(c); });
        return state_.answer_word(std::move(reply), result, 0);
    }
    State& state_;
    uint32_t proxyId_;
};

class EvaluatorOps final : public IDbkEvaluatorClntOps, public platform::ReferenceCounted {
public:
    EvaluatorOps(State& state, uint32_t proxyId) : state_(state), proxyId_(proxyId) {}
    QZ_SERVER_COM(IDbkEvaluatorClntOps, IID_IDbkEvaluatorClntOps)

    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** clntOps) override
    {
        auto reply = state_.call_back(RTrans::EVALUATORCLNT_NTFYLINKUNITDELTA, proxyId_,
                                      [&](PacketWriter& w) { w.word(linkUnitId).word(added).word(hasDebugInfo); });
        if (clntOps)
            *clntOps = reply && added ? new LinkUnitOps(state_, reply->packet.word(0)) : nullptr;
        return S_OK;
    }

private:
    State& state_;
    uint32_t proxyId_;
};

class ProcOps final : public IDbkProcClntOps, public platform::ReferenceCounted {
public:
    ProcOps(State& state, uint32_t proxyId) : state_(state), proxyId_(proxyId) {}
    QZ_SERVER_COM(IDbkProcClntOps, IID_IDbkProcClntOps)

    HResult ntfyNewEventLogData() override
    {
        state_.call_back(RTrans::PROCCLNT_NTFYNEWEVENTLOGDATA, proxyId_, {});
        return S_OK;
    }
    HResult ntfyProcGone() override
    {
        state_.call_back(RTrans::PROCCLNT_NTFYPROCGONE, proxyId_, {});
        return S_OK;
    }
    HResult ntfyThreadGone(DbkThreadId_t threadId) override
    {
        state_.call_back(RTrans::PROCCLNT_NTFYTHREADGONE, proxyId_, [&](PacketWriter& w) { w.word(threadId); });
        return S_OK;
    }
    HResult ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps) override
    {
        auto reply =
            state_.call_back(RTrans::PROCCLNT_NTFYNEWTHREAD, proxyId_, [&](PacketWriter& w) { w.word(threadId); });
        if (clntOps)
            *clntOps = reply ? new ThreadOps(state_, reply->packet.word(0)) : nullptr;
        return S_OK;
    }
    HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        uint32_t id = state_.thread_id(thread);
        auto reply = state_.call_back(RTrans::PROCCLNT_STOPONFIRSTADDR, proxyId_,
                                      [&](PacketWriter& w) { w.word(address).word(id); });
        return state_.answer_word(std::move(reply), answer, 0);
    }
    HResult addrToString(uint32_t offset, uint32_t kindAndSelector, uint32_t segment, char* buffer, uint32_t bufferSize,
                         uint32_t* handled) override
    {
        auto reply = state_.call_back(RTrans::PROCCLNT_ADDRTOSTRING, proxyId_, [&](PacketWriter& w) {
            w.word(offset).word(kindAndSelector).word(segment).word(bufferSize);
        });
        copy_text(reply ? reply->packet.text(0) : std::nullopt, buffer, bufferSize);
        if (handled)
            *handled = reply ? reply->packet.word(1) : 0;
        return S_OK;
    }
    HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** clntOps) override
    {
        auto reply = state_.call_back(RTrans::PROCCLNT_NTFYEVALUATORDELTA, proxyId_,
                                      [&](PacketWriter& w) { w.word(static_cast<uint32_t>(kind)).word(added); });
        if (clntOps)
            *clntOps = reply && added ? new EvaluatorOps(state_, reply->packet.word(0)) : nullptr;
        return S_OK;
    }
    HResult findLineCodesIter(DbkTargetAddr codeAddress, uint32_t* result) override
    {
        auto reply = state_.call_back(RTrans::PROCCLNT_FINDLINECODESITER, proxyId_,
                                      [&](PacketWriter& w) { w.word(codeAddress); });
        return state_.answer_word(std::move(reply), result, 0);
    }
    HResult getSrcLinesIter(uint32_t line, uint32_t context, uint32_t* result) override
    {
        auto reply = state_.call_back(RTrans::PROCCLNT_GETSRCLINESITER, proxyId_,
                                      [&](PacketWriter& w) { w.word(line).word(context); });
        return state_.answer_word(std::move(reply), result, 0);
    }

private:
    State& state_;
    uint32_t proxyId_;
};

// The call-back object of one breakpoint; a source breakpoint's also answers with its file and line.
class BkPtOps final : public IDbkSrcBkPtClntOps, public platform::ReferenceCounted {
public:
    BkPtOps(State& state, uint32_t proxyId, bool source) : state_(state), proxyId_(proxyId), source_(source) {}
    HResult QueryInterface(const Guid& wanted, void** out) override
    {
        if (wanted == platform::IID_IUnknown || wanted == IID_IDbkBkPtClntOps ||
            (source_ && wanted == IID_IDbkSrcBkPtClntOps))
            return platform::answer_interface(static_cast<IDbkSrcBkPtClntOps*>(this), out);
        if (out)
            *out = nullptr;
        return platform::E_NOINTERFACE;
    }
    uint32_t AddRef() override { return add_reference(); }
    uint32_t Release() override { return release_reference(); }

    HResult whenOccurs(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        uint32_t id = state_.thread_id(thread);
        auto reply = state_.call_back(source_ ? RTrans::SRCBKPTCLNT_WHENOCCURS : RTrans::BKPTCLNT_WHENOCCURS, proxyId_,
                                      [&](PacketWriter& w) { w.word(address).word(id); });
        return state_.answer_word(std::move(reply), answer, 1);
    }
    HResult onVerified(uint32_t isVerified, uint32_t isInvalid) override
    {
        state_.call_back(source_ ? RTrans::SRCBKPTCLNT_ONVERIFIED : RTrans::BKPTCLNT_ONVERIFIED, proxyId_,
                         [&](PacketWriter& w) { w.word(isVerified).word(isInvalid); });
        return S_OK;
    }
    HResult getFn(const char** fileName) override
    {
        auto reply = state_.call_back(RTrans::SRCBKPTCLNT_GETFN, proxyId_, {});
        fileName_ = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (fileName)
            *fileName = fileName_.c_str();
        return S_OK;
    }
    HResult getLn(uint32_t* line) override
    {
        return state_.answer_word(state_.call_back(RTrans::SRCBKPTCLNT_GETLN, proxyId_, {}), line, 0);
    }

private:
    State& state_;
    uint32_t proxyId_;
    bool source_;
    std::string fileName_;
};

} // namespace

void State::error_reply(const Received& request, DbkErr code)
{
    PacketWriter writer = PacketWriter::reply_to(request.packet.header());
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

namespace {

// The handlers, by the kind of object that a request addresses. Each returns false when the object is not there.
bool handle_session(State& s, const Received& r)
{
    const Packet& p = r.packet;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    DbkRet_t ret;
    switch (p.code()) {
    case RTrans::SESSION_START: {
        s.sessionProxyId = p.word(0);
        if (!s.started) {
            ComRef<IDbkSessionClntOps> ops = ComRef<IDbkSessionClntOps>::adopt(new SessionOps(s));
            s.session->start(ops.get());
            s.started = true;
        }
        s.reply(answer().word(0).finish());
        return true;
    }
    case RTrans::SESSION_DESTRUCT:
        s.reply(answer().word(0).word(0).finish());
        s.end_session();
        s.connection->close();
        return true;
    case RTrans::SESSION_CREATEPROCESS: {
        ComRef<IDbkProcClntOps> ops = ComRef<IDbkProcClntOps>::adopt(new ProcOps(s, p.word(0)));
        std::string texts[4];
        const char* pointers[4];
        for (size_t i = 0; i < 4; ++i) {
            auto text = p.text(2 + i);
            texts[i] = std::string(text.value_or(""));
            pointers[i] = text ? texts[i].c_str() : nullptr;
        }
        DbkProcId_t id = 0;
        s.session->createProcess(&id, ops.get(), 0, pointers[0], pointers[1], pointers[2], pointers[3], &ret);
        s.reply(answer().word(id).status(ret).word(0).finish());
        return true;
    }
    case RTrans::SESSION_ATTACHPROCESS: {
        ComRef<IDbkProcClntOps> ops = ComRef<IDbkProcClntOps>::adopt(new ProcOps(s, p.word(0)));
        DbkProcId_t id = 0;
        s.session->attachProcess(&id, ops.get(), 0, p.word(2), nullptr, &ret);
        s.reply(answer().word(id).status(ret).word(0).finish());
        return true;
    }
    case RTrans::SESSION_GETPROC: {
        ComRef<IDbkProc> proc;
        s.session->getProc(p.word(0), proc.receive(), &ret);
        uint32_t id = proc ? s.processes.add(proc.get()) : 0xFFFFFFFF;
        s.reply(answer().word(id).word(0).word(0).finish());
        return true;
    }
    case RTrans::SESSION_ENUMERATEOSPROCS: {
        uint32_t count = 0;
        HResult result = s.session->enumerateOSProcs(0, &count, &ret);
        s.reply(answer().word(count).status(ret).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_proc(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkProc* proc = s.processes.find(p.header().objectId);
    if (!proc)
        return false;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    DbkRet_t ret;
    HResult result = S_OK;
    auto status_reply = [&] { s.reply(answer().status(ret).result(result).finish()); };
    switch (p.code()) {
    case RTrans::PROC_RUN:
        result = proc->run(&ret);
        status_reply();
        return true;
    case RTrans::PROC_STOP:
        result = proc->stop(&ret);
        status_reply();
        return true;
    case RTrans::PROC_RUNTOFIRSTSOURCE:
        result = proc->runToFirstSource(&ret);
        status_reply();
        return true;
    case RTrans::PROC_TERMINATE:
        result = proc->terminate(p.word(0), &ret);
        status_reply();
        return true;
    case RTrans::PROC_RESTART: {
        std::string arguments(p.text(0).value_or(""));
        result = proc->reStart(p.text(0) ? arguments.c_str() : nullptr, &ret);
        status_reply();
        return true;
    }
    case RTrans::PROC_PROCOSINFO: {
        uint32_t handle = 0, osId = 0, base = 0;
        result = proc->procOsInfo(&handle, &osId, &base, &ret);
        s.reply(answer().word(handle).word(osId).word(base).status(ret).result(result).finish());
        return true;
    }
    case RTrans::PROC_GETMEM: {
        // Never more than the message allows, whatever the client asks.
        uint32_t count = std::min<uint32_t>(p.word(1), maximumVariableSize / 2);
        Bytes buffer(count);
        uint32_t read = 0;
        result = proc->getMem(p.word(0), count, buffer.data(), &read, &ret);
        read = std::min(read, count);
        s.reply(answer().word(0).item(ByteSpan(buffer.data(), read)).word(read).status(ret).result(result).finish());
        return true;
    }
    case RTrans::PROC_SETMEM: {
        ByteSpan bytes = p.item(2).value_or(ByteSpan());
        uint32_t count = std::min<uint32_t>(p.word(1), static_cast<uint32_t>(bytes.size()));
        uint32_t written = 0;
        result = proc->setMem(p.word(0), count, bytes.data(), &written, &ret);
        s.reply(answer().word(written).status(ret).result(result).finish());
        return true;
    }
    case RTrans::PROC_FINDLINECODES: {
        auto item = p.item(0);
        DbkCodePos position = item && item->size() == 12 ? decode_position(*item) : DbkCodePos{};
        result = proc->findLineCodes(item ? &position : nullptr, p.word(1), p.word(2), &ret);
        status_reply();
        return true;
    }
    case RTrans::PROC_FINDSOURCELINE: {
        uint32_t w1 = 0, w2 = 0;
        DbkCodePos position{};
        result = proc->findSourceLine(p.word(0), &w1, &w2, &position);
        s.reply(answer()
                    .word(w1)
                    .word(w2)
                    .word(position.fileIndex)
                    .word(position.line)
                    .word(position.linkUnitId)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::PROC_GETSRCLINES:
        result = proc->getSrcLines(p.word(0), p.word(1), p.word(2), p.word(3), &ret);
        status_reply();
        return true;
    case RTrans::PROC_GETNEARESTSYMNAME:
    case RTrans::PROC_GETLINKNAME: {
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string buffer(size + 1, '\0');
        uint32_t found = 0;
        result = p.code() == RTrans::PROC_GETLINKNAME ? proc->getLinkName(p.word(0), buffer.data(), size, &found)
                                                      : proc->getNearestSymName(p.word(0), buffer.data(), size, &found);
        buffer.resize(std::strlen(buffer.c_str()));
        s.reply(answer().text(buffer).word(found).result(result).finish());
        return true;
    }
    case RTrans::PROC_DISASMAT: {
        uint32_t size = std::min<uint32_t>(p.word(2), 4096);
        std::string text(size + 1, '\0');
        uint32_t length = 0, flags = 0;
        result = proc->disasmAt(DbkAddr_t{p.word(0), p.word(1)}, text.data(), size, &length, &flags, &ret);
        text.resize(std::strlen(text.c_str()));
        s.reply(answer().word(length).word(flags).text(text).status(ret).result(result).finish());
        return true;
    }
    case RTrans::PROC_GETOPT:
    case RTrans::PROC_SETOPT: {
        OptionUse use = p.code() == RTrans::PROC_GETOPT ? OptionUse::get : OptionUse::set;
        auto wire = decode_option_record(p.item(0).value_or(ByteSpan()), use);
        if (!wire)
            return false;
        // The native record points at storage of our own, of the capacity that the client has.
        DbkOption option;
        option.kind = wire->kind;
        DbkRangeCount pair = wire->rangeCount;
        std::vector<DbkExceptRange> ranges = wire->ranges;
        ranges.resize(std::max<size_t>(ranges.size(), std::min<uint32_t>(pair.capacity, 4096)));
        pair.capacity = static_cast<uint32_t>(ranges.size());
        std::string text = wire->text.value_or("");
        const char* textPointer = text.c_str();
        uint32_t value = wire->value;
        switch (wire->kind) {
        case DbkProcOpt::FIRST_CHANCE_EXCPT:
            option.value = reinterpret_cast<uintptr_t>(&pair);
            option.ranges = ranges.data();
            break;
        case DbkProcOpt::DISASM_HEX_CONST_OPTION: option.value = reinterpret_cast<uintptr_t>(&textPointer); break;
        default: option.value = reinterpret_cast<uintptr_t>(&value); break;
        }
        if (use == OptionUse::set) {
            result = proc->setOpt(&option, &ret);
            status_reply();
            return true;
        }
        result = proc->getOpt(&option, &ret);
        WireOption out;
        out.kind = wire->kind;
        out.value = value;
        out.rangeCount = pair;
        out.rangeCount.capacity = wire->rangeCount.capacity;
        out.ranges.assign(ranges.begin(), ranges.begin() + std::min<size_t>(pair.count, ranges.size()));
        if (wire->kind == DbkProcOpt::DISASM_HEX_CONST_OPTION)
            out.text = textPointer ? std::string(textPointer) : std::string();
        s.reply(encode_get_opt_reply(p.header().objectId, p.header().sequence, out, ret, result));
        return true;
    }
    case RTrans::PROC_GETDISASM: {
        ComRef<IDbkDisasm> disasm;
        result = proc->getDisasm(disasm.receive());
        s.reply(answer().word(disasm ? s.disasms.add(disasm.get()) : 0xFFFFFFFF).result(result).finish());
        return true;
    }
    case RTrans::PROC_GETEVALUATOR: {
        ComRef<IDbkEvaluator> evaluator;
        proc->getEvaluator(static_cast<DbkEval>(p.word(0)), evaluator.receive());
        s.reply(answer().word(evaluator ? s.evaluators.add(evaluator.get()) : 0xFFFFFFFF).word(0).finish());
        return true;
    }
    case RTrans::PROC_GETLINKUNIT: {
        ComRef<IDbkLinkUnit> unit;
        proc->getLinkUnit(p.word(0), unit.receive());
        s.reply(answer().word(unit ? s.linkUnits.add(unit.get()) : 0xFFFFFFFF).word(0).finish());
        return true;
    }
    case RTrans::PROC_GETEVALUATORIDS: {
        uint32_t capacity = std::min<uint32_t>(p.word(0), 64);
        std::vector<DbkEval> kinds(capacity);
        uint32_t count = 0, reserved = 0;
        result = proc->getEvaluatorIds(kinds.data(), capacity, &count, &reserved);
        count = std::min(count, capacity);
        s.reply(answer()
                    .word(count)
                    .item(ByteSpan(reinterpret_cast<const uint8_t*>(kinds.data()), count * 4))
                    .word(count)
                    .word(reserved)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::PROC_GETTHREAD: {
        ComRef<IDbkThread> thread;
        proc->getThread(p.word(0), thread.receive());
        s.reply(answer().word(s.thread_id(thread.get())).word(0).finish());
        return true;
    }
    case RTrans::PROC_NEWSRCBKPT:
    case RTrans::PROC_NEWADDRBKPT: {
        bool source = p.code() == RTrans::PROC_NEWSRCBKPT;
        ComRef<BkPtOps> ops = ComRef<BkPtOps>::adopt(new BkPtOps(s, p.word(0), source));
        BreakpointEntry entry;
        if (source) {
            IDbkSrcBkPt* bkPt = nullptr;
            result = proc->newSrcBkPt(ops.get(), p.word(1), &bkPt);
            entry.base = ComRef<IDbkBkPt>::adopt(bkPt);
            entry.source = bkPt;
        } else {
            IDbkAddrBkPt* bkPt = nullptr;
            result = proc->newAddrBkPt(ops.get(), DbkAddr_t{p.word(1), p.word(2)}, p.word(3),
                                       static_cast<DbkAccess>(p.word(4)), &bkPt);
            entry.base = ComRef<IDbkBkPt>::adopt(bkPt);
            entry.address = bkPt;
        }
        uint32_t id = 0xFFFFFFFF;
        if (entry.base) {
            s.breakpoints.push_back(std::move(entry));
            id = static_cast<uint32_t>(s.breakpoints.size() - 1);
        }
        s.reply(answer().word(id).result(result).finish());
        return true;
    }
    case RTrans::PROC_DELBKPT: {
        uint32_t id = p.word(0);
        if (id >= s.breakpoints.size() || !s.breakpoints[id].base)
            return false;
        result = proc->delBkPt(s.breakpoints[id].base.get());
        s.breakpoints[id] = BreakpointEntry{};
        s.reply(answer().result(result).finish());
        return true;
    }
    case RTrans::PROC_GETNEXTEVENT: {
        DbkLogEvent event;
        uint32_t more = 0;
        result = proc->getNextEvent(&event, &more);
        uint32_t words[70];
        std::memcpy(words, &event, sizeof words);
        PacketWriter writer = answer();
        for (uint32_t word : words)
            writer.word(word);
        s.reply(writer.word(more).result(result).finish());
        return true;
    }
    case RTrans::PROC_CLEARPENDINGLOGEVENTS:
        result = proc->clearPendingLogEvents();
        s.reply(answer().result(result).finish());
        return true;
    case RTrans::PROC_ISEVALUATORBUSY: {
        uint32_t busy = 0;
        result = proc->isEvaluatorBusy(&busy);
        s.reply(answer().word(busy).result(result).finish());
        return true;
    }
    case RTrans::PROC_ADDROFENCLOSINGPROCEDURE: {
        DbkTargetAddr start = 0;
        result = proc->addrOfEnclosingProcedure(p.word(0), &start);
        s.reply(answer().word(start).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_thread(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkThread* thread = s.threads.find(p.header().objectId);
    if (!thread)
        return false;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    DbkRet_t ret;
    HResult result = S_OK;
    auto status_reply = [&] { s.reply(answer().status(ret).result(result).finish()); };
    auto text_of = [&](size_t field, std::string& storage) -> const char* {
        auto text = p.text(field);
        storage = std::string(text.value_or(""));
        return text ? storage.c_str() : nullptr;
    };
    switch (p.code()) {
    case RTrans::THREAD_THREADSTATE: {
        DbkTState state = DbkTState::STOPPED;
        result = thread->threadState(&state);
        s.reply(answer().word(static_cast<uint32_t>(state)).result(result).finish());
        return true;
    }
    case RTrans::THREAD_WHYSTOPPEDMASK: {
        uint32_t mask = 0;
        result = thread->whyStoppedMask(&mask);
        s.reply(answer().word(mask).result(result).finish());
        return true;
    }
    case RTrans::THREAD_FAULTSTRING: {
        const char* text = nullptr;
        result = thread->faultString(&text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    }
    case RTrans::THREAD_THREADOSINFO: {
        DbkThreadOsInfo info{};
        result = thread->threadOsInfo(&info, &ret);
        DbkExceptionInfo exception = info.threadExceptInfo ? *info.threadExceptInfo : DbkExceptionInfo{};
        s.reply(answer()
                    .word(info.threadHandle)
                    .word(info.osThreadId)
                    .word(info.reserved1)
                    .word(info.reserved2)
                    .item(ByteSpan(encode_exception_info(exception)))
                    .word(info.reserved3)
                    .status(ret)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::THREAD_STMTSTEP:
        result = thread->stmtStep(p.word(0), &ret);
        status_reply();
        return true;
    case RTrans::THREAD_STMTSTEPOVER:
        result = thread->stmtStepOver(p.word(0), &ret);
        status_reply();
        return true;
    case RTrans::THREAD_INSTRSTEP:
        result = thread->instrStep(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_INSTRSTEPOVER:
        result = thread->instrStepOver(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_RETURNFROMFUNCTION:
        result = thread->returnFromFunction(&ret);
        status_reply();
        return true;
    case RTrans::THREAD_GETCONTEXT: {
        ComRef<IDbkTContext> context;
        result = thread->getContext(context.receive());
        s.reply(answer().word(context ? s.contexts.add(context.get()) : 0xFFFFFFFF).word(0).finish());
        return true;
    }
    case RTrans::THREAD_EVALUATE: {
        std::string expression, format;
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string buffer(size + 1, '\0');
        uint32_t editable = 0, location = 0, valueSize = 0;
        int32_t value = 0;
        result = thread->evaluate(text_of(0, expression), buffer.data(), size, &editable, p.word(2), p.word(3),
                                  p.word(4), p.word(5), text_of(6, format), &location, &valueSize, &value, &ret);
        buffer.resize(std::strlen(buffer.c_str()));
        s.reply(answer()
                    .text(buffer)
                    .word(editable)
                    .word(location)
                    .word(valueSize)
                    .word(static_cast<uint32_t>(value))
                    .status(ret)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::THREAD_MODIFY: {
        std::string expression;
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string buffer(size + 1, '\0');
        int32_t value = 0;
        result = thread->modify(text_of(0, expression), buffer.data(), size, &value, &ret);
        buffer.resize(std::strlen(buffer.c_str()));
        s.reply(answer().text(buffer).word(static_cast<uint32_t>(value)).status(ret).result(result).finish());
        return true;
    }
    case RTrans::THREAD_EVALCONDITION: {
        std::string expression;
        uint32_t size = std::min<uint32_t>(p.word(2), 65536);
        std::string buffer(size + 1, '\0');
        int32_t value = 0;
        result = thread->evalCondition(text_of(0, expression), buffer.data(), size, &value, &ret);
        s.reply(answer().word(static_cast<uint32_t>(value)).status(ret).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLCOUNT: {
        uint32_t count = 0;
        result = thread->getCallCount(&count);
        s.reply(answer().word(count).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLHEADER: {
        uint32_t size = std::min<uint32_t>(p.word(1), 65536);
        std::string header(size + 1, '\0');
        result = thread->getCallHeader(p.word(0), header.data(), size);
        header.resize(std::strlen(header.c_str()));
        s.reply(answer().text(header).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETCALLPOS: {
        DbkCodePos start{}, end{}, position{};
        uint32_t flags = 0;
        result = thread->getCallPos(p.word(0), &start, &end, &flags, &position);
        PacketWriter writer = answer();
        for (const DbkCodePos& pos : {start, end}) {
            writer.word(pos.fileIndex).word(pos.line).word(pos.linkUnitId);
        }
        writer.word(flags).word(position.fileIndex).word(position.line).word(position.linkUnitId);
        s.reply(writer.result(result).finish());
        return true;
    }
    case RTrans::THREAD_NEWINSP:
    case RTrans::THREAD_NEWINSPLOCALS:
    case RTrans::THREAD_SUBINSP: {
        ComRef<IDbkInspect> inspector;
        if (p.code() == RTrans::THREAD_SUBINSP) {
            IDbkInspect* parent = s.inspectors.find(p.word(0));
            if (!parent)
                return false;
            result = thread->subInsp(parent, p.word(1), p.word(2), inspector.receive());
        } else {
            bool locals = p.code() == RTrans::THREAD_NEWINSPLOCALS;
            std::string expression;
            auto item = p.item(locals ? 0 : 1);
            DbkCodePos position = item && item->size() == 12 ? decode_position(*item) : DbkCodePos{};
            const DbkCodePos* where = item ? &position : nullptr;
            result = locals ? thread->newInspLocals(where, p.word(1), inspector.receive())
                            : thread->newInsp(text_of(0, expression), where, p.word(2), inspector.receive());
        }
        s.reply(answer().word(inspector ? s.inspectors.add(inspector.get()) : 0xFFFFFFFF).result(result).finish());
        return true;
    }
    case RTrans::THREAD_GETINTERPTHREAD:
    case RTrans::THREAD_GETINTERPHOSTTHREAD: {
        ComRef<IDbkThread> other;
        result = p.code() == RTrans::THREAD_GETINTERPTHREAD ? thread->getInterpThread(other.receive())
                                                            : thread->getInterpHostThread(other.receive());
        s.reply(answer().word(s.thread_id(other.get())).result(result).finish());
        return true;
    }
    case RTrans::THREAD_DELINSP: {
        IDbkInspect* inspector = s.inspectors.find(p.word(0));
        if (!inspector)
            return false;
        result = thread->delInsp(inspector);
        s.inspectors.drop(p.word(0));
        s.reply(answer().result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_inspector(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkInspect* inspector = s.inspectors.find(p.header().objectId);
    if (!inspector)
        return false;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    HResult result = S_OK;
    uint32_t value = 0;
    const char* text = nullptr;
    using Word = HResult (IDbkInspect::*)(uint32_t*);
    using Text = HResult (IDbkInspect::*)(const char**);
    auto word_reply = [&](Word operation) {
        result = (inspector->*operation)(&value);
        s.reply(answer().word(value).result(result).finish());
        return true;
    };
    auto text_reply = [&](Text operation) {
        result = (inspector->*operation)(&text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    };
    switch (p.code()) {
    case RTrans::INSPECT_RESULTSAVAILABLE: return word_reply(&IDbkInspect::resultsAvailable);
    case RTrans::INSPECT_INSPKIND: return word_reply(&IDbkInspect::inspkind);
    case RTrans::INSPECT_FLAGS: return word_reply(&IDbkInspect::flags);
    case RTrans::INSPECT_MEMBERCOUNT: return word_reply(&IDbkInspect::memberCount);
    case RTrans::INSPECT_PROPERTYCOUNT: return word_reply(&IDbkInspect::propertyCount);
    case RTrans::INSPECT_METHODCOUNT: return word_reply(&IDbkInspect::methodCount);
    case RTrans::INSPECT_ADDRESS: return word_reply(&IDbkInspect::address);
    case RTrans::INSPECT_INSPECTRANGESTARTINDEX: return word_reply(&IDbkInspect::inspectRangeStartIndex);
    case RTrans::INSPECT_INSPRC: return word_reply(&IDbkInspect::inspRc);
    case RTrans::INSPECT_REFRESHINSPECTOR: return word_reply(&IDbkInspect::refreshInspector);
    case RTrans::INSPECT_VERIFYINSPECTOR: return word_reply(&IDbkInspect::verifyInspector);
    case RTrans::INSPECT_TITLELINE: return text_reply(&IDbkInspect::titleLine);
    case RTrans::INSPECT_TYPENAME: return text_reply(&IDbkInspect::typeName);
    case RTrans::INSPECT_VALUE: return text_reply(&IDbkInspect::value);
    case RTrans::INSPECT_ORIGINALSTRING: return text_reply(&IDbkInspect::originalString);
    case RTrans::INSPECT_ERRSTR: return text_reply(&IDbkInspect::errStr);
    case RTrans::INSPECT_SETDISPLAYFLAGS:
        result = inspector->setDisplayFlags(p.word(0), &value);
        s.reply(answer().word(value).result(result).finish());
        return true;
    case RTrans::INSPECT_SETINSPECTRANGE:
        result = inspector->setInspectRange(p.word(0), p.word(1));
        s.reply(answer().result(result).finish());
        return true;
    case RTrans::INSPECT_OBJECTSOURCEPOS: {
        DbkCodePos position{};
        result = inspector->objectSourcePos(&position);
        s.reply(
            answer().word(position.fileIndex).word(position.line).word(position.linkUnitId).result(result).finish());
        return true;
    }
    case RTrans::INSPECT_GETMEMBER:
    case RTrans::INSPECT_GETPROPERTY:
    case RTrans::INSPECT_GETMETH: {
        const char* texts[3] = {};
        uint32_t words[5] = {};
        if (p.code() == RTrans::INSPECT_GETMEMBER)
            result = inspector->getMember(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2],
                                          &words[3], &words[4]);
        else if (p.code() == RTrans::INSPECT_GETPROPERTY)
            result =
                inspector->getProperty(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2]);
        else
            result = inspector->getMeth(p.word(0), &texts[0], &texts[1], &texts[2], &words[0], &words[1], &words[2]);
        PacketWriter writer = answer();
        writer.text(view(texts[0])).text(view(texts[1])).text(view(texts[2]));
        size_t count = p.code() == RTrans::INSPECT_GETMEMBER ? 5 : 3;
        for (size_t i = 0; i < count; ++i)
            writer.word(words[i]);
        s.reply(writer.result(result).finish());
        return true;
    }
    case RTrans::INSPECT_CHANGEINSPECTVALUE:
    case RTrans::INSPECT_CHANGEPROPERTYVALUE: {
        std::string storage(p.text(1).value_or(""));
        const char* newText = p.text(1) ? storage.c_str() : nullptr;
        DbkRet_t ret;
        result = p.code() == RTrans::INSPECT_CHANGEINSPECTVALUE
                     ? inspector->changeInspectValue(p.word(0), newText, &value, &ret)
                     : inspector->changePropertyValue(p.word(0), newText, &value, &ret);
        s.reply(answer().word(value).status(ret).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_evaluator(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkEvaluator* evaluator = s.evaluators.find(p.header().objectId);
    if (!evaluator)
        return false;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    switch (p.code()) {
    case RTrans::EVALUATOR_GETLINKUNITIDS: {
        uint32_t capacity = std::min<uint32_t>(p.word(0), 65536);
        std::vector<DbkLinkUnitId_t> ids(capacity);
        uint32_t count = 0;
        HResult result = evaluator->getLinkUnitIds(ids.data(), capacity, &count);
        count = std::min(count, capacity);
        s.reply(answer()
                    .word(count)
                    .item(ByteSpan(reinterpret_cast<const uint8_t*>(ids.data()), count * 4))
                    .word(count)
                    .result(result)
                    .finish());
        return true;
    }
    case RTrans::EVALUATOR_ISCLASSDERIVED: {
        std::string derived(p.text(0).value_or("")), base(p.text(1).value_or(""));
        uint32_t flag = 0;
        HResult result = evaluator->isClassDerived(derived.c_str(), base.c_str(), &flag);
        s.reply(answer().word(flag).result(result).finish());
        return true;
    }
    default: return false;
    }
}

bool handle_link_unit(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkLinkUnit* unit = s.linkUnits.find(p.header().objectId);
    if (!unit)
        return false;
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    HResult result = S_OK;
    uint32_t value = 0;
    const char* text = nullptr;
    DbkRet_t ret;
    switch (p.code()) {
    case RTrans::LINKUNIT_ENTRYPOINT: result = unit->entryPoint(&value); break;
    case RTrans::LINKUNIT_BASEADDRESS: result = unit->baseAddress(&value); break;
    case RTrans::LINKUNIT_HASDBGINFO: result = unit->hasDbgInfo(&value); break;
    case RTrans::LINKUNIT_GETFILECNT: result = unit->getFileCnt(&value); break;
    case RTrans::LINKUNIT_GETFILEINDEX: {
        std::string name(p.text(0).value_or(""));
        result = unit->getFileIndex(name.c_str(), &value);
        break;
    }
    case RTrans::LINKUNIT_MODULENAME:
    case RTrans::LINKUNIT_GETFILENAME:
        result =
            p.code() == RTrans::LINKUNIT_MODULENAME ? unit->moduleName(&text) : unit->getFileName(p.word(0), &text);
        s.reply(answer().text(view(text)).result(result).finish());
        return true;
    case RTrans::LINKUNIT_PATHNAME:
        result = unit->pathName(&text, &value);
        s.reply(answer().text(view(text)).word(value).result(result).finish());
        return true;
    case RTrans::LINKUNIT_GETFUNCENTRYPOINTS:
    case RTrans::LINKUNIT_GETCOMPUNITNAMES:
    case RTrans::LINKUNIT_SETFILENAME: {
        std::string name(p.code() == RTrans::LINKUNIT_SETFILENAME ? p.text(1).value_or("") : "");
        if (p.code() == RTrans::LINKUNIT_GETFUNCENTRYPOINTS)
            result = unit->getFuncEntryPoints(&ret);
        else if (p.code() == RTrans::LINKUNIT_GETCOMPUNITNAMES)
            result = unit->getCompUnitNames(p.word(0), &ret);
        else
            result = unit->setFileName(p.word(0), name.c_str(), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    }
    case RTrans::LINKUNIT_GETCOMPUNITCNT:
        result = unit->getCompUnitCnt(&value, &ret);
        s.reply(answer().word(value).status(ret).result(result).finish());
        return true;
    default: return false;
    }
    s.reply(answer().word(value).result(result).finish());
    return true;
}

bool handle_disasm(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkDisasm* disasm = s.disasms.find(p.header().objectId);
    if (!disasm)
        return false;
    DbkAddr_t address{};
    HResult result = S_OK;
    switch (p.code()) {
    case RTrans::DISASM_GETNEXTADDR: result = disasm->GetNextAddr(&address); break;
    case RTrans::DISASM_TONEXT: result = disasm->ToNext(&address); break;
    case RTrans::DISASM_TOPREV: result = disasm->ToPrev(&address); break;
    case RTrans::DISASM_TOTARGET: result = disasm->ToTarget(&address); break;
    case RTrans::DISASM_TOADDRESS: result = disasm->ToAddress(DbkAddr_t{p.word(0), p.word(1)}, &address); break;
    default: return false;
    }
    s.reply(
        PacketWriter::reply_to(p.header()).word(address.offset).word(address.kindAndSelector).result(result).finish());
    return true;
}

bool handle_context(State& s, const Received& r)
{
    const Packet& p = r.packet;
    IDbkTContext* context = s.contexts.find(p.header().objectId);
    if (!context || p.code() != RTrans::TCONTEXT_REGS)
        return false;
    const DbkRegisterBlock* block = nullptr;
    HResult result = context->regs(&block);
    s.reply(PacketWriter::reply_to(p.header())
                .item(ByteSpan(encode_registers(block ? *block : DbkRegisterBlock{})))
                .result(result)
                .finish());
    return true;
}

bool handle_breakpoint(State& s, const Received& r)
{
    const Packet& p = r.packet;
    uint32_t id = p.header().objectId;
    if (id >= s.breakpoints.size() || !s.breakpoints[id].base)
        return false;
    BreakpointEntry& entry = s.breakpoints[id];
    IDbkBkPt* bkPt = entry.base.get();
    auto answer = [&] { return PacketWriter::reply_to(p.header()); };
    DbkRet_t ret;
    HResult result = S_OK;
    uint32_t a = 0, b = 0, c = 0;
    switch (p.code()) {
    case RTrans::SRCBKPT_GETFLAGS:
    case RTrans::ADDRBKPT_GETFLAGS:
        result = bkPt->getFlags(&a, &b, &c);
        s.reply(answer().word(a).word(b).word(c).result(result).finish());
        return true;
    case RTrans::ADDRBKPT_OCCURINFO:
        if (!entry.address)
            return false;
        result = entry.address->occurInfo(&a, &b, &c);
        s.reply(answer().word(a).word(b).word(c).result(result).finish());
        return true;
    case RTrans::SRCBKPT_SETOPT:
    case RTrans::ADDRBKPT_SETOPT:
        result = bkPt->setOpt(p.word(0), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    case RTrans::SRCBKPT_SETENABLE:
    case RTrans::ADDRBKPT_SETENABLE:
        result = bkPt->setEnable(p.word(0), &ret);
        s.reply(answer().status(ret).result(result).finish());
        return true;
    case RTrans::SRCBKPT_ISVERIFIED:
    case RTrans::ADDRBKPT_ISVERIFIED:
        result = bkPt->isVerified(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::SRCBKPT_ISINVALID:
    case RTrans::ADDRBKPT_ISINVALID:
        result = bkPt->isInvalid(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::SRCBKPT_NLOCATIONS:
        if (!entry.source)
            return false;
        result = entry.source->nLocations(&a);
        s.reply(answer().word(a).result(result).finish());
        return true;
    case RTrans::SRCBKPT_GETLOCS: {
        if (!entry.source)
            return false;
        uint32_t capacity = std::min<uint32_t>(p.word(0), 65536);
        std::vector<DbkTargetAddr> locations(capacity);
        uint32_t count = 0;
        result = entry.source->getLocs(locations.data(), capacity, &count);
        count = std::min(count, capacity);
        s.reply(answer()
                    .word(count)
                    .item(ByteSpan(reinterpret_cast<const uint8_t*>(locations.data()), count * 4))
                    .word(count)
                    .result(result)
                    .finish());
        return true;
    }
    default: return false;
    }
}

} // namespace

void State::handle(const Received& request)
{
    const Packet& p = request.packet;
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
    case RObj::ADDRBKPT: handled = handle_breakpoint(*this, request); break;
    default: break;
    }
    if (!handled) {
        dbkTrace("server: %s for object %u not carried out", rtrans_name(p.header().code), p.header().objectId);
        error_reply(request, DbkErr::badArgument);
    }
}

DebugServer::DebugServer(IDbkSession* session, std::unique_ptr<Connection> connection)
    : state_(std::make_unique<State>())
{
    state_->session = session;
    state_->connection = std::move(connection);
    State* state = state_.get();
    state_->connection->set_request_handler([state](const Received& request) { state->handle(request); });
}

DebugServer::~DebugServer()
{
    state_->end_session();
}

void DebugServer::serve(const std::atomic<bool>& stop)
{
    while (!stop && !state_->connection->closed()) {
        state_->connection->serve_available(Milliseconds{10});
        platform::Message message;
        while (platform::peek_message(message, 0, platform::PeekMode::remove))
            platform::dispatch_message(message);
    }
    state_->end_session();
}

} // namespace qz::dbk::server
