// The proxy of a remote process: it lists the process's threads, evaluators and breakpoints, and answers the client
// from them where the answer needs no server.
#pragma once

#include "debugger/win32src/remote/rbkpt.h"
#include "debugger/win32src/remote/rsymbols.h"
#include "debugger/win32src/remote/rthread.h"

namespace qz::dbk::remote {

class RProc final : public platform::ListedObject<IDbkProc> {
public:
    RProc(RConnection* client, IDbkProcClntOps* ops);
    ~RProc() override;
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkProc>;
    }

    RConnection* client() const { return client_; }
    IDbkProcClntOps* ops() const { return ops_.get(); }
    uint32_t serverProcessId = 0;
    DbkProcId_t sessionProcId = 0; // the id that the client's session gave the process; the server's id when 0
    uint32_t callback_id() const;

    uint32_t server_id()
    {
        if (serverId_ == unknownServerId && client_) {
            if (auto reply = client_->ask(0, RP_Session_getProc_Rqst{.value = serverProcessId}))
                serverId_ = reply->process;
        }
        return serverId_;
    }
    template <class Request>
    AnswerTo<Request> ask(const Request& request = {})
    {
        if (!client_ || server_id() == unknownServerId)
            return std::nullopt;
        return client_->ask(serverId_, request);
    }

    RThread* thread_of_id(DbkThreadId_t id) const
    {
        return find_entry(threads_, [id](RThread* thread) { return thread->id() == id; });
    }
    RThread* thread_of_server_id(uint32_t serverId) const
    {
        if (serverId == unknownServerId)
            return nullptr; // also the id of a thread whose own could not be learnt
        return find_entry(threads_, [serverId](RThread* thread) { return thread->server_id() == serverId; });
    }
    RThread* add_thread(DbkThreadId_t id)
    {
        auto* thread = new RThread(this, id);
        threads_.push_back(thread);
        return thread;
    }
    bool remove_thread(DbkThreadId_t id)
    {
        return remove_entry(
            threads_, [id](RThread* thread) { return thread->id() == id; },
            [](RThread* thread) { thread->release_kernel_side(); });
    }
    void handleLostConnection();
    void release_kernel_side();
    // The server deleted its process object after the process ended. The proxy stays listed with its connection,
    // as a local process object stays with its session: what the server's object still answers (the event log, a
    // terminate that comes too late) is asked of it, and a lost connection announces nothing more for it.
    void object_deleted();
    bool deleted = false;
    bool attached = false; // else created on the host

