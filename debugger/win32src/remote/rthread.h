// The proxies of a remote thread, of its register context and of its inspectors.
#pragma once

#include "debugger/win32src/remote/rstub.h"

namespace qz::dbk::remote {

class RTContext final : public platform::ListedObject<IDbkTContext> {
public:
    RTContext(RThread* thread, uint32_t serverId) : thread_(thread), serverId_(serverId) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkTContext>;
    }

    HResult regs(const DbkRegisterBlock** block) override;
    HResult faultNo(uint32_t*) override { return not_implemented("RTContext::faultNo"); }
    HResult faultCode(uint32_t* code) override
    {
        if (code)
            *code = 0;
        return S_OK;
    }
    HResult currAddr(DbkTargetAddr* address) override
    {
        const DbkRegisterBlock* block = nullptr;
        regs(&block);
        if (address)
            *address = block ? block->Eip : 0;
        return S_OK;
    }
    void detach() { thread_ = nullptr; }

private:
    RThread* thread_;
    uint32_t serverId_;
    DbkRegisterBlock registers_{};
};

class RThread final : public platform::ListedObject<IDbkThread> {
public:
    RThread(RProc* proc, DbkThreadId_t id);
    ~RThread() override;
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkThread>;
    }

    DbkThreadId_t id() const { return id_; }
    uint32_t server_id();
    RConnection* client() const;
    void set_ops(IDbkThreadClntOps* ops) { ops_ = ComRef<IDbkThreadClntOps>::adopt(ops); }
    IDbkThreadClntOps* ops() const { return ops_.get(); }
    uint32_t callback_id() const;
    void release_kernel_side();

    template <class Request>
    AnswerTo<Request> ask(const Request& request = {})
    {
        RConnection* c = client();
        if (!c)
            return std::nullopt;
        uint32_t id = server_id();
        if (id == unknownServerId)
            return std::nullopt;
        return c->ask(id, request);
    }

    HResult threadType(uint32_t* kind) override
    {
        if (kind)
            *kind = 0;
        return S_OK;
    }
    HResult threadState(DbkTState* state) override
    {
        uint32_t word = 0;
        HResult result = word_answer(ask(RP_Thread_threadState_Rqst{}), &word);
        if (state)
            *state = word <= 2 ? static_cast<DbkTState>(word) : DbkTState::BLOCKED;
        return result;
    }
    HResult dbkThreadId(DbkThreadId_t* threadId) override
    {
        if (threadId)
            *threadId = id_;
        return S_OK;
    }
    HResult whyStoppedMask(uint32_t* mask) override { return word_answer(ask(RP_Thread_whyStoppedMask_Rqst{}), mask); }
    HResult faultString(const char** text) override
    {
        auto reply = ask(RP_Thread_faultString_Rqst{});
        faultText_ = text_of(reply);
        if (text)
            *text = faultText_.c_str();
        return result_of(reply);
    }
    HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) override
    {
        auto reply = ask(RP_Thread_threadOsInfo_Rqst{});
        std::optional<DbkThreadOsInfo> answer;
        if (reply)
            answer = decode_thread_os_info(reply->packet->packet, exceptionInfo_);
        if (!answer) {
            set_lost(ret);
            return S_OK;
        }
        answer->threadExceptInfo = &exceptionInfo_;
        if (info)
            *info = *answer;
        return status_answer(reply, ret);
    }
    HResult ourProc(IDbkProc** proc) override;
    HResult run(DbkRet_t*) override { return stub("RThread::run"); }
    HResult stop(DbkRet_t*) override { return stub("RThread::stop"); }
    HResult stmtStep(uint32_t argument, DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Thread_stmtStep_Rqst{.value = argument}), ret);
    }
    HResult stmtStepOver(uint32_t argument, DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Thread_stmtStepOver_Rqst{.value = argument}), ret);
    }
    HResult instrStep(DbkRet_t* ret) override { return status_answer(ask(RP_Thread_instrStep_Rqst{}), ret); }
    HResult instrStepOver(DbkRet_t* ret) override { return status_answer(ask(RP_Thread_instrStepOver_Rqst{}), ret); }
    HResult returnFromFunction(DbkRet_t* ret) override
    {
        return status_answer(ask(RP_Thread_returnFromFunction_Rqst{}), ret);
    }
    HResult getContext(IDbkTContext** context) override
    {
        if (!context)
            return platform::E_POINTER;
        *context = nullptr;
        if (!context_) {
            auto reply = ask(RP_Thread_getContext_Rqst{});
            if (!reply)
                return S_OK;
            context_ = ComRef<RTContext>::adopt(new RTContext(this, reply->object));
        }
        *context = ComRef<IDbkTContext>(context_.get()).detach();
        return S_OK;
    }
    HResult getDisasm(IDbkDisasm**) override { return not_implemented("RThread::getDisasm"); }
    // Answered here from the process proxy's evaluators: the one that setEvaluator chose while the process still has
    // it, else the process's compiler evaluator, else its assembler one.
    HResult getEvaluator(IDbkEvaluator** evaluator) override;
    HResult setEvaluator(IDbkEvaluator* evaluator, DbkRet_t* ret) override;
    HResult evaluate(const char* expression, char* resultBuffer, uint32_t bufferSize, uint32_t* editable,
                     uint32_t sideEffectsAllowed, uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId,
                     const char* format, uint32_t* location, uint32_t* size, int32_t* result, DbkRet_t* ret) override
    {
        auto reply = ask(RP_Thread_evaluate_Rqst{.expression = optional_text(expression),
                                                 .bufferSize = bufferSize,
                                                 .sideEffectsAllowed = sideEffectsAllowed,
                                                 .fileIndex = fileIndex,
                                                 .line = line,
                                                 .linkUnitId = linkUnitId,
                                                 .format = optional_text(format)});
        copy_text(reply ? reply->text : Text(""), resultBuffer, bufferSize);
        if (reply) {
            store(editable, reply->editable);
            store(location, reply->location);
            store(size, reply->size);
            store(result, static_cast<int32_t>(reply->value));
        }
        return status_answer(reply, ret);
    }
    HResult modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                   DbkRet_t* ret) override
    {
        auto reply = ask(RP_Thread_modify_Rqst{.expression = optional_text(expression), .bufferSize = bufferSize});
        copy_text(reply ? reply->text : Text(""), resultBuffer, bufferSize);
        if (reply)
            store(result, static_cast<int32_t>(reply->value));
        return status_answer(reply, ret);
    }
    HResult evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                          DbkRet_t* ret) override
    {
        // The result buffer is the caller's output: an empty text goes in its place.
        auto reply = ask(RP_Thread_evalCondition_Rqst{
            .expression = optional_text(expression), .resultBuffer = "", .bufferSize = bufferSize});
        copy_text("", resultBuffer, bufferSize);
        if (reply)
            store(result, static_cast<int32_t>(reply->value));
        return status_answer(reply, ret);
    }
    HResult getCallCount(uint32_t* count) override { return word_answer(ask(RP_Thread_getCallCount_Rqst{}), count); }
    HResult getCallHeader(uint32_t frame, char* header, uint32_t headerSize) override
    {
        auto reply = ask(RP_Thread_getCallHeader_Rqst{.frame = frame, .headerSize = headerSize});
        copy_text(reply ? reply->text : std::nullopt, header, headerSize);
        return result_of(reply);
    }
    HResult getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                       DbkCodePos* position) override
    {
        auto reply = ask(RP_Thread_getCallPos_Rqst{.value = frame});
        if (!reply)
            return S_OK;
        store(functionStart, reply->functionStart);
        store(functionEnd, reply->functionEnd);
        store(flags, reply->flags);
        store(position, reply->position);
        return reply->result;
    }
    HResult newInsp(const char* expression, const DbkCodePos* position, uint32_t options,
                    IDbkInspect** inspector) override;
    HResult subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector) override;
    HResult delInsp(IDbkInspect* inspector) override;
    HResult getScopes(uint32_t, uint32_t, DbkLinkUnitId_t, uint32_t, uint32_t, uintptr_t, uint32_t*) override
    {
        return not_implemented("RThread::getScopes");
    }
    HResult getVariableInfo(uint32_t, uint32_t, uint32_t, uint32_t, uintptr_t, uint32_t*) override
    {
        return not_implemented("RThread::getVariableInfo");
    }
    HResult getInterpThread(IDbkThread** thread) override
    {
        return interp_thread(ask(RP_Thread_getInterpThread_Rqst{}), thread);
    }
    HResult getInterpHostThread(IDbkThread** thread) override
    {
        return interp_thread(ask(RP_Thread_getInterpHostThread_Rqst{}), thread);
    }
    HResult interp_thread(const std::optional<Answer<ObjectReply>>& reply, IDbkThread** thread);
    HResult newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector) override;

    RInspect* inspector_of_server_id(uint32_t serverId) const;

