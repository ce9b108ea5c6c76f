// The call-back proxies: each stands for one of the client's call-back objects, calls it for the server's requests and
// sends back what it answered. The server addresses each by the id that the client gave it.
#pragma once

#include "debugger/win32src/remote/rproc.h"

#include <deque>

namespace qz::dbk::remote {

// Calls `serve` with the fields of a call-back of message `Request`, and sends back the answer that it gives; a
// packet of another message is not this one's. True when it was this message.
template <class Request, class Serve>
bool serve_as(RConnection& client, const Received& request, Serve&& serve)
{
    auto fields = decode_request<Request>(request.packet);
    if (!fields)
        return false;
    if (std::optional<typename Request::Reply> answer = serve(*fields))
        client.reply<Request>(request, *answer);
    return true;
}

class BkPtClntProxy final : public ProxyObj {
public:
    BkPtClntProxy(RConnection& client, RObj type, RStub& owner) : ProxyObj(client, type), owner_(owner) {}
    // Anything else is not a call-back of a breakpoint, and is left unanswered.
    void invoke(const Received& request) override
    {
        auto verified = [this](const auto& call) { return on_verified(call); };
        auto occurs = [this](const auto& call) { return when_occurs(call); };
        serve_as<RP_BkPtClnt_onVerified_Rqst>(client_, request, verified) ||
            serve_as<RP_SrcBkPtClnt_onVerified_Rqst>(client_, request, verified) ||
            serve_as<RP_BkPtClnt_whenOccurs_Rqst>(client_, request, occurs) ||
            serve_as<RP_SrcBkPtClnt_whenOccurs_Rqst>(client_, request, occurs) ||
            serve_as<RP_SrcBkPtClnt_getFn_Rqst>(client_, request,
                                                [&](const auto&) {
                                                    const char* name = nullptr;
                                                    HResult result = owner_.srcOps ? owner_.srcOps->getFn(&name) : S_OK;
                                                    return std::optional(
                                                        TextReply{.text = optional_text(name), .result = result});
                                                }) ||
            serve_as<RP_SrcBkPtClnt_getLn_Rqst>(client_, request, [&](const auto&) {
                uint32_t line = 0;
                HResult result = owner_.srcOps ? owner_.srcOps->getLn(&line) : S_OK;
                return std::optional(WordReply{.value = line, .result = result});
            });
    }

private:
    template <class Call>
    std::optional<ResultReply> on_verified(const Call& call)
    {
        IDbkBkPtClntOps* ops = owner_.ops.get();
        return ResultReply{.result = ops ? ops->onVerified(call.isVerified, call.isInvalid) : S_OK};
    }
    template <class Call>
    std::optional<WordReply> when_occurs(const Call& call)
    {
        IDbkBkPtClntOps* ops = owner_.ops.get();
        RThread* thread = owner_.proc ? owner_.proc->thread_of_server_id(call.thread) : nullptr;
        uint32_t stopIt = 1;
        HResult result = ops ? ops->whenOccurs(call.address, thread, &stopIt) : S_OK;
        return WordReply{.value = stopIt, .result = result};
    }
    RStub& owner_;
};

class ThreadClntProxy final : public ProxyObj {
public:
    ThreadClntProxy(RConnection& client, RThread& thread) : ProxyObj(client, RObj::THREADCLNT), thread_(thread) {}
    void invoke(const Received& request) override
    {
        IDbkThreadClntOps* ops = thread_.ops();
        serve_as<RP_ThreadClnt_ntfyThread_Rqst>(client_, request,
                                                [&](const auto& call) {
                                                    const auto event = static_cast<DbkThreadEv>(call.value);
                                                    HResult result = ops ? ops->ntfyThread(event) : S_OK;
                                                    if (ops && event == DbkThreadEv::STOP)
                                                        client_.note_wait_ending();
                                                    return std::optional(ResultReply{.result = result});
                                                }) ||
            serve_as<RP_ThreadClnt_ntfy1stChanceException_Rqst>(client_, request, [&](const auto&) {
                uint32_t stopIt = 0;
                HResult result = ops ? ops->ntfy1stChanceException(&stopIt) : S_OK;
                return std::optional(WordReply{.value = stopIt, .result = result});
            });
    }

private:
    RThread& thread_;
};

class ProcClntProxy final : public ProxyObj {
public:
    ProcClntProxy(RConnection& client, RProc& proc) : ProxyObj(client, RObj::PROCCLNT), proc_(proc) {}
    void invoke(const Received& request) override
    {
        IDbkProcClntOps* ops = proc_.ops();
        serve_as<RP_ProcClnt_ntfyNewEventLogData_Rqst>(
            client_, request,
            [&](const auto&) {
                return std::optional(ResultReply{.result = ops ? ops->ntfyNewEventLogData() : S_OK});
            }) ||
            serve_as<RP_ProcClnt_ntfyProcGone_Rqst>(
                client_, request,
                [&](const auto&) { return std::optional(ResultReply{.result = ops ? ops->ntfyProcGone() : S_OK}); }) ||
            serve_as<RP_ProcClnt_ntfyNewThread_Rqst>(client_, request,
                                                     [&](const auto& call) { return new_thread(call.value); }) ||
            serve_as<RP_ProcClnt_ntfyThreadGone_Rqst>(client_, request,
                                                      [&](const auto& call) { return thread_gone(call.value); }) ||
            serve_as<RP_ProcClnt_stopOnFirstAddr_Rqst>(
                client_, request,
                [&](const auto& call) {
                    RThread* thread = proc_.thread_of_server_id(call.thread);
                    uint32_t stopIt = 0;
                    HResult result = ops ? ops->stopOnFirstAddr(call.address, thread, &stopIt) : S_OK;
                    return std::optional(WordReply{.value = stopIt, .result = result});
                }) ||
            serve_as<RP_ProcClnt_addrToString_Rqst>(
                client_, request,
                [&](const auto& call) {
                    // The buffer is the server's length, bounded so that a hostile length cannot make us allocate at
                    // will.
                    uint32_t length = std::min<uint32_t>(call.bufferSize, 4096);
                    text_ = std::string(length + 1, '\0');
                    uint32_t handled = 0;
                    HResult result = ops ? ops->addrToString(call.offset, call.kindAndSelector, call.segment,
                                                             text_.data(), length, &handled)
                                         : S_OK;
                    text_.resize(std::strlen(text_.c_str()));
                    return std::optional(TextWordReply{.text = text_, .value = handled, .result = result});
                }) ||
            serve_as<RP_ProcClnt_findLineCodesIter_Rqst>(
                client_, request,
                [&](const auto& call) {
                    uint32_t out = 0;
                    HResult result = ops ? ops->findLineCodesIter(call.value, &out) : S_OK;
                    return std::optional(WordReply{.value = out, .result = result});
                }) ||
            serve_as<RP_ProcClnt_getSrcLinesIter_Rqst>(
                client_, request,
                [&](const auto& call) {
                    uint32_t out = 0;
                    HResult result = ops ? ops->getSrcLinesIter(call.line, call.context, &out) : S_OK;
                    return std::optional(WordReply{.value = out, .result = result});
                }) ||
            serve_as<RP_ProcClnt_ntfyEvaluatorDelta_Rqst>(
                client_, request, [&](const auto& call) { return evaluator_delta(call.kind, call.added != 0); });
    }

private:
    std::optional<ProxyReply> new_thread(DbkThreadId_t id)
    {
        if (proc_.thread_of_id(id)) {
            client_.drop("a second thread of one id");
            return std::nullopt;
        }
        IDbkProcClntOps* ops = proc_.ops();
        RThread* thread = proc_.add_thread(id);
        IDbkThreadClntOps* threadOps = nullptr;
        HResult result = ops ? ops->ntfyNewThread(id, &threadOps) : S_OK;
        thread->set_ops(threadOps);
        return ProxyReply{.proxy = thread->callback_id(), .result = result};
    }
    std::optional<ResultReply> thread_gone(DbkThreadId_t id)
    {
        if (!proc_.remove_thread(id)) {
            client_.drop("( rThread )");
            return std::nullopt;
        }
        IDbkProcClntOps* ops = proc_.ops();
        return ResultReply{.result = ops ? ops->ntfyThreadGone(id) : S_OK};
    }
    // A restarted process announces its evaluators again, without removing them first: the new one takes the old
    // one's place.
    std::optional<ProxyReply> evaluator_delta(uint32_t kindWord, bool added)
    {
        auto kind = static_cast<DbkEval>(kindWord);
        if (kindWord > static_cast<uint32_t>(DbkEval::CONSTANT) || (!proc_.remove_evaluator(kind) && !added)) {
            client_.drop("(rEvaluator)");
            return std::nullopt;
        }
        IDbkProcClntOps* ops = proc_.ops();
        IDbkEvaluatorClntOps* evaluatorOps = nullptr;
        if (!added) {
            HResult result = ops ? ops->ntfyEvaluatorDelta(kind, 0, &evaluatorOps) : S_OK;
            if (evaluatorOps)
                evaluatorOps->Release();
            return ProxyReply{.proxy = 0, .result = result};
        }
        REvaluator* evaluator = proc_.add_evaluator(kind);
        HResult result = ops ? ops->ntfyEvaluatorDelta(kind, 1, &evaluatorOps) : S_OK;
        evaluator->set_ops(evaluatorOps);
        return ProxyReply{.proxy = evaluator->callback_id(), .result = result};
    }

