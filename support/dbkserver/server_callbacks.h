// The server's call-back objects, which the local session calls: each sends the call-back to the client's proxy
// that the client named for it, waits for the answer and returns what the client answered.
#pragma once

#include "support/dbkserver/server_state.h"

namespace qz::dbk::server {

class SessionOps final : public IDbkSessionClntOps, public platform::ReferenceCounted {
public:
    explicit SessionOps(State& state) : state_(state) {}
    QZ_SERVER_COM(IDbkSessionClntOps, IID_IDbkSessionClntOps)

    HResult apiComplete(const DbkErrInfo* info) override
    {
        // A completion that comes before its DEFERRED reply is kept for that reply; the few kept are those of the
        // requests being carried out, so a completion of no such request does not stay for the session's life.
        if (info && state_.openDeferred.erase(info->deferredNumber) == 0) {
            if (state_.earlyCompletions.size() >= 64)
                state_.earlyCompletions.erase(state_.earlyCompletions.begin());
            state_.earlyCompletions.insert(info->deferredNumber);
        }
        if (!info || state_.connection->closed())
            return S_OK;
        // An inspector's completion names it by the id that the client knows it by; one deleted while its call ran
        // comes without an inspector, and its id is then that of none.
        const uint32_t inspectorId =
            info->kind == DbkErrInfoKind::INSPECT_RESULT ? state_.inspectors.id_of(info->payload.inspect.inspector) : 0;
        auto bytes = encode_api_complete(state_.sessionProxyId, state_.connection->next_sequence(),
                                         wire_err_info(*info, inspectorId));
        if (bytes)
            state_.call(*bytes);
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
            *module = state_.options.evaluatorModule;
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
        // The object stays in the table, as the client's proxy stays with its connection: its event log is read
        // after the end, and a late operation gets the object's own answer.
        state_.call_back(RTrans::SESSIONCLNT_NTFYPROCOBJECTDELETED, state_.sessionProxyId,
                         [&](PacketWriter& w) { w.word(id); });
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
    HResult scopeIter(uintptr_t, uintptr_t, uint32_t*) override { return S_OK; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uint32_t*) override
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
    enum class Kind { address, source, orb };
    BkPtOps(State& state, uint32_t proxyId, Kind kind)
        : state_(state), proxyId_(proxyId), source_(kind == Kind::source), orb_(kind == Kind::orb)
    {
    }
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
                                      [&](PacketWriter& w) { face(w).word(address).word(id); });
        return state_.answer_word(std::move(reply), answer, 1);
    }
    HResult onVerified(uint32_t isVerified, uint32_t isInvalid) override
    {
        state_.call_back(source_ ? RTrans::SRCBKPTCLNT_ONVERIFIED : RTrans::BKPTCLNT_ONVERIFIED, proxyId_,
                         [&](PacketWriter& w) { face(w).word(isVerified).word(isInvalid); });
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
    // The call-back face of an ORB event breakpoint has a type of its own.
    PacketWriter& face(PacketWriter& writer) const { return orb_ ? writer.object_type(RObj::ORBEVBKPTCLNT) : writer; }
    State& state_;
    uint32_t proxyId_;
    bool source_;
    bool orb_;
    std::string fileName_;
};

} // namespace qz::dbk::server
