// The server's call-back objects, which the local session calls: each sends the call-back to the client's proxy
// that the client named for it, waits for the answer and returns what the client answered.
#pragma once

#include "support/dbkserver/server_state.h"

namespace qz::dbk::server {

class SessionOps final : public platform::ListedObject<IDbkSessionClntOps> {
public:
    explicit SessionOps(State& state) : state_(state) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkSessionClntOps>;
    }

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
        state_.call_back(state_.sessionProxyId, RP_SessionClnt_ntfyProcObjectDeleted_Rqst{.value = id});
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
        auto reply =
            state_.call_back(state_.sessionProxyId, RP_SessionClnt_osProcIter_Rqst{.exeFileName = view(exeFileName),
                                                                                   .osProcessId = osProcessId});
        return state_.answer_word(reply, continueListing, 0);
    }

private:
    State& state_;
};

// A call-back object that stands for one call-back proxy of the client, which it names by the proxy's id.
template <class Face>
class ProxiedOps : public platform::ListedObject<Face> {
protected:
    ProxiedOps(State& state, uint32_t proxyId) : state_(state), proxyId_(proxyId) {}

    State& state_;
    uint32_t proxyId_;
};

class ThreadOps final : public ProxiedOps<IDbkThreadClntOps> {
public:
    ThreadOps(State& state, uint32_t proxyId) : ProxiedOps(state, proxyId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkThreadClntOps>;
    }

    HResult ntfyThread(DbkThreadEv event) override
    {
        state_.call_back(proxyId_, RP_ThreadClnt_ntfyThread_Rqst{.value = static_cast<uint32_t>(event)});
        return S_OK;
    }
    HResult ntfy1stChanceException(uint32_t* answer) override
    {
        return state_.answer_word(state_.call_back(proxyId_, RP_ThreadClnt_ntfy1stChanceException_Rqst{}), answer, 0);
    }
    HResult javaEvaluateFcn() override { return S_OK; }
    HResult scopeIter(uintptr_t, uintptr_t, uint32_t*) override { return S_OK; }
    HResult varInfoIter(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                        uint32_t*) override
    {
        return S_OK;
    }
};

class LinkUnitOps final : public ProxiedOps<IDbkLinkUnitClntOps> {
public:
    LinkUnitOps(State& state, uint32_t proxyId) : ProxiedOps(state, proxyId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkLinkUnitClntOps>;
    }

    HResult entryPointInfo(const char* name, DbkTargetAddr address, uint32_t value3, uint32_t value4,
                           uint32_t* result) override
    {
        return info<RP_LinkUnitClnt_entryPointInfo_Rqst>(name, address, value3, value4, result);
    }
    HResult compUnitInfo(const char* name, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t* result) override
    {
        return info<RP_LinkUnitClnt_compUnitInfo_Rqst>(name, value2, value3, value4, result);
    }
    HResult compUnitEntryPointInfo() override { return S_OK; }
    HResult ntfyCompUnitDelta() override { return S_OK; }

private:
    template <class Request>
    HResult info(const char* name, uint32_t value2, uint32_t value3, uint32_t value4, uint32_t* result)
    {
        auto reply = state_.call_back(
            proxyId_, Request{.name = view(name), .value2 = value2, .value3 = value3, .value4 = value4});
        return state_.answer_word(reply, result, 0);
    }
};

class EvaluatorOps final : public ProxiedOps<IDbkEvaluatorClntOps> {
public:
    EvaluatorOps(State& state, uint32_t proxyId) : ProxiedOps(state, proxyId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkEvaluatorClntOps>;
    }

    HResult ntfyLinkUnitDelta(DbkLinkUnitId_t linkUnitId, uint32_t added, uint32_t hasDebugInfo,
                              IDbkLinkUnitClntOps** clntOps) override
    {
        auto reply =
            state_.call_back(proxyId_, RP_EvaluatorClnt_ntfyLinkUnitDelta_Rqst{
                                           .linkUnitId = linkUnitId, .added = added, .hasDebugInfo = hasDebugInfo});
        if (clntOps)
            *clntOps = reply && added ? new LinkUnitOps(state_, reply->proxy) : nullptr;
        return S_OK;
    }
};

class ProcOps final : public ProxiedOps<IDbkProcClntOps> {
public:
    ProcOps(State& state, uint32_t proxyId) : ProxiedOps(state, proxyId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkProcClntOps>;
    }

