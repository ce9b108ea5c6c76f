// The connection object, the proxies of the server's processes, threads, contexts and breakpoints, and the call-back
// proxies that carry the server's call-backs to the client.
//
// The kernel keeps one reference to every proxy it lists (the connection its processes, a process its threads and
// breakpoints); the client's references come on top. When a process goes, the kernel drops its own and cuts the
// proxies' links to their owners, so that a proxy that the client still holds answers the remote-connection error
// instead of reaching a gone object.
#include "debugger/win32src/remote/rproxy.h"

#include "debugger/win32src/dbkassert.h"
#include "debugger/win32src/dbkguids.h"
#include "debugger/win32src/dbktrace.h"
#include "debugger/win32src/remote/rmessages.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <poll.h>

namespace qz::dbk::remote {

using platform::ComRef;
using platform::Guid;
using platform::S_OK;

constexpr uint32_t unknownServerId = 0xFFFFFFFF;

void set_lost(DbkRet_t* ret)
{
    if (ret)
        *ret = DbkRet_t::err(DbkErr::remoteConnection);
}

HResult not_implemented(const char* operation)
{
    std::string text = std::string("DBK not implemented: ") + operation;
    dbkAssert(text.c_str(), __FILE__, __LINE__);
    return platform::E_NOTIMPL;
}

// ---- call-back proxies ---------------------------------------------------------------------------------------

class ProxyObj {
public:
    ProxyObj(RDbgClnt& client, RObj type) : client_(client), type_(type) { id_ = client.proxies().add(this); }
    virtual ~ProxyObj() { client_.proxies().remove(this); }
    ProxyObj(const ProxyObj&) = delete;
    ProxyObj& operator=(const ProxyObj&) = delete;

    virtual void invoke(const Received& request) = 0;
    uint32_t id() const { return id_; }
    RObj type() const { return type_; }

protected:
    RDbgClnt& client_;
    RObj type_;
    uint32_t id_;
};

uint32_t ProxyObjMap::add(ProxyObj* proxy)
{
    if (!free_.empty()) {
        uint32_t id = free_.back();
        free_.pop_back();
        entries_[id] = proxy;
        dbkTrace("ProxyObjMap::add (reused)");
        return id;
    }
    entries_.push_back(proxy);
    dbkTrace("ProxyObjMap::add (new)");
    return static_cast<uint32_t>(entries_.size() - 1);
}

void ProxyObjMap::remove(ProxyObj* proxy)
{
    dbkTrace("ProxyObjMap::remove(%p)", static_cast<void*>(proxy));
    auto it = std::find(entries_.begin(), entries_.end(), proxy);
    if (it == entries_.end()) {
        dbkAssert("!\"ProxyObjMap::remove : could not find proxyObj\"", __FILE__, __LINE__);
        return;
    }
    *it = nullptr;
    free_.push_back(static_cast<uint32_t>(it - entries_.begin()));
}

ProxyObj* ProxyObjMap::find(uint32_t id) const
{
    return id < entries_.size() ? entries_[id] : nullptr;
}

size_t ProxyObjMap::live_count() const
{
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](ProxyObj* p) { return p; }));
}

// ---- proxies of server objects -----------------------------------------------------------------------------

class RThread;