    RProc& proc_;
    std::string text_; // the answer of addrToString, until it is sent
};

class EvaluatorClntProxy final : public ProxyObj {
public:
    EvaluatorClntProxy(RConnection& client, REvaluator& evaluator)
        : ProxyObj(client, RObj::EVALUATORCLNT), evaluator_(evaluator)
    {
    }
    void invoke(const Received& request) override
    {
        serve_as<RP_EvaluatorClnt_ntfyLinkUnitDelta_Rqst>(client_, request, [&](const auto& call) {
            return link_unit_delta(call.linkUnitId, call.added != 0, call.hasDebugInfo);
        });
    }

private:
    std::optional<ProxyReply> link_unit_delta(DbkLinkUnitId_t id, bool added, uint32_t hasDebugInfo)
    {
        if (added ? evaluator_.link_unit(id) != nullptr : !evaluator_.remove_link_unit(id)) {
            client_.drop("(rLinkUnit)");
            return std::nullopt;
        }
        IDbkEvaluatorClntOps* ops = evaluator_.ops();
        IDbkLinkUnitClntOps* unitOps = nullptr;
        if (!added) {
            HResult result = ops ? ops->ntfyLinkUnitDelta(id, 0, 0, &unitOps) : S_OK;
            if (unitOps)
                unitOps->Release();
            return ProxyReply{.proxy = 0, .result = result};
        }
        RLinkUnit* unit = evaluator_.add_link_unit(id);
        HResult result = ops ? ops->ntfyLinkUnitDelta(id, 1, hasDebugInfo, &unitOps) : S_OK;
        unit->set_ops(unitOps);
        return ProxyReply{.proxy = unit->callback_id(), .result = result};
    }