    HResult procType(uint32_t* kind, uint32_t* subKind) override
    {
        if (kind)
            *kind = 1;
        if (subKind)
            *subKind = attached ? 2 : 1;
        return S_OK;
    }
    HResult procState(uint32_t* state) override
    {
        if (state)
            *state = client_ && client_->connected() && !deleted ? 1 : 0;
        return S_OK;
    }
    HResult dbkProcId(DbkProcId_t* procId) override
    {
        if (procId)
            *procId = sessionProcId ? sessionProcId : serverProcessId;
        return S_OK;
    }
    HResult dbkHostId(DbkHostId_t* hostId) override
    {
        if (hostId)
            *hostId = client_ ? client_->hostId() : 0;
        return S_OK;
    }
    HResult procOsInfo(uint32_t* handle, uint32_t* osProcessId, DbkTargetAddr* imageBase, DbkRet_t* ret) override
    {
        auto reply = ask(RP_Proc_procOsInfo_Rqst{});
        if (reply) {
            store(handle, reply->processHandle);
            store(osProcessId, reply->osProcessId);
            store(imageBase, reply->imageBase);
        }
        return status_answer(reply, ret);
    }
    HResult getThreadIds(DbkThreadId_t* ids, uint32_t capacity, uint32_t* count, DbkRet_t* ret) override
    {
        uint32_t n = 0;
        for (RThread* thread : threads_)
            if (ids && n < capacity)
                ids[n++] = thread->id();
        if (count)
            *count = ids ? n : static_cast<uint32_t>(threads_.size());
        if (ret)
            *ret = DbkRet_t::ok();
        return S_OK;
    }
    HResult getThread(DbkThreadId_t threadId, IDbkThread** thread) override
    {
        if (!thread)
            return platform::E_POINTER;
        RThread* found = thread_of_id(threadId);
        *thread = found ? ComRef<IDbkThread>(found).detach() : nullptr;
        return S_OK;
    }
    // The status of stop and run is not what their caller reads: the reply carries it, and it is passed on.
    HResult stop(DbkRet_t* ret) override { return status_answer(ask(RP_Proc_stop_Rqst{}), ret); }
    HResult run(DbkRet_t* ret) override { return status_answer(ask(RP_Proc_run_Rqst{}), ret); }
    HResult runToFirstSource(DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Proc_runToFirstSource_Rqst{}), ret);
    }
    HResult terminate(uint32_t word, DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Proc_terminate_Rqst{.value = word}), ret);
    }
    HResult reStart(const char* arguments, DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Proc_reStart_Rqst{.arguments = optional_text(arguments)}), ret);
    }
    HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret) override
    {
        auto reply = ask(RP_Proc_getMem_Rqst{.address = address, .count = count});
        std::optional<uint32_t> copied;
        if (reply)
            copied = copy_memory(reply->packet->packet, std::span<uint8_t>(buffer, buffer ? count : 0));
        if (!copied) {
            if (countRead)
                *countRead = 0;
            set_lost(ret);
            if (reply)
                client_->drop("more memory than was asked for");
            return S_OK;
        }
        store(countRead, *copied);
        return status_answer(reply, ret);
    }
    HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                   DbkRet_t* ret) override
    {
        auto reply =
            ask(RP_Proc_setMem_Rqst{.address = address, .count = count, .bytes = ByteSpan(buffer, buffer ? count : 0)});
        store(countWritten, reply ? std::min(reply->value, count) : 0);
        return status_answer(reply, ret);
    }
    HResult getMemPAddr(DbkAddr_t, uint32_t, uint8_t*, uint32_t*, DbkRet_t*) override
    {
        return not_implemented("RProc::getMemPAddr");
    }
    HResult setMemPAddr(DbkAddr_t, uint32_t, const uint8_t*, uint32_t*, DbkRet_t*) override
    {
        return not_implemented("RProc::setMemPAddr");
    }
    HResult findLineCodes(const DbkCodePos* position, uint32_t iteration1, uint32_t iteration2, DbkRet_t* ret) override
    {
        Bytes item = position ? encode_position(*position) : Bytes();
        return status_answer(
            ask(RP_Proc_findLineCodes_Rqst{.position = position ? std::optional<ByteSpan>(item) : std::nullopt,
                                           .iteration1 = iteration1,
                                           .iteration2 = iteration2}),
            ret);
    }
    HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) override
    {
        auto reply = ask(RP_Proc_findSourceLine_Rqst{.value = address});
        if (!reply)
            return S_OK;
        store(word1, reply->word1);
        store(word2, reply->word2);
        if (position)
            *position = reply->position;
        return reply->result;
    }
    HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                        DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Proc_getSrcLines_Rqst{
                                 .fileIndex = fileIndex, .line = line, .linkUnitId = linkUnitId, .context = context}),
                             ret);
    }
    template <class Request>
    HResult named(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result)
    {
        auto reply = ask(Request{.address = address, .bufferSize = size});
        copy_text(reply ? reply->text : std::nullopt, buffer, size);
        store(result, reply ? reply->value : 0);
        return result_of(reply);
    }
    HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result) override
    {
        return named<RP_Proc_getNearestSymName_Rqst>(address, buffer, size, result);
    }
    HResult getLinkName(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result) override
    {
        return named<RP_Proc_getLinkName_Rqst>(address, buffer, size, result);
    }
    HResult getDisasm(IDbkDisasm** disasm) override
    {
        if (!disasm)
            return platform::E_POINTER;
        *disasm = nullptr;
        if (!disasm_) {
            auto reply = ask(RP_Proc_getDisasm_Rqst{});
            if (!reply || reply->object == unknownServerId)
                return S_OK;
            disasm_ = ComRef<RDisasm>::adopt(new RDisasm(this, reply->object));
        }
        *disasm = ComRef<IDbkDisasm>(disasm_.get()).detach();
        return S_OK;
    }
    RInspect* inspector_of_server_id(uint32_t serverId) const
    {
        for (RThread* thread : threads_)
            if (RInspect* found = thread->inspector_of_server_id(serverId))
                return found;
        return nullptr;
    }
    HResult disasmAt(DbkAddr_t address, char* text, uint32_t textSize, uint32_t* length, uint32_t* flags,
                     DbkRet_t* ret) override
    {
        auto reply = ask(RP_Proc_disasmAt_Rqst{.address = address, .textSize = textSize});
        copy_text(reply ? reply->text : Text(""), text, textSize);
        if (reply) {
            store(length, reply->length);
            store(flags, reply->flags);
        }
        return status_answer(reply, ret);
    }
    // An evaluator's option points into this host's evaluator, which the server cannot reach: it does not travel.
    static void refuse_evaluator_option(const DbkOption& option)
    {
        if (option.kind == DbkProcOpt::EVALUATOR_OPTION)
            dbkAssert("!\"DbkProcOpt_EVALUATOR_OPTION is not marshalled\"", __FILE__, __LINE__);
    }
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override
    {
        if (!option)
            return platform::E_POINTER;
        refuse_evaluator_option(*option);
        auto wire = read_native_option(*option, OptionUse::get);
        if (!wire) {
            if (ret)
                *ret = DbkRet_t::err(DbkErr::badOption);
            return S_OK;
        }
        Bytes record = encode_option_record(*wire, OptionUse::get);
        auto reply = ask(RP_Proc_getOpt_Rqst{.option = ByteSpan(record)});
        std::optional<WireOption> answer;
        if (reply)
            answer = decode_get_opt_reply(reply->packet->packet);
        if (!answer || answer->kind != wire->kind || !write_native_option(*answer, *option)) {
            set_lost(ret);
            return S_OK;
        }
        return status_answer(reply, ret);
    }
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override
    {
        if (!option)
            return platform::E_POINTER;
        refuse_evaluator_option(*option);
        auto wire = read_native_option(*option, OptionUse::set);
        if (!wire) {
            if (ret)
                *ret = DbkRet_t::err(DbkErr::badOption);
            return S_OK;
        }
        Bytes record = encode_option_record(*wire, OptionUse::set);
        return status_answer(ask(RP_Proc_setOpt_Rqst{.option = ByteSpan(record)}), ret);
    }
    HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) override
    {
        auto reply = ask(RP_Proc_getEvaluatorIds_Rqst{.value = capacity});
        std::optional<ArrayAnswer> answer;
        if (reply)
            answer = copy_word_array(reply->count, reply->kinds,
                                     std::span<uint32_t>(reinterpret_cast<uint32_t*>(kinds), kinds ? capacity : 0));
        store(count, answer ? answer->copied : 0);
        store(reserved, answer ? reply->reserved : 0);
        return result_of(reply);
    }
    HResult getEvaluator(DbkEval kind, IDbkEvaluator** evaluator) override
    {
        if (!evaluator)
            return platform::E_POINTER;
        REvaluator* found = evaluator_of_kind(kind);
        *evaluator = found ? ComRef<IDbkEvaluator>(found).detach() : nullptr;
        return S_OK;
    }
    HResult getLinkUnit(DbkLinkUnitId_t id, IDbkLinkUnit** linkUnit) override
    {
        if (!linkUnit)
            return platform::E_POINTER;
        dbkTrace("RProc::getLinkUnit");
        *linkUnit = nullptr;
        for (REvaluator* evaluator : evaluators_)
            if (RLinkUnit* found = evaluator->link_unit(id)) {
                *linkUnit = ComRef<IDbkLinkUnit>(found).detach();
                break;
            }
        return S_OK;
    }
    REvaluator* evaluator_of_kind(DbkEval kind) const
    {
        return find_entry(evaluators_, [kind](REvaluator* evaluator) { return evaluator->kind() == kind; });
    }
    REvaluator* add_evaluator(DbkEval kind)
    {
        auto* evaluator = new REvaluator(this, kind);
        evaluators_.push_back(evaluator);
        return evaluator;
    }
    bool remove_evaluator(DbkEval kind)
    {
        return remove_entry(
            evaluators_, [kind](REvaluator* evaluator) { return evaluator->kind() == kind; },
            [](REvaluator* evaluator) {
                evaluator->process_gone();
                evaluator->release_kernel_side();
            });
    }
    HResult newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt) override;
    HResult newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                        IDbkAddrBkPt** bkPt) override;
    HResult setQGEvBkPt(IDbkBkPtClntOps*, IDbkQGEvBkPt** bkPt) override
    {
        if (bkPt)
            *bkPt = nullptr;
        return S_OK;
    }
    HResult setXEvBkPt(IDbkBkPtClntOps*, IDbkXEvBkPt**) override { return not_implemented("RProc::setXEvBkPt"); }
    HResult setOrbEvBkPt(IDbkBkPtClntOps* clntOps, IDbkOrbEvBkPt** bkPt) override;
    HResult delBkPt(IDbkBkPt* bkPt) override
    {
        auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                               [&](const auto& entry) { return entry.first == bkPt; });
        if (it == breakpoints_.end()) {
            // A remote breakpoint that is no longer listed was deleted before: a second delete changes nothing.
            if (dynamic_cast<RStub*>(bkPt))
                return S_OK;
            dbkAssert("dynamic_cast<RStub *>(bkPt)", __FILE__, __LINE__);
            return platform::E_INVALIDARG;
        }
        RStub* stub = it->second;
        auto reply = ask(RP_Proc_delBkPt_Rqst{.breakpoint = stub->serverId});
        stub->proc = nullptr;
        stub->callback.reset();
        if (bkPt == orbEvBkPt_)
            orbEvBkPt_ = nullptr;
        bkPt->Release();
        breakpoints_.erase(it);
        return result_of(reply);
    }
    HResult delAllBkPts() override
    {
        while (!breakpoints_.empty())
            delBkPt(breakpoints_.back().first);
        return S_OK;
    }
    HResult getNextEvent(DbkLogEvent* event, uint32_t* more) override
    {
        if (more)
            *more = 0;
        if (!event || event->structSize != sizeof(DbkLogEvent))
            return platform::E_INVALIDARG;
        if (!client_ || !client_->connected())
            return S_OK;
        auto reply = ask(RP_Proc_getNextEvent_Rqst{});
        if (!reply)
            return S_OK;
        static_assert(sizeof reply->event == sizeof(DbkLogEvent));
        std::memcpy(static_cast<void*>(event), reply->event.data(), sizeof reply->event);
        event->structSize = sizeof(DbkLogEvent);
        store(more, reply->more);
        return reply->result;
    }
    HResult clearPendingLogEvents() override { return result_of(ask(RP_Proc_clearPendingLogEvents_Rqst{})); }
    HResult isEvaluatorBusy(uint32_t* busy) override { return word_answer(ask(RP_Proc_isEvaluatorBusy_Rqst{}), busy); }
    HResult addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start) override
    {
        return word_answer(ask(RP_Proc_addrOfEnclosingProcedure_Rqst{.value = address}), start);
    }
    HResult setClntOps(IDbkProcClntOps* clntOps) override
    {
        ops_ = ComRef<IDbkProcClntOps>(clntOps);
        return S_OK;
    }

    RStub* breakpoint_of_callback(const ProxyObj* proxy) const;