// The kernel's reference counting and interface answers for a proxy of one interface (and its base, for
// breakpoints).
#define QZ_REMOTE_COM(Face, ...)                                                                                       \
    HResult QueryInterface(const Guid& iid, void** out) override                                                       \
    {                                                                                                                  \
        for (const Guid* known : {&IID_IUnknown, __VA_ARGS__})                                                         \
            if (iid == *known)                                                                                         \
                return platform::answer_interface(static_cast<Face*>(this), out);                                      \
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

class ThreadClntProxy;
class RInspect;
class REvaluator;
class EvaluatorClntProxy;
class LinkUnitClntProxy;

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
    HResult ask_word(RTrans code, uint32_t* out)
    {
        auto reply = ask(code);
        if (out)
            *out = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult ask_status(RTrans code, DbkRet_t* ret, const std::function<void(PacketWriter&)>& fill = {})
    {
        auto reply = ask(code, fill);
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(0);
        return reply->packet.result();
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
    HResult getEvaluator(IDbkEvaluator**) override { return not_implemented("RThread::getEvaluator"); }
    HResult setEvaluator(IDbkEvaluator*, DbkRet_t*) override { return not_implemented("RThread::setEvaluator"); }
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
        const Packet& p = reply->packet;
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
        const Packet& p = reply->packet;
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
        auto reply = ask(code, fill);
        if (out)
            *out = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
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

// The two kinds of breakpoint that a remote process places, with the codes of their operations.
struct BkPtCodes {
    RObj object;
    RObj callbackType;
    RTrans getFlags, setOpt, setEnable, isVerified, isInvalid;
};
constexpr BkPtCodes addrBkPtCodes{RObj::ADDRBKPT,
                                  RObj::BKPTCLNT,
                                  RTrans::ADDRBKPT_GETFLAGS,
                                  RTrans::ADDRBKPT_SETOPT,
                                  RTrans::ADDRBKPT_SETENABLE,
                                  RTrans::ADDRBKPT_ISVERIFIED,
                                  RTrans::ADDRBKPT_ISINVALID};
constexpr BkPtCodes srcBkPtCodes{RObj::SRCBKPT,
                                 RObj::SRCBKPTCLNT,
                                 RTrans::SRCBKPT_GETFLAGS,
                                 RTrans::SRCBKPT_SETOPT,
                                 RTrans::SRCBKPT_SETENABLE,
                                 RTrans::SRCBKPT_ISVERIFIED,
                                 RTrans::SRCBKPT_ISINVALID};

class BkPtClntProxy;

// What both breakpoint proxies share: the server id, the owner, the client's call-back object and the call-back face.
class RStub {
public:
    virtual ~RStub() = default;
    uint32_t serverId = unknownServerId;
    RProc* proc = nullptr;
    ComRef<IDbkBkPtClntOps> ops;
    IDbkSrcBkPtClntOps* srcOps = nullptr; // the same object, for a source breakpoint
    std::unique_ptr<BkPtClntProxy> callback;
};

template <class Face, const BkPtCodes& codes>
class RBkPt : public Face, public RStub, public platform::ReferenceCounted {
public:
    QZ_REMOTE_COM(Face, &IID_IDbkBkPt, std::is_same_v<Face, IDbkSrcBkPt> ? &IID_IDbkSrcBkPt : &IID_IDbkAddrBkPt)

    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {});
    HResult ask_word(RTrans code, uint32_t* out)
    {
        auto reply = ask(code);
        if (out)
            *out = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult three_words(RTrans code, uint32_t* a, uint32_t* b, uint32_t* c)
    {
        auto reply = ask(code);
        uint32_t* outs[] = {a, b, c};
        for (size_t i = 0; i < 3; ++i)
            if (outs[i])
                *outs[i] = reply ? reply->packet.word(i) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult with_status(RTrans code, uint32_t argument, DbkRet_t* ret)
    {
        auto reply = ask(code, [&](PacketWriter& w) { w.word(argument); });
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(0);
        return reply->packet.result();
    }

    HResult getFlags(uint32_t* flags, uint32_t* options, uint32_t* word3) override
    {
        return three_words(codes.getFlags, flags, options, word3);
    }
    HResult setOpt(uint32_t option, DbkRet_t* ret) override { return with_status(codes.setOpt, option, ret); }
    HResult setEnable(uint32_t enable, DbkRet_t* ret) override { return with_status(codes.setEnable, enable, ret); }
    HResult isVerified(uint32_t* flag) override { return ask_word(codes.isVerified, flag); }
    HResult isInvalid(uint32_t* flag) override { return ask_word(codes.isInvalid, flag); }
};

class RAddrBkPt final : public RBkPt<IDbkAddrBkPt, addrBkPtCodes> {
public:
    HResult occurInfo(uint32_t* a, uint32_t* b, uint32_t* c) override
    {
        return three_words(RTrans::ADDRBKPT_OCCURINFO, a, b, c);
    }
};

class RSrcBkPt final : public RBkPt<IDbkSrcBkPt, srcBkPtCodes> {
public:
    HResult nLocations(uint32_t* count) override { return ask_word(RTrans::SRCBKPT_NLOCATIONS, count); }
    HResult getLocs(DbkTargetAddr* locations, uint32_t capacity, uint32_t* count) override
    {
        auto reply = ask(RTrans::SRCBKPT_GETLOCS, [&](PacketWriter& w) { w.word(capacity); });
        std::optional<ArrayAnswer> answer;
        if (reply && locations)
            answer = copy_word_array(reply->packet, std::span<uint32_t>(locations, capacity));
        else if (reply)
            answer = copy_word_array(reply->packet, {});
        if (count)
            *count = answer ? answer->copied : 0;
        return reply ? reply->packet.result() : S_OK;
    }
};

// The process's disassembly cursor on the server; only its moves travel.
class RDisasm final : public IDbkDisasm, public platform::ReferenceCounted {
public:
    RDisasm(RProc* proc, uint32_t serverId) : proc_(proc), serverId_(serverId) {}
    QZ_REMOTE_COM(IDbkDisasm, &IID_IDbkDisasm)
    void detach() { proc_ = nullptr; }

    HResult move(RTrans code, DbkAddr_t* address, const std::function<void(PacketWriter&)>& fill = {});

    HResult IsValid(uint32_t*) override { return not_implemented("RDisasm::IsValid"); }
    HResult GetXferAddr(DbkAddr_t*) override { return not_implemented("RDisasm::GetXferAddr"); }
    HResult GetNextAddr(DbkAddr_t* address) override { return move(RTrans::DISASM_GETNEXTADDR, address); }
    HResult GetPrevAddr(uint32_t*, DbkAddr_t*) override { return not_implemented("RDisasm::GetPrevAddr"); }
    HResult GetNumArgs(uint32_t*) override { return not_implemented("RDisasm::GetNumArgs"); }
    HResult GetLength(uint32_t*) override { return not_implemented("RDisasm::GetLength"); }
    HResult IsConditional(uint32_t*) override { return not_implemented("RDisasm::IsConditional"); }
    HResult IsCallLike(uint32_t*) override { return not_implemented("RDisasm::IsCallLike"); }
    HResult GetPrefix(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetPrefix"); }
    HResult GetMnemonic(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetMnemonic"); }
    HResult GetArguments(char*, uint32_t, const char**) override { return not_implemented("RDisasm::GetArguments"); }
    HResult GetArgString(uint32_t, char*, uint32_t, const char**) override
    {
        return not_implemented("RDisasm::GetArgString");
    }
    HResult GetArgValue(uint32_t, uint32_t, uint32_t*) override { return not_implemented("RDisasm::GetArgValue"); }
    HResult GetMemoryOperand(DbkAddr_t*, uint32_t*, uint32_t*) override
    {
        return not_implemented("RDisasm::GetMemoryOperand");
    }
    HResult GetDisassemblyAt(DbkAddr_t, char*, uint32_t, const char**) override
    {
        return not_implemented("RDisasm::GetDisassemblyAt");
    }
    HResult ToNext(DbkAddr_t* address) override { return move(RTrans::DISASM_TONEXT, address); }
    HResult ToPrev(DbkAddr_t* address) override { return move(RTrans::DISASM_TOPREV, address); }
    HResult ToTarget(DbkAddr_t* address) override { return move(RTrans::DISASM_TOTARGET, address); }
    HResult ToAddress(DbkAddr_t address, DbkAddr_t* decodedAt) override
    {
        return move(RTrans::DISASM_TOADDRESS, decodedAt,
                    [&](PacketWriter& w) { w.word(address.offset).word(address.kindAndSelector); });
    }
    HResult IsConditionTrue(uint32_t*) override { return not_implemented("RDisasm::IsConditionTrue"); }

private:
    RProc* proc_;
    uint32_t serverId_;
};

// A link unit (an executable or library) that a remote evaluator knows. Its file count, once asked, is kept, and so
// is each file's name once it has been asked for.
class RLinkUnit final : public IDbkLinkUnit, public platform::ReferenceCounted {
public:
    RLinkUnit(RProc* proc, DbkLinkUnitId_t id);
    ~RLinkUnit() override;
    QZ_REMOTE_COM(IDbkLinkUnit, &IID_IDbkLinkUnit)

    DbkLinkUnitId_t id() const { return id_; }
    uint32_t callback_id() const;
    IDbkLinkUnitClntOps* ops() const { return ops_.get(); }
    void set_ops(IDbkLinkUnitClntOps* ops) { ops_ = ComRef<IDbkLinkUnitClntOps>::adopt(ops); }
    void release_kernel_side();
    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {});
    HResult word(RTrans code, uint32_t* out, const std::function<void(PacketWriter&)>& fill = {})
    {
        auto reply = ask(code, fill);
        if (out)
            *out = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult status(RTrans code, DbkRet_t* ret, const std::function<void(PacketWriter&)>& fill = {}, size_t field = 0)
    {
        auto reply = ask(code, fill);
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(field);
        return reply->packet.result();
    }

    HResult linkUnitId(DbkLinkUnitId_t* id) override
    {
        if (id)
            *id = id_;
        return S_OK;
    }
    HResult entryPoint(DbkTargetAddr* address) override { return word(RTrans::LINKUNIT_ENTRYPOINT, address); }
    HResult baseAddress(DbkTargetAddr* address) override { return word(RTrans::LINKUNIT_BASEADDRESS, address); }
    HResult moduleName(const char** name) override
    {
        auto reply = ask(RTrans::LINKUNIT_MODULENAME);
        moduleName_ = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (name)
            *name = moduleName_.c_str();
        return reply ? reply->packet.result() : S_OK;
    }
    HResult pathName(const char** path, uint32_t* fileTime) override
    {
        auto reply = ask(RTrans::LINKUNIT_PATHNAME);
        pathName_ = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (path)
            *path = pathName_.c_str();
        if (fileTime)
            *fileTime = reply ? reply->packet.word(1) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult hasDbgInfo(uint32_t* flag) override { return word(RTrans::LINKUNIT_HASDBGINFO, flag); }
    HResult setClntOps(IDbkLinkUnitClntOps* clntOps) override
    {
        ops_ = ComRef<IDbkLinkUnitClntOps>(clntOps);
        return S_OK;
    }
    HResult getFuncEntryPoints(DbkRet_t* ret) override { return status(RTrans::LINKUNIT_GETFUNCENTRYPOINTS, ret); }
    HResult getFileCnt(uint32_t* count) override
    {
        if (!fileNames_) {
            auto reply = ask(RTrans::LINKUNIT_GETFILECNT);
            if (!reply) {
                if (count)
                    *count = 0;
                return S_OK;
            }
            // The count sizes the cache: a server's count beyond any real program's is not believed.
            uint32_t files = std::min<uint32_t>(reply->packet.word(0), 1u << 16);
            fileNames_.emplace(files);
        }
        if (count)
            *count = static_cast<uint32_t>(fileNames_->size());
        return S_OK;
    }
    HResult getFileName(uint32_t index, const char** name) override
    {
        bool cached = fileNames_ && index >= 1 && index <= fileNames_->size();
        if (cached && (*fileNames_)[index - 1]) {
            *name = (*fileNames_)[index - 1]->c_str();
            return S_OK;
        }
        auto reply = ask(RTrans::LINKUNIT_GETFILENAME, [&](PacketWriter& w) { w.word(index); });
        std::string text = reply ? std::string(reply->packet.text(0).value_or("")) : std::string();
        if (cached && reply) {
            (*fileNames_)[index - 1] = std::move(text);
            *name = (*fileNames_)[index - 1]->c_str();
        } else {
            uncachedName_ = std::move(text);
            *name = uncachedName_.c_str();
        }
        return reply ? reply->packet.result() : S_OK;
    }
    HResult setFileName(uint32_t index, const char* name, DbkRet_t* ret) override
    {
        if (fileNames_ && index >= 1 && index <= fileNames_->size())
            (*fileNames_)[index - 1].reset();
        return status(RTrans::LINKUNIT_SETFILENAME, ret, [&](PacketWriter& w) {
            w.word(index).text(name ? std::optional<std::string_view>(name) : std::nullopt);
        });
    }
    HResult getFileIndex(const char* name, uint32_t* index) override
    {
        return word(RTrans::LINKUNIT_GETFILEINDEX, index,
                    [&](PacketWriter& w) { w.text(name ? std::optional<std::string_view>(name) : std::nullopt); });
    }
    HResult getCompUnitCnt(uint32_t* count, DbkRet_t* ret) override
    {
        auto reply = ask(RTrans::LINKUNIT_GETCOMPUNITCNT);
        if (count)
            *count = reply ? reply->packet.word(0) : 0;
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(1);
        return reply->packet.result();
    }
    HResult getCompUnitNames(uint32_t firstIndex, DbkRet_t* ret) override
    {
        return status(RTrans::LINKUNIT_GETCOMPUNITNAMES, ret, [&](PacketWriter& w) { w.word(firstIndex); });
    }
    HResult getCompUnitEntryPoints(uint32_t, DbkRet_t*) override
    {
        return not_implemented("RSymTab::getCompUnitEntryPoints");
    }

private:
    RProc* proc_;
    DbkLinkUnitId_t id_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkLinkUnitClntOps> ops_;
    std::unique_ptr<LinkUnitClntProxy> callback_;
    std::string moduleName_, pathName_, uncachedName_;
    std::optional<std::vector<std::optional<std::string>>> fileNames_; // by file index - 1
};

// An evaluator of the remote process, and the link units that it has announced.
class REvaluator final : public IDbkEvaluator, public platform::ReferenceCounted {
public:
    REvaluator(RProc* proc, DbkEval kind);
    ~REvaluator() override;
    QZ_REMOTE_COM(IDbkEvaluator, &IID_IDbkEvaluator)

    DbkEval kind() const { return kind_; }
    uint32_t callback_id() const;
    IDbkEvaluatorClntOps* ops() const { return ops_.get(); }
    void set_ops(IDbkEvaluatorClntOps* ops) { ops_ = ComRef<IDbkEvaluatorClntOps>::adopt(ops); }
    uint32_t server_id();
    RLinkUnit* link_unit(DbkLinkUnitId_t id) const
    {
        for (RLinkUnit* unit : linkUnits_)
            if (unit->id() == id)
                return unit;
        return nullptr;
    }
    RLinkUnit* add_link_unit(DbkLinkUnitId_t id);
    bool remove_link_unit(DbkLinkUnitId_t id)
    {
        RLinkUnit* unit = link_unit(id);
        if (!unit)
            return false;
        linkUnits_.erase(std::find(linkUnits_.begin(), linkUnits_.end(), unit));
        unit->release_kernel_side();
        return true;
    }
    // The process is gone: each link unit is announced removed and let go.
    void process_gone()
    {
        while (!linkUnits_.empty()) {
            RLinkUnit* unit = linkUnits_.back();
            linkUnits_.pop_back();
            if (ops_) {
                IDbkLinkUnitClntOps* ignored = nullptr;
                ops_->ntfyLinkUnitDelta(unit->id(), 0, 0, &ignored);
                if (ignored)
                    ignored->Release();
            }
            unit->release_kernel_side();
        }
    }
    void release_kernel_side();

    HResult evalTy(DbkEval* kind) override
    {
        if (kind)
            *kind = kind_;
        return S_OK;
    }
    HResult getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count) override;
    HResult isClassDerived(const char* derived, const char* base, uint32_t* flag) override;

private:
    RProc* proc_;
    DbkEval kind_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkEvaluatorClntOps> ops_;
    std::unique_ptr<EvaluatorClntProxy> callback_;
    std::vector<RLinkUnit*> linkUnits_; // kernel-side references
};

class ProcClntProxy;

class RProc final : public IDbkProc, public platform::ReferenceCounted {
public:
    RProc(RDbgClnt* client, IDbkProcClntOps* ops);
    ~RProc() override;
    QZ_REMOTE_COM(IDbkProc, &IID_IDbkProc)

    RDbgClnt* client() const { return client_; }
    IDbkProcClntOps* ops() const { return ops_.get(); }
    uint32_t serverProcessId = 0;
    uint32_t callback_id() const;

    uint32_t server_id()
    {
        if (serverId_ == unknownServerId && client_) {
            auto reply = client_->ask(RTrans::SESSION_GETPROC, 0, [&](PacketWriter& w) { w.word(serverProcessId); });
            if (reply)
                serverId_ = reply->packet.word(0);
        }
        return serverId_;
    }
    std::unique_ptr<Received> ask(RTrans code, const std::function<void(PacketWriter&)>& fill = {})
    {
        if (!client_ || server_id() == unknownServerId)
            return nullptr;
        return client_->ask(code, serverId_, fill);
    }
    std::unique_ptr<Received> send(std::optional<Bytes> (*encode)(uint32_t, uint32_t, DbkAddr_t, uint32_t),
                                   DbkAddr_t address, uint32_t size)
    {
        if (!client_ || server_id() == unknownServerId)
            return nullptr;
        return client_->send(encode(serverId_, client_->next_sequence(), address, size));
    }
    HResult ask_status(RTrans code, DbkRet_t* ret, const std::function<void(PacketWriter&)>& fill = {},
                       size_t statusField = 0)
    {
        auto reply = ask(code, fill);
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(statusField);
        return reply->packet.result();
    }

    RThread* thread_of_id(DbkThreadId_t id) const
    {
        for (RThread* thread : threads_)
            if (thread->id() == id)
                return thread;
        return nullptr;
    }
    RThread* thread_of_server_id(uint32_t serverId) const
    {
        if (serverId == unknownServerId)
            return nullptr; // also the id of a thread whose own could not be learnt
        for (RThread* thread : threads_)
            if (thread->server_id() == serverId)
                return thread;
        return nullptr;
    }
    RThread* add_thread(DbkThreadId_t id)
    {
        auto* thread = new RThread(this, id);
        threads_.push_back(thread);
        return thread;
    }
    bool remove_thread(DbkThreadId_t id)
    {
        RThread* thread = thread_of_id(id);
        if (!thread)
            return false;
        threads_.erase(std::find(threads_.begin(), threads_.end(), thread));
        thread->release_kernel_side();
        return true;
    }
    void handleLostConnection();
    void release_kernel_side();

    HResult procType(uint32_t* kind, uint32_t* subKind) override
    {
        if (kind)
            *kind = 1;
        if (subKind)
            *subKind = 0;
        return S_OK;
    }
    HResult procState(uint32_t* state) override
    {
        if (state)
            *state = client_ && client_->connected() ? 1 : 0;
        return S_OK;
    }
    HResult dbkProcId(DbkProcId_t* procId) override
    {
        if (procId)
            *procId = serverProcessId;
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
        auto reply = ask(RTrans::PROC_PROCOSINFO);
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        const Packet& p = reply->packet;
        uint32_t* outs[] = {handle, osProcessId, imageBase};
        for (size_t i = 0; i < 3; ++i)
            if (outs[i])
                *outs[i] = p.word(i);
        if (ret)
            *ret = p.status(3);
        return p.result();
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
    HResult stop(DbkRet_t* ret) override { return ask_status(RTrans::PROC_STOP, ret); }
    HResult run(DbkRet_t* ret) override { return ask_status(RTrans::PROC_RUN, ret); }
    HResult runToFirstSource(DbkRet_t* ret) override { return ask_status(RTrans::PROC_RUNTOFIRSTSOURCE, ret); }
    HResult terminate(uint32_t word, DbkRet_t* ret) override
    {
        return ask_status(RTrans::PROC_TERMINATE, ret, [&](PacketWriter& w) { w.word(word); });
    }
    HResult reStart(const char* arguments, DbkRet_t* ret) override
    {
        return ask_status(RTrans::PROC_RESTART, ret, [&](PacketWriter& w) {
            w.text(arguments ? std::optional<std::string_view>(arguments) : std::nullopt);
        });
    }
    HResult getMem(DbkTargetAddr address, uint32_t count, uint8_t* buffer, uint32_t* countRead, DbkRet_t* ret) override
    {
        auto reply = ask(RTrans::PROC_GETMEM, [&](PacketWriter& w) { w.word(address).word(count); });
        std::optional<uint32_t> copied;
        if (reply)
            copied = copy_memory(reply->packet, std::span<uint8_t>(buffer, buffer ? count : 0));
        if (!copied) {
            if (countRead)
                *countRead = 0;
            set_lost(ret);
            if (reply)
                client_->drop("more memory than was asked for");
            return S_OK;
        }
        if (countRead)
            *countRead = *copied;
        if (ret)
            *ret = reply->packet.status(3);
        return reply->packet.result();
    }
    HResult setMem(DbkTargetAddr address, uint32_t count, const uint8_t* buffer, uint32_t* countWritten,
                   DbkRet_t* ret) override
    {
        std::unique_ptr<Received> reply;
        if (client_ && server_id() != unknownServerId)
            reply = client_->send(
                encode_set_mem(serverId_, client_->next_sequence(), address, ByteSpan(buffer, buffer ? count : 0)));
        if (!reply) {
            if (countWritten)
                *countWritten = 0;
            set_lost(ret);
            return S_OK;
        }
        if (countWritten)
            *countWritten = std::min(reply->packet.word(0), count);
        if (ret)
            *ret = reply->packet.status(1);
        return reply->packet.result();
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
        return ask_status(RTrans::PROC_FINDLINECODES, ret, [&](PacketWriter& w) {
            if (position)
                w.item(ByteSpan(encode_position(*position)));
            else
                w.item(std::nullopt);
            w.word(iteration1).word(iteration2);
        });
    }
    HResult findSourceLine(DbkTargetAddr address, uint32_t* word1, uint32_t* word2, DbkCodePos* position) override
    {
        auto reply = ask(RTrans::PROC_FINDSOURCELINE, [&](PacketWriter& w) { w.word(address); });
        if (!reply)
            return S_OK;
        if (word1)
            *word1 = reply->packet.word(0);
        if (word2)
            *word2 = reply->packet.word(1);
        if (position)
            *position = position_at(reply->packet, 2);
        return reply->packet.result();
    }
    HResult getSrcLines(uint32_t fileIndex, uint32_t line, DbkLinkUnitId_t linkUnitId, uint32_t context,
                        DbkRet_t* ret) override
    {
        return ask_status(RTrans::PROC_GETSRCLINES, ret,
                          [&](PacketWriter& w) { w.word(fileIndex).word(line).word(linkUnitId).word(context); });
    }
    HResult named(RTrans code, DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result)
    {
        auto reply = ask(code, [&](PacketWriter& w) { w.word(address).word(size); });
        copy_text(reply ? reply->packet.text(0) : std::nullopt, buffer, size);
        if (result)
            *result = reply ? reply->packet.word(1) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult getNearestSymName(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result) override
    {
        return named(RTrans::PROC_GETNEARESTSYMNAME, address, buffer, size, result);
    }
    HResult getLinkName(DbkTargetAddr address, char* buffer, uint32_t size, uint32_t* result) override
    {
        return named(RTrans::PROC_GETLINKNAME, address, buffer, size, result);
    }
    HResult getDisasm(IDbkDisasm** disasm) override
    {
        if (!disasm)
            return platform::E_POINTER;
        *disasm = nullptr;
        if (!disasm_) {
            auto reply = ask(RTrans::PROC_GETDISASM);
            if (!reply || reply->packet.word(0) == unknownServerId)
                return S_OK;
            disasm_ = ComRef<RDisasm>::adopt(new RDisasm(this, reply->packet.word(0)));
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
        auto reply = send(encode_disasm_at, address, textSize);
        if (!reply) {
            copy_text("", text, textSize);
            set_lost(ret);
            return S_OK;
        }
        const Packet& p = reply->packet;
        if (length)
            *length = p.word(0);
        if (flags)
            *flags = p.word(1);
        copy_text(p.text(2), text, textSize);
        if (ret)
            *ret = p.status(3);
        return p.result();
    }
    HResult getOpt(DbkOption* option, DbkRet_t* ret) override
    {
        if (!option)
            return platform::E_POINTER;
        auto wire = read_native_option(*option, OptionUse::get);
        if (!wire) {
            if (ret)
                *ret = DbkRet_t::err(DbkErr::badOption);
            return S_OK;
        }
        auto reply = ask(RTrans::PROC_GETOPT,
                         [&](PacketWriter& w) { w.item(ByteSpan(encode_option_record(*wire, OptionUse::get))); });
        std::optional<WireOption> answer;
        if (reply)
            answer = decode_get_opt_reply(reply->packet);
        if (!answer || answer->kind != wire->kind || !write_native_option(*answer, *option)) {
            set_lost(ret);
            return S_OK;
        }
        if (ret)
            *ret = reply->packet.status(5);
        return reply->packet.result();
    }
    HResult setOpt(const DbkOption* option, DbkRet_t* ret) override
    {
        if (!option)
            return platform::E_POINTER;
        auto wire = read_native_option(*option, OptionUse::set);
        if (!wire) {
            if (ret)
                *ret = DbkRet_t::err(DbkErr::badOption);
            return S_OK;
        }
        return ask_status(RTrans::PROC_SETOPT, ret,
                          [&](PacketWriter& w) { w.item(ByteSpan(encode_option_record(*wire, OptionUse::set))); });
    }
    HResult getEvaluatorIds(DbkEval* kinds, uint32_t capacity, uint32_t* count, uint32_t* reserved) override
    {
        auto reply = ask(RTrans::PROC_GETEVALUATORIDS, [&](PacketWriter& w) { w.word(capacity); });
        std::optional<ArrayAnswer> answer;
        if (reply)
            answer = copy_word_array(reply->packet,
                                     std::span<uint32_t>(reinterpret_cast<uint32_t*>(kinds), kinds ? capacity : 0));
        if (count)
            *count = answer ? answer->copied : 0;
        if (reserved)
            *reserved = answer ? reply->packet.word(3) : 0;
        return reply ? reply->packet.result() : S_OK;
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
        for (REvaluator* evaluator : evaluators_)
            if (evaluator->kind() == kind)
                return evaluator;
        return nullptr;
    }
    REvaluator* add_evaluator(DbkEval kind)
    {
        auto* evaluator = new REvaluator(this, kind);
        evaluators_.push_back(evaluator);
        return evaluator;
    }
    bool remove_evaluator(DbkEval kind)
    {
        REvaluator* evaluator = evaluator_of_kind(kind);
        if (!evaluator)
            return false;
        evaluators_.erase(std::find(evaluators_.begin(), evaluators_.end(), evaluator));
        evaluator->process_gone();
        evaluator->release_kernel_side();
        return true;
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
    HResult setOrbEvBkPt(IDbkBkPtClntOps*, IDbkOrbEvBkPt**) override { return not_implemented("RProc::setOrbEvBkPt"); }
    HResult delBkPt(IDbkBkPt* bkPt) override
    {
        auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                               [&](const auto& entry) { return entry.first == bkPt; });
        if (it == breakpoints_.end()) {
            dbkAssert("dynamic_cast<RStub *>(bkPt)", __FILE__, __LINE__);
            return platform::E_INVALIDARG;
        }
        RStub* stub = it->second;
        auto reply = ask(RTrans::PROC_DELBKPT, [&](PacketWriter& w) { w.word(stub->serverId); });
        stub->proc = nullptr;
        stub->callback.reset();
        bkPt->Release();
        breakpoints_.erase(it);
        return reply ? reply->packet.result() : S_OK;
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
        auto reply = ask(RTrans::PROC_GETNEXTEVENT);
        if (!reply)
            return S_OK;
        const Packet& p = reply->packet;
        uint32_t words[70];
        for (size_t i = 0; i < 70; ++i)
            words[i] = p.word(i);
        std::memcpy(event, words, sizeof words);
        event->structSize = sizeof(DbkLogEvent);
        if (more)
            *more = p.word(70);
        return p.result();
    }
    HResult clearPendingLogEvents() override
    {
        auto reply = ask(RTrans::PROC_CLEARPENDINGLOGEVENTS);
        return reply ? reply->packet.result() : S_OK;
    }
    HResult isEvaluatorBusy(uint32_t* busy) override
    {
        auto reply = ask(RTrans::PROC_ISEVALUATORBUSY);
        if (busy)
            *busy = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult addrOfEnclosingProcedure(DbkTargetAddr address, DbkTargetAddr* start) override
    {
        auto reply = ask(RTrans::PROC_ADDROFENCLOSINGPROCEDURE, [&](PacketWriter& w) { w.word(address); });
        if (start)
            *start = reply ? reply->packet.word(0) : 0;
        return reply ? reply->packet.result() : S_OK;
    }
    HResult setClntOps(IDbkProcClntOps* clntOps) override
    {
        ops_ = ComRef<IDbkProcClntOps>(clntOps);
        return S_OK;
    }

    RStub* breakpoint_of_callback(const ProxyObj* proxy) const;

private:
    template <class Proxy>
    void list_breakpoint(Proxy* proxy)
    {
        proxy->AddRef(); // the kernel's own reference
        breakpoints_.emplace_back(static_cast<IDbkBkPt*>(proxy), proxy);
    }

    RDbgClnt* client_;
    uint32_t serverId_ = unknownServerId;
    ComRef<IDbkProcClntOps> ops_;
    std::unique_ptr<ProcClntProxy> callback_;
    ComRef<RDisasm> disasm_;
    std::vector<REvaluator*> evaluators_;                   // kernel-side references
    std::vector<RThread*> threads_;                         // kernel-side references
    std::vector<std::pair<IDbkBkPt*, RStub*>> breakpoints_; // kernel-side references
};

template <class Face, const BkPtCodes& codes>
std::unique_ptr<Received> RBkPt<Face, codes>::ask(RTrans code, const std::function<void(PacketWriter&)>& fill)
{
    if (!proc || !proc->client() || serverId == unknownServerId)
        return nullptr;
    return proc->client()->ask(code, serverId, fill);
}

// ---- call-back proxies of the client's objects --------------------------------------------------------------

namespace {

PacketWriter answer(const Received& request)
{
    return PacketWriter::reply_to(request.packet.header());
}

} // namespace

class BkPtClntProxy final : public ProxyObj {
public:
    BkPtClntProxy(RDbgClnt& client, RObj type, RStub& owner) : ProxyObj(client, type), owner_(owner) {}
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        IDbkBkPtClntOps* ops = owner_.ops.get();
        switch (p.code()) {
        case RTrans::BKPTCLNT_ONVERIFIED:
        case RTrans::SRCBKPTCLNT_ONVERIFIED: {
            HResult result = ops ? ops->onVerified(p.word(0), p.word(1)) : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::BKPTCLNT_WHENOCCURS:
        case RTrans::SRCBKPTCLNT_WHENOCCURS: {
            RThread* thread = owner_.proc ? owner_.proc->thread_of_server_id(p.word(1)) : nullptr;
            uint32_t stopIt = 1;
            HResult result = ops ? ops->whenOccurs(p.word(0), thread, &stopIt) : S_OK;
            client_.reply(answer(request).word(stopIt).result(result).finish());
            return;
        }
        case RTrans::SRCBKPTCLNT_GETFN: {
            const char* name = nullptr;
            HResult result = owner_.srcOps ? owner_.srcOps->getFn(&name) : S_OK;
            client_.reply(answer(request)
                              .text(name ? std::optional<std::string_view>(name) : std::nullopt)
                              .result(result)
                              .finish());
            return;
        }
        case RTrans::SRCBKPTCLNT_GETLN: {
            uint32_t line = 0;
            HResult result = owner_.srcOps ? owner_.srcOps->getLn(&line) : S_OK;
            client_.reply(answer(request).word(line).result(result).finish());
            return;
        }
        default: return; // not a call-back of a breakpoint: left unanswered
        }
    }

private:
    RStub& owner_;
};

class ThreadClntProxy final : public ProxyObj {
public:
    ThreadClntProxy(RDbgClnt& client, RThread& thread) : ProxyObj(client, RObj::THREADCLNT), thread_(thread) {}
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        IDbkThreadClntOps* ops = thread_.ops();
        switch (p.code()) {
        case RTrans::THREADCLNT_NTFYTHREAD: {
            HResult result = ops ? ops->ntfyThread(static_cast<DbkThreadEv>(p.word(0))) : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::THREADCLNT_NTFY1STCHANCEEXCEPTION: {
            uint32_t stopIt = 0;
            HResult result = ops ? ops->ntfy1stChanceException(&stopIt) : S_OK;
            client_.reply(answer(request).word(stopIt).result(result).finish());
            return;
        }
        default: return;
        }
    }

private:
    RThread& thread_;
};

class ProcClntProxy final : public ProxyObj {
public:
    ProcClntProxy(RDbgClnt& client, RProc& proc) : ProxyObj(client, RObj::PROCCLNT), proc_(proc) {}
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        IDbkProcClntOps* ops = proc_.ops();
        HResult result = S_OK;
        switch (p.code()) {
        case RTrans::PROCCLNT_NTFYNEWEVENTLOGDATA:
            result = ops ? ops->ntfyNewEventLogData() : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        case RTrans::PROCCLNT_NTFYPROCGONE:
            result = ops ? ops->ntfyProcGone() : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        case RTrans::PROCCLNT_NTFYNEWTHREAD: {
            DbkThreadId_t id = p.word(0);
            if (proc_.thread_of_id(id)) {
                client_.drop("a second thread of one id");
                return;
            }
            RThread* thread = proc_.add_thread(id);
            IDbkThreadClntOps* threadOps = nullptr;
            result = ops ? ops->ntfyNewThread(id, &threadOps) : S_OK;
            thread->set_ops(threadOps);
            client_.reply(answer(request).word(thread->callback_id()).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_NTFYTHREADGONE: {
            DbkThreadId_t id = p.word(0);
            if (!proc_.remove_thread(id)) {
                client_.drop("( rThread )");
                return;
            }
            result = ops ? ops->ntfyThreadGone(id) : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_STOPONFIRSTADDR: {
            RThread* thread = proc_.thread_of_server_id(p.word(1));
            uint32_t stopIt = 0;
            result = ops ? ops->stopOnFirstAddr(p.word(0), thread, &stopIt) : S_OK;
            client_.reply(answer(request).word(stopIt).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_ADDRTOSTRING: {
            // The buffer is the server's length, bounded so that a hostile length cannot make us allocate at will.
            uint32_t length = std::min<uint32_t>(p.word(3), 4096);
            std::string buffer(length + 1, '\0');
            uint32_t handled = 0;
            result = ops ? ops->addrToString(p.word(0), p.word(1), p.word(2), buffer.data(), length, &handled) : S_OK;
            buffer.resize(std::strlen(buffer.c_str()));
            client_.reply(answer(request).text(buffer).word(handled).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_FINDLINECODESITER: {
            uint32_t out = 0;
            result = ops ? ops->findLineCodesIter(p.word(0), &out) : S_OK;
            client_.reply(answer(request).word(out).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_GETSRCLINESITER: {
            uint32_t out = 0;
            result = ops ? ops->getSrcLinesIter(p.word(0), p.word(1), &out) : S_OK;
            client_.reply(answer(request).word(out).result(result).finish());
            return;
        }
        case RTrans::PROCCLNT_NTFYEVALUATORDELTA: {
            auto kind = static_cast<DbkEval>(p.word(0));
            bool added = p.word(1) != 0;
            if (p.word(0) > static_cast<uint32_t>(DbkEval::CONSTANT) ||
                (added ? proc_.evaluator_of_kind(kind) != nullptr : !proc_.remove_evaluator(kind))) {
                client_.drop("(rEvaluator)");
                return;
            }
            uint32_t callbackId = 0;
            IDbkEvaluatorClntOps* evaluatorOps = nullptr;
            if (added) {
                REvaluator* evaluator = proc_.add_evaluator(kind);
                result = ops ? ops->ntfyEvaluatorDelta(kind, 1, &evaluatorOps) : S_OK;
                evaluator->set_ops(evaluatorOps);
                callbackId = evaluator->callback_id();
            } else {
                result = ops ? ops->ntfyEvaluatorDelta(kind, 0, &evaluatorOps) : S_OK;
                if (evaluatorOps)
                    evaluatorOps->Release();
            }
            client_.reply(answer(request).word(callbackId).result(result).finish());
            return;
        }
        default: return;
        }
    }

private:
    RProc& proc_;
};

class EvaluatorClntProxy final : public ProxyObj {
public:
    EvaluatorClntProxy(RDbgClnt& client, REvaluator& evaluator)
        : ProxyObj(client, RObj::EVALUATORCLNT), evaluator_(evaluator)
    {
    }
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        if (p.code() != RTrans::EVALUATORCLNT_NTFYLINKUNITDELTA)
            return;
        DbkLinkUnitId_t id = p.word(0);
        bool added = p.word(1) != 0;
        if (added ? evaluator_.link_unit(id) != nullptr : !evaluator_.remove_link_unit(id)) {
            client_.drop("(rLinkUnit)");
            return;
        }
        IDbkEvaluatorClntOps* ops = evaluator_.ops();
        IDbkLinkUnitClntOps* unitOps = nullptr;
        uint32_t callbackId = 0;
        HResult result = S_OK;
        if (added) {
            RLinkUnit* unit = evaluator_.add_link_unit(id);
            result = ops ? ops->ntfyLinkUnitDelta(id, 1, p.word(2), &unitOps) : S_OK;
            unit->set_ops(unitOps);
            callbackId = unit->callback_id();
        } else {
            result = ops ? ops->ntfyLinkUnitDelta(id, 0, 0, &unitOps) : S_OK;
            if (unitOps)
                unitOps->Release();
        }
        client_.reply(answer(request).word(callbackId).result(result).finish());
    }

private:
    REvaluator& evaluator_;
};

class LinkUnitClntProxy final : public ProxyObj {
public:
    LinkUnitClntProxy(RDbgClnt& client, RLinkUnit& unit) : ProxyObj(client, RObj::LINKUNITCLNT), unit_(unit) {}
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        IDbkLinkUnitClntOps* ops = unit_.ops();
        std::string name(p.text(0).value_or(""));
        uint32_t out = 0;
        HResult result = S_OK;
        switch (p.code()) {
        case RTrans::LINKUNITCLNT_COMPUNITINFO:
            result = ops ? ops->compUnitInfo(name.c_str(), p.word(1), p.word(2), p.word(3), &out) : S_OK;
            break;
        case RTrans::LINKUNITCLNT_ENTRYPOINTINFO:
            result = ops ? ops->entryPointInfo(name.c_str(), p.word(1), p.word(2), p.word(3), &out) : S_OK;
            break;
        default: return;
        }
        client_.reply(answer(request).word(out).result(result).finish());
    }

private:
    RLinkUnit& unit_;
};

class DbkClntProxy final : public ProxyObj {
public:
    explicit DbkClntProxy(RDbgClnt& client) : ProxyObj(client, RObj::SESSIONCLNT) {}
    void invoke(const Received& request) override
    {
        const Packet& p = request.packet;
        IDbkSessionClntOps* ops = client_.sessionOps();
        HResult result = S_OK;
        switch (p.code()) {
        case RTrans::SESSIONCLNT_APICOMPLETE: {
            auto wire = decode_api_complete(p);
            IDbkInspect* inspector = nullptr;
            if (wire && wire->kind == static_cast<uint32_t>(DbkErrInfoKind::INSPECT_RESULT)) {
                inspector = client_.inspector_of_server_id(wire->payload[0]);
                if (!inspector)
                    wire.reset(); // an inspector that the client never made
            }
            if (!wire) {
                client_.drop("a completion that is not sound");
                return;
            }
            DbkErrInfo info = native_err_info(*wire, inspector);
            result = ops ? ops->apiComplete(&info) : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::SESSIONCLNT_NTFYPROCOBJECTDELETED: {
            RProc* proc = client_.process_of_server_id(p.word(0));
            if (!proc) {
                client_.drop("(pp)");
                return;
            }
            ComRef<RProc> keep(proc);
            client_.forget_process(proc);
            result = ops ? ops->ntfyProcObjectDeleted(proc) : S_OK;
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::SESSIONCLNT_OSPROCITER: {
            uint32_t goOn = 0;
            std::string name(p.text(0).value_or(""));
            result = ops ? ops->osProcIter(name.c_str(), p.word(1), &goOn) : S_OK;
            client_.reply(answer(request).word(goOn).result(result).finish());
            return;
        }
        default: return;
        }
    }
};

// ---- the proxies' out-of-line parts -------------------------------------------------------------------------

RThread::RThread(RProc* proc, DbkThreadId_t id) : proc_(proc), id_(id)
{
    callback_ = std::make_unique<ThreadClntProxy>(*proc->client(), *this);
}

RThread::~RThread() = default;

RDbgClnt* RThread::client() const
{
    return proc_ ? proc_->client() : nullptr;
}

uint32_t RThread::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

uint32_t RThread::server_id()
{
    if (serverId_ == unknownServerId && proc_) {
        auto reply = proc_->ask(RTrans::PROC_GETTHREAD, [&](PacketWriter& w) { w.word(id_); });
        if (reply)
            serverId_ = reply->packet.word(0);
    }
    return serverId_;
}

HResult RThread::ourProc(IDbkProc** proc)
{
    if (!proc)
        return platform::E_POINTER;
    *proc = proc_ ? ComRef<IDbkProc>(proc_).detach() : nullptr;
    return S_OK;
}

void RThread::release_kernel_side()
{
    dbkTrace("RThread:DbkRelease()");
    for (RInspect* inspector : std::exchange(inspectors_, {})) {
        inspector->detach();
        inspector->Release();
    }
    if (context_)
        context_->detach();
    context_ = nullptr;
    callback_.reset();
    proc_ = nullptr;
    Release();
}

HResult RThread::make_inspector(RTrans code, const std::function<void(PacketWriter&)>& fill, IDbkInspect** inspector)
{
    if (!inspector)
        return platform::E_POINTER;
    *inspector = nullptr;
    auto reply = ask(code, fill);
    if (!reply || reply->packet.word(0) == unknownServerId)
        return S_OK;
    auto* made = new RInspect(this); // its first reference is the kernel's
    made->serverId = reply->packet.word(0);
    inspectors_.push_back(made);
    *inspector = ComRef<IDbkInspect>(made).detach();
    return reply->packet.result();
}

HResult RThread::newInsp(const char* expression, const DbkCodePos* position, uint32_t options, IDbkInspect** inspector)
{
    return make_inspector(
        RTrans::THREAD_NEWINSP,
        [&](PacketWriter& w) {
            w.text(optional_text(expression));
            if (position)
                w.item(ByteSpan(encode_position(*position)));
            else
                w.item(std::nullopt);
            w.word(options);
        },
        inspector);
}

HResult RThread::newInspLocals(const DbkCodePos* position, uint32_t options, IDbkInspect** inspector)
{
    return make_inspector(
        RTrans::THREAD_NEWINSPLOCALS,
        [&](PacketWriter& w) {
            if (position)
                w.item(ByteSpan(encode_position(*position)));
            else
                w.item(std::nullopt);
            w.word(options);
        },
        inspector);
}

HResult RThread::subInsp(IDbkInspect* parent, uint32_t memberOrMethod, uint32_t index, IDbkInspect** inspector)
{
    // Only an inspector of this thread names a server object; any other pointer is refused unread.
    auto it = std::find(inspectors_.begin(), inspectors_.end(), parent);
    if (it == inspectors_.end()) {
        if (inspector)
            *inspector = nullptr;
        return platform::E_INVALIDARG;
    }
    uint32_t parentId = (*it)->serverId;
    return make_inspector(
        RTrans::THREAD_SUBINSP, [&](PacketWriter& w) { w.word(parentId).word(memberOrMethod).word(index); }, inspector);
}

HResult RThread::delInsp(IDbkInspect* inspector)
{
    auto it = std::find(inspectors_.begin(), inspectors_.end(), inspector);
    if (it == inspectors_.end())
        return platform::E_INVALIDARG;
    RInspect* found = *it;
    inspectors_.erase(it);
    auto reply = ask(RTrans::THREAD_DELINSP, [&](PacketWriter& w) { w.word(found->serverId); });
    found->detach();
    found->Release();
    return reply ? reply->packet.result() : S_OK;
}

HResult RThread::interp_thread(RTrans code, IDbkThread** thread)
{
    if (!thread)
        return platform::E_POINTER;
    *thread = nullptr;
    auto reply = ask(code);
    if (!reply || !proc_)
        return S_OK;
    // Only a thread that the client knows can be handed out.
    if (RThread* found = proc_->thread_of_server_id(reply->packet.word(0)))
        *thread = ComRef<IDbkThread>(found).detach();
    return reply->packet.result();
}

RInspect* RThread::inspector_of_server_id(uint32_t serverId) const
{
    for (RInspect* inspector : inspectors_)
        if (inspector->serverId == serverId)
            return inspector;
    return nullptr;
}

RLinkUnit::RLinkUnit(RProc* proc, DbkLinkUnitId_t id) : proc_(proc), id_(id)
{
    callback_ = std::make_unique<LinkUnitClntProxy>(*proc->client(), *this);
}

RLinkUnit::~RLinkUnit() = default;

uint32_t RLinkUnit::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

std::unique_ptr<Received> RLinkUnit::ask(RTrans code, const std::function<void(PacketWriter&)>& fill)
{
    if (!proc_ || !proc_->client())
        return nullptr;
    if (serverId_ == unknownServerId) {
        auto reply = proc_->ask(RTrans::PROC_GETLINKUNIT, [&](PacketWriter& w) { w.word(id_); });
        if (!reply || reply->packet.word(0) == unknownServerId)
            return nullptr;
        serverId_ = reply->packet.word(0);
        dbkTrace("RLinkUnit onSrvProxyId %u", serverId_);
    }
    return proc_->client()->ask(code, serverId_, fill);
}

void RLinkUnit::release_kernel_side()
{
    dbkTrace("RLinkUnit::DbkRelease()");
    fileNames_.reset();
    callback_.reset();
    proc_ = nullptr;
    Release();
}

REvaluator::REvaluator(RProc* proc, DbkEval kind) : proc_(proc), kind_(kind)
{
    callback_ = std::make_unique<EvaluatorClntProxy>(*proc->client(), *this);
}

REvaluator::~REvaluator() = default;

uint32_t REvaluator::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

uint32_t REvaluator::server_id()
{
    if (serverId_ == unknownServerId && proc_) {
        auto reply =
            proc_->ask(RTrans::PROC_GETEVALUATOR, [&](PacketWriter& w) { w.word(static_cast<uint32_t>(kind_)); });
        if (reply)
            serverId_ = reply->packet.word(0);
    }
    return serverId_;
}

RLinkUnit* REvaluator::add_link_unit(DbkLinkUnitId_t id)
{
    auto* unit = new RLinkUnit(proc_, id);
    linkUnits_.push_back(unit);
    return unit;
}

void REvaluator::release_kernel_side()
{
    dbkTrace("REvaluator::DbkRelease()");
    process_gone();
    callback_.reset();
    ops_ = nullptr;
    proc_ = nullptr;
    Release();
}

HResult REvaluator::getLinkUnitIds(DbkLinkUnitId_t* ids, uint32_t capacity, uint32_t* count)
{
    RDbgClnt* client = proc_ ? proc_->client() : nullptr;
    std::unique_ptr<Received> reply;
    if (client && server_id() != unknownServerId)
        reply = client->ask(RTrans::EVALUATOR_GETLINKUNITIDS, serverId_, [&](PacketWriter& w) { w.word(capacity); });
    std::optional<ArrayAnswer> answer;
    if (reply)
        answer = copy_word_array(reply->packet, std::span<uint32_t>(ids, ids ? capacity : 0));
    if (count)
        *count = answer ? answer->copied : 0;
    return reply ? reply->packet.result() : S_OK;
}

HResult REvaluator::isClassDerived(const char* derived, const char* base, uint32_t* flag)
{
    RDbgClnt* client = proc_ ? proc_->client() : nullptr;
    std::unique_ptr<Received> reply;
    auto text = [](const char* t) { return t ? std::optional<std::string_view>(t) : std::nullopt; };
    if (client && server_id() != unknownServerId)
        reply = client->ask(RTrans::EVALUATOR_ISCLASSDERIVED, serverId_,
                            [&](PacketWriter& w) { w.text(text(derived)).text(text(base)); });
    if (flag)
        *flag = reply ? reply->packet.word(0) : 0;
    return reply ? reply->packet.result() : S_OK;
}

HResult RDisasm::move(RTrans code, DbkAddr_t* address, const std::function<void(PacketWriter&)>& fill)
{
    RDbgClnt* client = proc_ ? proc_->client() : nullptr;
    auto reply = client ? client->ask(code, serverId_, fill) : nullptr;
    if (address)
        *address = reply ? address_at(reply->packet, 0) : DbkAddr_t{};
    return reply ? reply->packet.result() : S_OK;
}

HResult RTContext::regs(const DbkRegisterBlock** block)
{
    if (!block)
        return platform::E_POINTER;
    *block = &registers_;
    if (!thread_ || !thread_->client())
        return S_OK;
    auto reply = thread_->client()->ask(RTrans::TCONTEXT_REGS, serverId_, {});
    if (!reply)
        return S_OK;
    if (auto bytes = reply->packet.item(0); bytes && bytes->size() >= sizeof(DbkRegisterBlock))
        registers_ = decode_registers(*bytes);
    return reply->packet.result();
}

RProc::RProc(RDbgClnt* client, IDbkProcClntOps* ops) : client_(client), ops_(ops)
{
    callback_ = std::make_unique<ProcClntProxy>(*client, *this);
}

RProc::~RProc() = default;

uint32_t RProc::callback_id() const
{
    return callback_ ? callback_->id() : 0;
}

HResult RProc::newSrcBkPt(IDbkSrcBkPtClntOps* clntOps, uint32_t createDisabled, IDbkSrcBkPt** bkPt)
{
    if (!bkPt)
        return platform::E_POINTER;
    *bkPt = nullptr;
    if (!client_)
        return S_OK;
    auto* proxy = new RSrcBkPt;
    proxy->proc = this;
    proxy->ops = ComRef<IDbkBkPtClntOps>(clntOps);
    proxy->srcOps = clntOps;
    proxy->callback = std::make_unique<BkPtClntProxy>(*client_, RObj::SRCBKPTCLNT, *proxy);
    auto reply =
        ask(RTrans::PROC_NEWSRCBKPT, [&](PacketWriter& w) { w.word(proxy->callback->id()).word(createDisabled); });
    if (!reply) {
        proxy->callback.reset();
        proxy->Release();
        return S_OK;
    }
    proxy->serverId = reply->packet.word(0);
    list_breakpoint(proxy);
    *bkPt = proxy;
    return reply->packet.result();
}

HResult RProc::newAddrBkPt(IDbkBkPtClntOps* clntOps, DbkAddr_t address, uint32_t length, DbkAccess access,
                           IDbkAddrBkPt** bkPt)
{
    if (!bkPt)
        return platform::E_POINTER;
    *bkPt = nullptr;
    if (!client_)
        return S_OK;
    auto* proxy = new RAddrBkPt;
    proxy->proc = this;
    proxy->ops = ComRef<IDbkBkPtClntOps>(clntOps);
    proxy->callback = std::make_unique<BkPtClntProxy>(*client_, RObj::BKPTCLNT, *proxy);
    auto reply = ask(RTrans::PROC_NEWADDRBKPT, [&](PacketWriter& w) {
        w.word(proxy->callback->id())
            .word(address.offset)
            .word(address.kindAndSelector)
            .word(length)
            .word(static_cast<uint32_t>(access));
    });
    if (!reply) {
        proxy->callback.reset();
        proxy->Release();
        return S_OK;
    }
    proxy->serverId = reply->packet.word(0);
    list_breakpoint(proxy);
    *bkPt = proxy;
    return reply->packet.result();
}

void RProc::handleLostConnection()
{
    dbkTrace("RProc::handleLostConnection()");
    ComRef<RProc> keep(this);
    while (!evaluators_.empty()) {
        REvaluator* evaluator = evaluators_.back();
        evaluators_.pop_back();
        evaluator->process_gone();
        if (ops_) {
            IDbkEvaluatorClntOps* ignored = nullptr;
            ops_->ntfyEvaluatorDelta(evaluator->kind(), 0, &ignored);
            if (ignored)
                ignored->Release();
        }
        evaluator->release_kernel_side();
    }
    while (!threads_.empty()) {
        DbkThreadId_t id = threads_.back()->id();
        RThread* thread = threads_.back();
        threads_.pop_back();
        thread->release_kernel_side();
        if (ops_)
            ops_->ntfyThreadGone(id);
    }
    if (ops_)
        ops_->ntfyProcGone();
    if (client_ && client_->sessionOps())
        client_->sessionOps()->ntfyProcObjectDeleted(this);
}

void RProc::release_kernel_side()
{
    dbkTrace("RProc::DbkRelease()");
    while (!evaluators_.empty()) {
        REvaluator* evaluator = evaluators_.back();
        evaluators_.pop_back();
        evaluator->process_gone();
        evaluator->release_kernel_side();
    }
    while (!threads_.empty()) {
        RThread* thread = threads_.back();
        threads_.pop_back();
        thread->release_kernel_side();
    }
    for (auto& [face, stub] : breakpoints_) {
        stub->proc = nullptr;
        stub->callback.reset();
        face->Release();
    }
    breakpoints_.clear();
    if (disasm_)
        disasm_->detach();
    disasm_ = nullptr;
    callback_.reset();
    client_ = nullptr;
    Release();
}

// ---- the connection -----------------------------------------------------------------------------------------

std::unique_ptr<RDbgClnt> RDbgClnt::connect(IDbkSessionClntOps* sessionOps, DbkHostId_t hostId, const std::string& host,
                                            uint16_t port, const std::string& password, ConnectionLimits limits,
                                            DbkRet_t* ret)
{
    std::string problem;
    auto connection = Connection::connect(host, port, limits, &problem);
    if (!connection) {
        set_lost(ret);
        return nullptr;
    }
    std::unique_ptr<RDbgClnt> client(new RDbgClnt);
    client->sessionOps_ = sessionOps;
    client->hostId_ = hostId;
    client->hostName_ = host;
    client->connection_ = std::move(connection);
    RDbgClnt* self = client.get();
    client->connection_->set_request_handler([self](const Received& request) { self->dispatch(request); });
    client->sessionProxy_ = std::make_unique<DbkClntProxy>(*client);
    auto reply = client->ask(RTrans::SESSION_START, 0, [&](PacketWriter& w) { w.word(client->sessionProxy_->id()); });
    if (!reply) {
        set_lost(ret);
        return nullptr;
    }
    client->password_ = password;
    client->window_ = platform::create_window(
        "RDbgClnt", host, [self](platform::WindowHandle, uint32_t message, platform::WParam, platform::LParam event) {
            if (message != socketNotification)
                return platform::LResult{0};
            if (static_cast<uint32_t>(event) == socketClose)
                self->handleClose();
            else
                self->handleAsyncInput();
            return platform::LResult{0};
        });
    client->connection_->set_close_handler([self] {
        if (self->window_)
            platform::post_message(self->window_, socketNotification, 0, socketClose);
    });
    client->start_watcher();
    if (ret)
        *ret = DbkRet_t::ok();
    return client;
}

RDbgClnt::~RDbgClnt()
{
    stop_watcher();
    if (connected())
        ask(RTrans::SESSION_DESTRUCT, 0, {});
    if (connection_)
        connection_->set_close_handler({});
    for (RProc* proc : std::exchange(processes_, {}))
        proc->release_kernel_side();
    sessionProxy_.reset();
    if (window_)
        platform::destroy_window(window_);
}

// The socket's watcher stands for the system's notification of input: it posts one message when the socket
// becomes readable, and looks again only after the client thread has served what came.
void RDbgClnt::start_watcher()
{
    watcherArmed_ = true;
    int socket = connection_->socket();
    platform::WindowHandle window = window_;
    watcher_ = std::thread([this, socket, window] {
        while (!watcherStop_) {
            if (!watcherArmed_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            pollfd entry{socket, POLLIN, 0};
            if (::poll(&entry, 1, 20) > 0 && !watcherStop_) {
                watcherArmed_ = false;
                uint32_t event = (entry.revents & (POLLHUP | POLLERR)) ? socketClose : socketRead;
                if (event == socketClose)
                    event = socketRead; // the read finds the close and reports it through the close handler
                platform::post_message(window, socketNotification, static_cast<platform::WParam>(socket), event);
            }
        }
    });
}

void RDbgClnt::stop_watcher()
{
    watcherStop_ = true;
    if (watcher_.joinable())
        watcher_.join();
}

void RDbgClnt::handleAsyncInput()
{
    dbkTrace("RDbgClnt::handleAsyncInput()");
    if (connection_ && !connection_->closed())
        connection_->serve_available(Milliseconds{0});
    watcherArmed_ = true;
}

void RDbgClnt::handleClose()
{
    dbkTrace("RDbgClnt::handleClose()");
    if (connection_)
        connection_->close();
    if (closeHandled_)
        return;
    closeHandled_ = true;
    watcherStop_ = true;
    for (RProc* proc : std::exchange(processes_, {})) {
        proc->handleLostConnection();
        proc->release_kernel_side();
    }
}

void RDbgClnt::drop(const char* why)
{
    if (connection_)
        connection_->abandon(why);
}

void RDbgClnt::dispatch(const Received& request)
{
    const PacketHeader& header = request.packet.header();
    ProxyObj* proxy = proxies_.find(header.objectId);
    // A call-back may only reach a live proxy of the type that it names; anything else is a broken server.
    bool fits = proxy && (proxy->type() == static_cast<RObj>(header.objectType) ||
                          (proxy->type() == RObj::BKPTCLNT && header.objectType == uint32_t(RObj::ORBEVBKPTCLNT)));
    if (!fits) {
        dbkTrace("call-back to unknown proxy %u of type %u", header.objectId, header.objectType);
        drop("call-back to an unknown proxy");
        return;
    }
    proxy->invoke(request);
}

std::unique_ptr<Received> RDbgClnt::ask(RTrans code, uint32_t objectId, const std::function<void(PacketWriter&)>& fill)
{
    if (!connected())
        return nullptr;
    PacketWriter writer(code, Direction::request, objectId, connection_->next_sequence());
    if (fill)
        fill(writer);
    return send(writer.finish());
}

std::unique_ptr<Received> RDbgClnt::send(const std::optional<Bytes>& request)
{
    if (!request) {
        dbkAssert("request does not fit its message", __FILE__, __LINE__);
        return nullptr;
    }
    if (!connected())
        return nullptr;
    dbkTrace("==send trans %u %s -> %zu bytes", static_cast<unsigned>((*request)[24]),
             rtrans_name((*request)[24] | (*request)[25] << 8), request->size());
    return connection_->call(*request);
}

void RDbgClnt::reply(const std::optional<Bytes>& answer)
{
    if (!answer) {
        dbkAssert("reply does not fit its message", __FILE__, __LINE__);
        return;
    }
    if (connected())
        connection_->send_reply(*answer);
}

IDbkInspect* RDbgClnt::inspector_of_server_id(uint32_t serverId) const
{
    for (RProc* proc : processes_)
        if (RInspect* found = proc->inspector_of_server_id(serverId))
            return found;
    return nullptr;
}

RProc* RDbgClnt::process_of_server_id(uint32_t serverProcessId) const
{
    for (RProc* proc : processes_)
        if (proc->serverProcessId == serverProcessId)
            return proc;
    return nullptr;
}

void RDbgClnt::forget_process(RProc* proc)
{
    auto it = std::find(processes_.begin(), processes_.end(), proc);
    if (it == processes_.end())
        return;
    processes_.erase(it);
    proc->release_kernel_side();
}

HResult RDbgClnt::createProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, const char* path, const char* args,
                                const char* environment, const char* directory, IDbkProc** proc, DbkRet_t* ret)
{
    auto text = [](const char* t) { return t ? std::optional<std::string_view>(t) : std::nullopt; };
    if (proc)
        *proc = nullptr;
    if (!connected()) {
        set_lost(ret);
        return S_OK;
    }
    auto* created = new RProc(this, procOps);
    processes_.push_back(created);
    auto reply = ask(RTrans::SESSION_CREATEPROCESS, 0, [&](PacketWriter& w) {
        w.word(created->callback_id())
            .word(0)
            .text(text(path))
            .text(text(args))
            .text(text(environment))
            .text(text(directory));
    });
    return finish_start(created, reply.get(), procId, proc, ret);
}

HResult RDbgClnt::attachProcess(DbkProcId_t* procId, IDbkProcClntOps* procOps, uint32_t osProcessId, IDbkProc** proc,
                                DbkRet_t* ret)
{
    if (proc)
        *proc = nullptr;
    if (!connected()) {
        set_lost(ret);
        return S_OK;
    }
    auto* attached = new RProc(this, procOps);
    processes_.push_back(attached);
    auto reply = ask(RTrans::SESSION_ATTACHPROCESS, 0,
                     [&](PacketWriter& w) { w.word(attached->callback_id()).word(0).word(osProcessId).word(0); });
    return finish_start(attached, reply.get(), procId, proc, ret);
}

HResult RDbgClnt::finish_start(RProc* started, const Received* reply, DbkProcId_t* procId, IDbkProc** proc,
                               DbkRet_t* ret)
{
    DbkRet_t status = reply ? reply->packet.status(1) : DbkRet_t::err(DbkErr::remoteConnection);
    if (reply && status.isOk()) {
        started->serverProcessId = reply->packet.word(0);
        if (started->server_id() == unknownServerId)
            status = DbkRet_t::err(DbkErr::remoteConnection);
    }
    if (!status.isOk()) {
        forget_process(started);
        if (ret)
            *ret = status;
        return S_OK;
    }
    if (procId)
        *procId = started->serverProcessId;
    if (proc)
        *proc = ComRef<IDbkProc>(started).detach();
    if (ret)
        *ret = status;
    return S_OK;
}

HResult RDbgClnt::enumerateOSProcs(uint32_t* count, DbkRet_t* ret)
{
    auto reply = ask(RTrans::SESSION_ENUMERATEOSPROCS, 0, [](PacketWriter& w) { w.word(0); });
    if (count)
        *count = reply ? reply->packet.word(0) : 0;
    if (!reply) {
        set_lost(ret);
        return platform::E_FAIL;
    }
    if (ret)
        *ret = reply->packet.status(1);
    return reply->packet.result();
}

} // namespace qz::dbk::remote
