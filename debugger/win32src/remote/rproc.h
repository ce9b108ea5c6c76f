// The proxy of a remote process: it lists the process's threads, evaluators and breakpoints, and answers the client
// from them where the answer needs no server.
#pragma once

#include "debugger/win32src/remote/rbkpt.h"
#include "debugger/win32src/remote/rsymbols.h"
#include "debugger/win32src/remote/rthread.h"

namespace qz::dbk::remote {

class RProc final : public IDbkProc, public platform::ReferenceCounted {
public:
    RProc(RDbgClnt* client, IDbkProcClntOps* ops);
    ~RProc() override;
    QZ_REMOTE_COM(IDbkProc, &IID_IDbkProc)

    RDbgClnt* client() const { return client_; }
    IDbkProcClntOps* ops() const { return ops_.get(); }
    uint32_t serverProcessId = 0;
    DbkProcId_t sessionProcId = 0; // the id that the client's session gave the process; the server's id when 0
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
    HResult ask_status(RTrans code, DbkRet_t* ret, const std::function<void(PacketWriter&)>& fill = {})
    {
        return status_answer(ask(code, fill).get(), ret);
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
        auto reply = ask(RTrans::PROC_PROCOSINFO);
        if (!reply) {
            set_lost(ret);
            return S_OK;
        }
        const RPacket& p = reply->packet;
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
        const RPacket& p = reply->packet;
        if (length)
            *length = p.word(0);
        if (flags)
            *flags = p.word(1);
        copy_text(p.text(2), text, textSize);
        if (ret)
            *ret = p.status(3);
        return p.result();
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
        refuse_evaluator_option(*option);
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
        auto reply = ask(RTrans::PROC_DELBKPT, [&](PacketWriter& w) { w.word(stub->serverId); });
        stub->proc = nullptr;
        stub->callback.reset();
        if (bkPt == orbEvBkPt_)
            orbEvBkPt_ = nullptr;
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
        const RPacket& p = reply->packet;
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
    template <class Proxy, class Face>
    HResult place_breakpoint(Proxy* proxy, IDbkBkPtClntOps* clntOps, RObj callbackType, RTrans code,
                             const std::function<void(PacketWriter&, uint32_t)>& fill, Face** bkPt);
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
    IDbkOrbEvBkPt* orbEvBkPt_ = nullptr;                    // one of the breakpoints
};

template <class Face, const BkPtCodes& codes>
std::unique_ptr<Received> RBkPt<Face, codes>::ask(RTrans code, const std::function<void(PacketWriter&)>& fill)
{
    if (!proc || !proc->client() || serverId == unknownServerId)
        return nullptr;
    return proc->client()->ask(code, serverId, fill);
}

} // namespace qz::dbk::remote