private:
    // `place` sends the request with the id of the breakpoint's call-back proxy.
    template <class Proxy, class Face, class Place>
    HResult place_breakpoint(Proxy* proxy, IDbkBkPtClntOps* clntOps, RObj callbackType, const Place& place,
                             Face** bkPt);
    template <class Proxy>
    void list_breakpoint(Proxy* proxy)
    {
        proxy->AddRef(); // the kernel's own reference
        breakpoints_.emplace_back(static_cast<IDbkBkPt*>(proxy), proxy);
    }

    RConnection* client_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkProcClntOps> ops_;
    std::unique_ptr<ProcClntProxy> callback_;
    ComRef<RDisasm> disasm_;
    std::vector<REvaluator*> evaluators_;                   // kernel-side references
    std::vector<RThread*> threads_;                         // kernel-side references
    std::vector<std::pair<IDbkBkPt*, RStub*>> breakpoints_; // kernel-side references
    IDbkOrbEvBkPt* orbEvBkPt_ = nullptr;                    // one of the breakpoints
};

template <class Face, class Messages>
template <class Request>
AnswerTo<Request> RBkPt<Face, Messages>::ask(const Request& request)
{
    if (!proc || !proc->client() || serverId == unknownServerId)
        return std::nullopt;
    return proc->client()->ask(serverId, request);
}

} // namespace qz::dbk::remote