private:
    static HResult stub(const char* operation)
    {
        std::string text = std::string("DBK call of stub unexpected: ") + operation;
        dbkAssert(text.c_str(), __FILE__, __LINE__);
        return platform::E_NOTIMPL;
    }
    friend class RProc;
    RProc* proc_;
    std::optional<DbkEval> chosenEvaluator_; // the kind that setEvaluator chose
    DbkThreadId_t id_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkThreadClntOps> ops_;
    std::unique_ptr<ThreadClntProxy> callback_;
    ComRef<RTContext> context_;
    DbkExceptionInfo exceptionInfo_{};
    std::string faultText_;
    std::vector<RInspect*> inspectors_; // kernel-side references

    HResult make_inspector(const std::optional<Answer<ObjectReply>>& reply, IDbkInspect** inspector);
};

// An inspector of the server. Its texts are copies that stay good until the same operation is called again.
class RInspect final : public platform::ListedObject<IDbkInspect> {
public:
    explicit RInspect(RThread* thread) : thread_(thread) {}
    platform::InterfaceIds interface_ids() const override
    {
        return platform::interface_list<platform::IID_IUnknown, IID_IDbkInspect>;
    }

    uint32_t serverId = unknownServerId;
    void detach() { thread_ = nullptr; }

    template <class Request>
    AnswerTo<Request> ask(const Request& request = {})
    {
        RConnection* client = thread_ ? thread_->client() : nullptr;
        if (!client || serverId == unknownServerId)
            return std::nullopt;
        return client->ask(serverId, request);
    }
    template <class Request>
    HResult word(uint32_t* out)
    {
        return word_answer(ask(Request{}), out);
    }
    template <class Request>
    HResult text(std::string& slot, const char** out)
    {
        auto reply = ask(Request{});
        slot = text_of(reply);
        if (out)
            *out = slot.c_str();
        return result_of(reply);
    }

