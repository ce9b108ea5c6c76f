// The proxies of a remote thread, of its register context and of its inspectors.
#pragma once

#include "debugger/win32src/remote/rstub.h"

namespace qz::dbk::remote {

class RTContext final : public IDbkTContext, public platform::ReferenceCounted {
public:
    RTContext(RThread* thread, uint32_t serverId) : thread_(thread), serverId_(serverId) {}
    QZ_REMOTE_COM(IDbkTContext, &IID_IDbkTContext)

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

class RThread final : public IDbkThread, public platform::ReferenceCounted {
public:
    RThread(RProc* proc, DbkThreadId_t id);
    ~RThread() override;
    QZ_REMOTE_COM(IDbkThread, &IID_IDbkThread)

    DbkThreadId_t id() const { return id_; }
    uint32_t server_id();
    RDbgClnt* client() const;
    void set_ops(IDbkThreadClntOps* ops) { ops_ = ComRef<IDbkThreadClntOps>::adopt(ops); }
    IDbkThreadClntOps* ops() const { return ops_.get(); }
    uint32_t callback_id() const;
    void release_kernel_side();

    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {})
    {
        RDbgClnt* c = client();
        if (!c)
            return nullptr;
        uint32_t id = server_id();
        if (id == unknownServerId)
            return nullptr;
        return c->ask(code, id, fill);
    }
    // The common shape: a word or a status, then the return value.
    HResult ask_word(RTrans code, uint32_t* out) { return word_answer(ask(code).get(), out); }
    HResult ask_status(RTrans code, DbkRet_t* ret, const std::function<void(PacketWriter&)>& fill = {})
    {
        return status_answer(ask(code, fill).get(), ret);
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
        HResult result = ask_word(RTrans::THREAD_THREADSTATE, &word);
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
    HResult whyStoppedMask(uint32_t* mask) override { return ask_word(RTrans::THREAD_WHYSTOPPEDMASK, mask); }
    HResult faultString(const char** text) override
    {
        auto reply = ask(RTrans::THREAD_FAULTSTRING);
        faultText_ = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (text)
            *text = faultText_.c_str();
        return reply ? reply->packet.result() : S_OK;
    }
    HResult threadOsInfo(DbkThreadOsInfo* info, DbkRet_t* ret) override
    {
        auto reply = ask(RTrans::THREAD_THREADOSINFO);
        std::optional<DbkThreadOsInfo> answer;
        if (reply)
            answer = decode_thread_os_info(reply->packet, exceptionInfo_);
        if (!answer) {
            set_lost(ret);
            return S_OK;
        }
        answer->threadExceptInfo = &exceptionInfo_;
        if (info)
            *info = *answer;
        if (ret)
            *ret = reply->packet.status(6);
        return reply->packet.result();
    }
    HResult ourProc(IDbkProc** proc) override;
    HResult run(DbkRet_t*) override { return stub("RThread::run"); }
    HResult stop(DbkRet_t*) override { return stub("RThread::stop"); }
    HResult stmtStep(uint32_t argument, DbkRet_t* ret) override
    {
        return ask_status(RTrans::THREAD_STMTSTEP, ret, [&](PacketWriter& w) { w.word(argument); });
    }
    HResult stmtStepOver(uint32_t argument, DbkRet_t* ret) override
    {
        return ask_status(RTrans::THREAD_STMTSTEPOVER, ret, [&](PacketWriter& w) { w.word(argument); });
    }
    HResult instrStep(DbkRet_t* ret) override { return ask_status(RTrans::THREAD_INSTRSTEP, ret); }
    HResult instrStepOver(DbkRet_t* ret) override { return ask_status(RTrans::THREAD_INSTRSTEPOVER, ret); }
    HResult returnFromFunction(DbkRet_t* ret) override { return ask_status(RTrans::THREAD_RETURNFROMFUNCTION, ret); }
    HResult getContext(IDbkTContext** context) override
    {
        if (!context)
            return platform::E_POINTER;
        *context = nullptr;
        if (!context_) {
            auto reply = ask(RTrans::THREAD_GETCONTEXT);
            if (!reply)
                return S_OK;
            context_ = ComRef<RTContext>::adopt(new RTContext(this, reply->packet.word(0)));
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
        auto reply = ask(RTrans::THREAD_EVALUATE, [&](PacketWriter& w) {
            w.text(optional_text(expression))
                .word(bufferSize)
                .word(sideEffectsAllowed)
                .word(fileIndex)
                .word(line)
                .word(linkUnitId)
                .text(optional_text(format));
        });
        if (!reply) {
            copy_text("", resultBuffer, bufferSize);
            set_lost(ret);
            return S_OK;
        }
        const RPacket& p = reply->packet;
        copy_text(p.text(0), resultBuffer, bufferSize);
        store(editable, p.word(1));
        store(location, p.word(2));
        store(size, p.word(3));
        if (result)
            *result = static_cast<int32_t>(p.word(4));
        if (ret)
            *ret = p.status(5);
        return p.result();
    }
    HResult modify(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                   DbkRet_t* ret) override
    {
        auto reply =
            ask(RTrans::THREAD_MODIFY, [&](PacketWriter& w) { w.text(optional_text(expression)).word(bufferSize); });
        return text_result(reply.get(), resultBuffer, bufferSize, result, ret);
    }
    HResult evalCondition(const char* expression, char* resultBuffer, uint32_t bufferSize, int32_t* result,
                          DbkRet_t* ret) override
    {
        // The result buffer is the caller's output: an empty text goes in its place.
        auto reply = ask(RTrans::THREAD_EVALCONDITION,
                         [&](PacketWriter& w) { w.text(optional_text(expression)).text("").word(bufferSize); });
        if (!reply) {
            copy_text("", resultBuffer, bufferSize);
            set_lost(ret);
            return S_OK;
        }
        copy_text("", resultBuffer, bufferSize);
        if (result)
            *result = static_cast<int32_t>(reply->packet.word(0));
        if (ret)
            *ret = reply->packet.status(1);
        return reply->packet.result();
    }
    HResult getCallCount(uint32_t* count) override { return ask_word(RTrans::THREAD_GETCALLCOUNT, count); }
    HResult getCallHeader(uint32_t frame, char* header, uint32_t headerSize) override
    {
        auto reply = ask(RTrans::THREAD_GETCALLHEADER, [&](PacketWriter& w) { w.word(frame).word(headerSize); });
        copy_text(reply ? reply->packet.text(0) : std::nullopt, header, headerSize);
        return reply ? reply->packet.result() : S_OK;
    }
    HResult getCallPos(uint32_t frame, DbkCodePos* functionStart, DbkCodePos* functionEnd, uint32_t* flags,
                       DbkCodePos* position) override
    {
        auto reply = ask(RTrans::THREAD_GETCALLPOS, [&](PacketWriter& w) { w.word(frame); });
        if (!reply)
            return S_OK;
        const RPacket& p = reply->packet;
        if (functionStart)
            *functionStart = position_at(p, 0);
        if (functionEnd)
            *functionEnd = position_at(p, 3);
        store(flags, p.word(6));
        if (position)
            *position = position_at(p, 7);
        return p.result();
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
        return interp_thread(RTrans::THREAD_GETINTERPTHREAD, thread);
    }
    HResult getInterpHostThread(IDbkThread** thread) override
    {
        return interp_thread(RTrans::THREAD_GETINTERPHOSTTHREAD, thread);
    }
    HResult interp_thread(RTrans code, IDbkThread** thread);
    HResult newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector) override;

    RInspect* inspector_of_server_id(uint32_t serverId) const;

private:
    static std::optional<std::string_view> optional_text(const char* text)
    {
        return text ? std::optional<std::string_view>(text) : std::nullopt;
    }
    static void store(uint32_t* out, uint32_t value)
    {
        if (out)
            *out = value;
    }
    static HResult stub(const char* operation)
    {
        std::string text = std::string("DBK call of stub unexpected: ") + operation;
        dbkAssert(text.c_str(), __FILE__, __LINE__);
        return platform::E_NOTIMPL;
    }
    HResult text_result(const Received* reply, char* buffer, uint32_t size, int32_t* result, DbkRet_t* ret)
    {
        if (!reply) {
            copy_text("", buffer, size);
            set_lost(ret);
            return S_OK;
        }
        copy_text(reply->packet.text(0), buffer, size);
        if (result)
            *result = static_cast<int32_t>(reply->packet.word(1));
        if (ret)
            *ret = reply->packet.status(2);
        return reply->packet.result();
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

    HResult make_inspector(RTrans code, const std::function<void(PacketWriter&)>& fill, IDbkInspect** inspector);
};

// An inspector of the server. Its texts are copies that stay good until the same operation is called again.
class RInspect final : public IDbkInspect, public platform::ReferenceCounted {
public:
    explicit RInspect(RThread* thread) : thread_(thread) {}
    QZ_REMOTE_COM(IDbkInspect, &IID_IDbkInspect)

    uint32_t serverId = unknownServerId;
    void detach() { thread_ = nullptr; }

    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {})
    {
        RDbgClnt* client = thread_ ? thread_->client() : nullptr;
        if (!client || serverId == unknownServerId)
            return nullptr;
        return client->ask(code, serverId, fill);
    }
    HResult word(RTrans code, uint32_t* out, const std::function<void(PacketWriter&)>& fill = {})
    {
        return word_answer(ask(code, fill).get(), out);
    }
    HResult text(RTrans code, std::string& slot, const char** out)
    {
        auto reply = ask(code);
        slot = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (out)
            *out = slot.c_str();
        return reply ? reply->packet.result() : S_OK;
    }

    HResult resultsAvailable(uint32_t* flag) override { return word(RTrans::INSPECT_RESULTSAVAILABLE, flag); }
    HResult inspkind(uint32_t* kind) override { return word(RTrans::INSPECT_INSPKIND, kind); }
    HResult flags(uint32_t* flags) override { return word(RTrans::INSPECT_FLAGS, flags); }
    HResult memberCount(uint32_t* count) override { return word(RTrans::INSPECT_MEMBERCOUNT, count); }
    HResult propertyCount(uint32_t* count) override { return word(RTrans::INSPECT_PROPERTYCOUNT, count); }
    HResult methodCount(uint32_t* count) override { return word(RTrans::INSPECT_METHODCOUNT, count); }
    HResult titleLine(const char** out) override { return text(RTrans::INSPECT_TITLELINE, title_, out); }
    HResult typeName(const char** out) override { return text(RTrans::INSPECT_TYPENAME, typeName_, out); }
    HResult address(uint32_t* address) override { return word(RTrans::INSPECT_ADDRESS, address); }
    HResult value(const char** out) override { return text(RTrans::INSPECT_VALUE, value_, out); }
    HResult originalString(const char** out) override { return text(RTrans::INSPECT_ORIGINALSTRING, original_, out); }
    HResult errStr(const char** out) override { return text(RTrans::INSPECT_ERRSTR, error_, out); }
    HResult setInspectRange(uint32_t start, uint32_t count) override
    {
        auto reply = ask(RTrans::INSPECT_SETINSPECTRANGE, [&](PacketWriter& w) { w.word(start).word(count); });
        return reply ? reply->packet.result() : S_OK;
    }
    HResult inspectRangeStartIndex(uint32_t* index) override
    {
        return word(RTrans::INSPECT_INSPECTRANGESTARTINDEX, index);
    }
    HResult objectSourcePos(DbkCodePos* position) override
    {
        auto reply = ask(RTrans::INSPECT_OBJECTSOURCEPOS);
        if (position)
            *position = reply ? position_at(reply->packet, 0) : DbkCodePos{};
        return reply ? reply->packet.result() : S_OK;
    }
    // A member, property or method: three texts, then words.
    HResult item(RTrans code, uint32_t index, const char** t1, const char** t2, const char** t3,
                 std::initializer_list<uint32_t*> words)
    {
        auto reply = ask(code, [&](PacketWriter& w) { w.word(index); });
        const char** texts[] = {t1, t2, t3};
        for (size_t i = 0; i < 3; ++i) {
            itemTexts_[i] = reply ? std::string(reply->packet.text(i).value_or("")) : std::string();
            if (texts[i])
                *texts[i] = itemTexts_[i].c_str();
        }
        size_t field = 3;
        for (uint32_t* out : words) {
            if (out)
                *out = reply ? reply->packet.word(field) : 0;
            ++field;
        }
        return reply ? reply->packet.result() : S_OK;
    }
    HResult getMember(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w1, uint32_t* w2,
                      uint32_t* w3, uint32_t* code, uint32_t* status) override
    {
        return item(RTrans::INSPECT_GETMEMBER, index, t1, t2, t3, {w1, w2, w3, code, status});
    }
    HResult getProperty(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w, uint32_t* code,
                        uint32_t* status) override
    {
        return item(RTrans::INSPECT_GETPROPERTY, index, t1, t2, t3, {w, code, status});
    }
    HResult getMeth(uint32_t index, const char** t1, const char** t2, const char** t3, uint32_t* w, uint32_t* code,
                    uint32_t* status) override
    {
        return item(RTrans::INSPECT_GETMETH, index, t1, t2, t3, {w, code, status});
    }
    HResult inspRc(uint32_t* rc) override { return word(RTrans::INSPECT_INSPRC, rc); }
    HResult refreshInspector(uint32_t* result) override { return word(RTrans::INSPECT_REFRESHINSPECTOR, result); }
    HResult verifyInspector(uint32_t* result) override { return word(RTrans::INSPECT_VERIFYINSPECTOR, result); }
    HResult change(RTrans code, uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret)
    {
        auto reply = ask(code, [&](PacketWriter& w) {
            w.word(index).text(text ? std::optional<std::string_view>(text) : std::nullopt);
        });
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (result)
            *result = reply->packet.word(0);
        if (ret)
            *ret = reply->packet.status(1);
        return reply->packet.result();
    }
    HResult changeInspectValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override
    {
        return change(RTrans::INSPECT_CHANGEINSPECTVALUE, index, text, result, ret);
    }
    HResult changePropertyValue(uint32_t index, const char* text, uint32_t* result, DbkRet_t* ret) override
    {
        return change(RTrans::INSPECT_CHANGEPROPERTYVALUE, index, text, result, ret);
    }
    HResult setOptions(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*) override
    {
        return not_implemented("RInspect::setOptions");
    }
    HResult setDisplayFlags(uint32_t flags, uint32_t* previous) override
    {
        return word(RTrans::INSPECT_SETDISPLAYFLAGS, previous, [&](PacketWriter& w) { w.word(flags); });
    }

private:
    RThread* thread_;
    std::string title_, typeName_, value_, original_, error_;
    std::string itemTexts_[3];
};

} // namespace qz::dbk::remote