    REvaluator& evaluator_;
};

class LinkUnitClntProxy final : public ProxyObj {
public:
    LinkUnitClntProxy(RConnection& client, RLinkUnit& unit) : ProxyObj(client, RObj::LINKUNITCLNT), unit_(unit) {}
    void invoke(const Received& request) override
    {
        IDbkLinkUnitClntOps* ops = unit_.ops();
        serve_as<RP_LinkUnitClnt_compUnitInfo_Rqst>(
            client_, request,
            [&](const auto& call) {
                std::string name(call.name.value_or(""));
                uint32_t out = 0;
                HResult result =
                    ops ? ops->compUnitInfo(name.c_str(), call.value2, call.value3, call.value4, &out) : S_OK;
                return std::optional(WordReply{.value = out, .result = result});
            }) ||
            serve_as<RP_LinkUnitClnt_entryPointInfo_Rqst>(client_, request, [&](const auto& call) {
                std::string name(call.name.value_or(""));
                uint32_t out = 0;
                HResult result =
                    ops ? ops->entryPointInfo(name.c_str(), call.value2, call.value3, call.value4, &out) : S_OK;
                return std::optional(WordReply{.value = out, .result = result});
            });
    }

private:
    RLinkUnit& unit_;
};

class DbkClntProxy final : public ProxyObj {
public:
    explicit DbkClntProxy(RConnection& client) : ProxyObj(client, RObj::SESSIONCLNT) {}
    void invoke(const Received& request) override
    {
        serve_as<RP_SessionClnt_apiComplete_Rqst>(client_, request, [&](const auto&) { return complete(request); }) ||
            serve_as<RP_SessionClnt_ntfyProcObjectDeleted_Rqst>(
                client_, request, [&](const auto& call) { return process_deleted(call.value); }) ||
            serve_as<RP_SessionClnt_osProcIter_Rqst>(client_, request, [&](const auto& call) {
                IDbkSessionClntOps* ops = client_.sessionOps();
                uint32_t goOn = 0;
                std::string name(call.exeFileName.value_or(""));
                HResult result = ops ? ops->osProcIter(name.c_str(), call.osProcessId, &goOn) : S_OK;
                return std::optional(WordReply{.value = goOn, .result = result});
            });
    }

private:
    std::optional<ResultReply> complete(const Received& request)
    {
        IDbkSessionClntOps* ops = client_.sessionOps();
        {
            auto wire = decode_api_complete(request.packet);
            IDbkInspect* inspector = nullptr;
            if (wire && wire->kind == static_cast<uint32_t>(DbkErrInfoKind::INSPECT_RESULT)) {
                // That of an inspector deleted while its call ran names none, and comes without one.
                const uint32_t named = wire->payload[0];
                inspector = named == unknownServerId ? nullptr : client_.inspector_of_server_id(named);
                if (!inspector && named != unknownServerId)
                    wire.reset(); // an inspector that the client never made
            }
            if (!wire) {
                client_.drop("a completion that is not sound");
                return std::nullopt;
            }
            // The record's texts stay readable until the next completion, as those of a local session stay until
            // the evaluator's next request; one that comes while the client is still in apiComplete keeps them too.
            if (completing_ == 0)
                kept_.clear();
            WireErrInfo& record = kept_.emplace_back(std::move(*wire));
            DbkErrInfo info = native_err_info(record, inspector);
            ++completing_;
            HResult result = ops ? ops->apiComplete(&info) : S_OK;
            --completing_;
            if (ops)
                client_.note_wait_ending();
            return ResultReply{.result = result};
        }
    }
    std::optional<ResultReply> process_deleted(uint32_t serverProcessId)
    {
        RProc* proc = client_.process_of_server_id(serverProcessId);
        if (!proc) {
            client_.drop("(pp)");
            return std::nullopt;
        }
        proc->object_deleted();
        IDbkSessionClntOps* ops = client_.sessionOps();
        return ResultReply{.result = ops ? ops->ntfyProcObjectDeleted(proc) : S_OK};
    }

    std::deque<WireErrInfo> kept_; // the records of the last completion and of those inside its call-back
    int completing_ = 0;
};

} // namespace qz::dbk::remote