    HResult resultsAvailable(uint32_t* flag) override { return word<RP_Inspect_resultsAvailable_Rqst>(flag); }
    HResult inspkind(uint32_t* kind) override { return word<RP_Inspect_inspkind_Rqst>(kind); }
    HResult flags(uint32_t* flags) override { return word<RP_Inspect_flags_Rqst>(flags); }
    HResult memberCount(uint32_t* count) override { return word<RP_Inspect_memberCount_Rqst>(count); }
    HResult propertyCount(uint32_t* count) override { return word<RP_Inspect_propertyCount_Rqst>(count); }
    HResult methodCount(uint32_t* count) override { return word<RP_Inspect_methodCount_Rqst>(count); }
    HResult titleLine(const char** out) override { return text<RP_Inspect_titleLine_Rqst>(title_, out); }
    HResult typeName(const char** out) override { return text<RP_Inspect_typeName_Rqst>(typeName_, out); }
    HResult address(uint32_t* address) override { return word<RP_Inspect_address_Rqst>(address); }
    HResult value(const char** out) override { return text<RP_Inspect_value_Rqst>(value_, out); }
    HResult originalString(const char** out) override { return text<RP_Inspect_originalString_Rqst>(original_, out); }
    HResult errStr(const char** out) override { return text<RP_Inspect_errStr_Rqst>(error_, out); }
    HResult setInspectRange(uint32_t start, uint32_t count) override
    {
        return result_of(ask(RP_Inspect_setInspectRange_Rqst{.start = start, .count = count}));
    }
    HResult inspectRangeStartIndex(uint32_t* index) override
    {
        return word<RP_Inspect_inspectRangeStartIndex_Rqst>(index);
    }
    HResult objectSourcePos(DbkCodePos* position) override
    {
        auto reply = ask(RP_Inspect_objectSourcePos_Rqst{});
        store(position, reply ? reply->position : DbkCodePos{});
        return result_of(reply);
    }
    // A member, property or method: three texts, then words.
    template <class Request>
    HResult item(uint32_t index, const char** t1, const char** t2, const char** t3,
                 std::initializer_list<uint32_t*> words)
    {
        auto reply = ask(Request{.value = index});
        const char** texts[] = {t1, t2, t3};
        const Text Request::Reply::*fields[] = {&Request::Reply::name, &Request::Reply::typeName,
                                                &Request::Reply::value};
        for (size_t i = 0; i < 3; ++i) {
            itemTexts_[i] = reply ? std::string(((*reply).*fields[i]).value_or("")) : std::string();
            if (texts[i])
                *texts[i] = itemTexts_[i].c_str();
        }
        size_t next = 0;
        for (uint32_t* out : words)
            store(out, reply ? reply->values[next++] : 0);
        return result_of(reply);
    }
    HResult getMember(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w1, uint32_t* w2,
                      uint32_t* w3, uint32_t* code, uint32_t* status) override
    {
        return item<RP_Inspect_getMember_Rqst>(index, t1, t2, t3, {w1, w2, w3, code, status});
    }
    HResult getProperty(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w, uint32_t* code,
                        uint32_t* status) override
    {
        return item<RP_Inspect_getProperty_Rqst>(index, t1, t2, t3, {w, code, status});
    }
    HResult getMeth(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w, uint32_t* code,
                    uint32_t* status) override
    {
        return item<RP_Inspect_getMeth_Rqst>(index, t1, t2, t3, {w, code, status});
    }
    HResult inspRc(uint32_t* rc) override { return word<RP_Inspect_inspRc_Rqst>(rc); }
    HResult refreshInspector(uint32_t* result) override { return word<RP_Inspect_refreshInspector_Rqst>(result); }
    HResult verifyInspector(uint32_t* result) override { return word<RP_Inspect_verifyInspector_Rqst>(result); }
    template <class Request>
    HResult change(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret)
    {
        auto reply = ask(Request{.index = index, .text = optional_text(text)});
        if (reply)
            store(result, reply->value);
        return status_answer(reply, ret);
    }
    HResult changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override
    {
        return change<RP_Inspect_changeInspectValue_Rqst>(index, text, result, ret);
    }
    HResult changePropertyValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override
    {
        return change<RP_Inspect_changePropertyValue_Rqst>(index, text, result, ret);
    }
    HResult setOptions(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) override
    {
        return not_implemented("RInspect::setOptions");
    }
    HResult setDisplayFlags(uint32_t flags, uint32_t* previous) override
    {
        return word_answer(ask(RP_Inspect_setDisplayFlags_Rqst{.value = flags}), previous);
    }

private:
    RThread* thread_;
    std::string title_, typeName_, value_, original_, error_;
    std::string itemTexts_[3];
};

} // namespace qz::dbk::remote
