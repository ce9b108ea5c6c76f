// The call-back proxies: each stands for one of the client's call-back objects, calls it for the server's requests and
// sends back what it answered. The server addresses each by the id that the client gave it.
#pragma once

#include "debugger/win32src/remote/rproc.h"

#include <deque>

namespace qz::dbk::remote {

// The reply to a call-back, of its code, object and sequence number.
inline PacketWriter answer(const Received& request)
{
    return RPacketRepl(request.packet.header());
}

class BkPtClntProxy final : public ProxyObj {
public:
    BkPtClntProxy(RDbgClnt& client, RObj type, RStub& owner) : ProxyObj(client, type), owner_(owner) {}
    void invoke(const Received& request) override
    {
        const RPacket& p = request.packet;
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
        const RPacket& p = request.packet;
        IDbkThreadClntOps* ops = thread_.ops();
        switch (p.code()) {
        case RTrans::THREADCLNT_NTFYTHREAD: {
            const auto event = static_cast<DbkThreadEv>(p.word(0));
            HResult result = ops ? ops->ntfyThread(event) : S_OK;
            if (ops && event == DbkThreadEv::STOP)
                client_.note_wait_ending();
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
        const RPacket& p = request.packet;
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
            // A restarted process announces its evaluators again, without removing them first: the new one
            // takes the old one's place.
            if (p.word(0) > static_cast<uint32_t>(DbkEval::CONSTANT) || (!proc_.remove_evaluator(kind) && !added)) {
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
        const RPacket& p = request.packet;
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
        const RPacket& p = request.packet;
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
        const RPacket& p = request.packet;
        IDbkSessionClntOps* ops = client_.sessionOps();
        HResult result = S_OK;
        switch (p.code()) {
        case RTrans::SESSIONCLNT_APICOMPLETE: {
            auto wire = decode_api_complete(p);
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
                return;
            }
            // The record's texts stay readable until the next completion, as those of a local session stay until
            // the evaluator's next request; one that comes while the client is still in apiComplete keeps them too.
            if (completing_ == 0)
                kept_.clear();
            WireErrInfo& record = kept_.emplace_back(std::move(*wire));
            DbkErrInfo info = native_err_info(record, inspector);
            ++completing_;
            result = ops ? ops->apiComplete(&info) : S_OK;
            --completing_;
            if (ops)
                client_.note_wait_ending();
            client_.reply(answer(request).result(result).finish());
            return;
        }
        case RTrans::SESSIONCLNT_NTFYPROCOBJECTDELETED: {
            RProc* proc = client_.process_of_server_id(p.word(0));
            if (!proc) {
                client_.drop("(pp)");
                return;
            }
            proc->object_deleted();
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

private:
    std::deque<WireErrInfo> kept_; // the records of the last completion and of those inside its call-back
    int completing_ = 0;
};

} // namespace qz::dbk::remote