    HResult ntfyNewEventLogData() override
    {
        state_.call_back(proxyId_, RP_ProcClnt_ntfyNewEventLogData_Rqst{});
        return S_OK;
    }
    HResult ntfyProcGone() override
    {
        state_.call_back(proxyId_, RP_ProcClnt_ntfyProcGone_Rqst{});
        return S_OK;
    }
    HResult ntfyThreadGone(DbkThreadId_t threadId) override
    {
        state_.call_back(proxyId_, RP_ProcClnt_ntfyThreadGone_Rqst{.value = threadId});
        return S_OK;
    }
    HResult ntfyNewThread(DbkThreadId_t threadId, IDbkThreadClntOps** clntOps) override
    {
        auto reply = state_.call_back(proxyId_, RP_ProcClnt_ntfyNewThread_Rqst{.value = threadId});
        if (clntOps)
            *clntOps = reply ? new ThreadOps(state_, reply->proxy) : nullptr;
        return S_OK;
    }
    HResult stopOnFirstAddr(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        uint32_t id = state_.thread_id(thread);
        auto reply = state_.call_back(proxyId_, RP_ProcClnt_stopOnFirstAddr_Rqst{.address = address, .thread = id});
        return state_.answer_word(reply, answer, 0);
    }
    HResult addrToString(uint32_t offset, uint32_t kindAndSelector, uint32_t segment, char* buffer, uint32_t bufferSize,
                         uint32_t* handled) override
    {
        auto reply = state_.call_back(proxyId_, RP_ProcClnt_addrToString_Rqst{.offset = offset,
                                                                              .kindAndSelector = kindAndSelector,
                                                                              .segment = segment,
                                                                              .bufferSize = bufferSize});
        copy_text(reply ? reply->text : std::nullopt, buffer, bufferSize);
        if (handled)
            *handled = reply ? reply->value : 0;
        return S_OK;
    }
    HResult ntfyEvaluatorDelta(DbkEval kind, uint32_t added, IDbkEvaluatorClntOps** clntOps) override
    {
        auto reply = state_.call_back(
            proxyId_, RP_ProcClnt_ntfyEvaluatorDelta_Rqst{.kind = static_cast<uint32_t>(kind), .added = added});
        if (clntOps)
            *clntOps = reply && added ? new EvaluatorOps(state_, reply->proxy) : nullptr;
        return S_OK;
    }
    HResult findLineCodesIter(DbkTargetAddr codeAddress, uint32_t* result) override
    {
        return state_.answer_word(state_.call_back(proxyId_, RP_ProcClnt_findLineCodesIter_Rqst{.value = codeAddress}),
                                  result, 0);
    }
    HResult getSrcLinesIter(uint32_t line, uint32_t context, uint32_t* result) override
    {
        return state_.answer_word(
            state_.call_back(proxyId_, RP_ProcClnt_getSrcLinesIter_Rqst{.line = line, .context = context}), result, 0);
    }
};

// The call-back object of one breakpoint; a source breakpoint's also answers with its file and line.
class BkPtOps final : public ProxiedOps<IDbkSrcBkPtClntOps> {
public:
    enum class Kind { address, source, orb };
    BkPtOps(State& state, uint32_t proxyId, Kind kind)
        : ProxiedOps(state, proxyId), source_(kind == Kind::source), orb_(kind == Kind::orb)
    {
    }
    // Only a source breakpoint's answers the source face.
    platform::InterfaceIds interface_ids() const override
    {
        if (source_)
            return platform::interface_list<platform::IID_IUnknown, IID_IDbkBkPtClntOps, IID_IDbkSrcBkPtClntOps>;
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkBkPtClntOps>;
    }

    HResult whenOccurs(DbkTargetAddr address, IDbkThread* thread, uint32_t* answer) override
    {
        uint32_t id = state_.thread_id(thread);
        if (source_)
            return state_.answer_word(
                state_.call_back(proxyId_, RP_SrcBkPtClnt_whenOccurs_Rqst{.address = address, .thread = id}), answer,
                1);
        return state_.answer_word(
            state_.call_back(proxyId_, RP_BkPtClnt_whenOccurs_Rqst{.address = address, .thread = id}, face()), answer,
            1);
    }
    HResult onVerified(uint32_t isVerified, uint32_t isInvalid) override
    {
        if (source_)
            state_.call_back(proxyId_,
                             RP_SrcBkPtClnt_onVerified_Rqst{.isVerified = isVerified, .isInvalid = isInvalid});
        else
            state_.call_back(proxyId_, RP_BkPtClnt_onVerified_Rqst{.isVerified = isVerified, .isInvalid = isInvalid},
                             face());
        return S_OK;
    }
    HResult getFn(const char** fileName) override
    {
        auto reply = state_.call_back(proxyId_, RP_SrcBkPtClnt_getFn_Rqst{});
        fileName_ = reply ? std::string(reply->text.value_or("")) : std::string();
        if (fileName)
            *fileName = fileName_.c_str();
        return S_OK;
    }
    HResult getLn(uint32_t* line) override
    {
        return state_.answer_word(state_.call_back(proxyId_, RP_SrcBkPtClnt_getLn_Rqst{}), line, 0);
    }

private:
    // The call-back face of an ORB event breakpoint has a type of its own.
    std::optional<RObj> face() const { return orb_ ? std::optional(RObj::ORBEVBKPTCLNT) : std::nullopt; }
    bool source_;
    bool orb_;
    std::string fileName_;
};

} // namespace qz::dbk::server
