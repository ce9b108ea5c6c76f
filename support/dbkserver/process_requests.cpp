// The requests to the server's session and to its processes.
#include "support/dbkserver/server_callbacks.h"

#include <cstring>

namespace qz::dbk::server {
namespace {

// The fields of a create request: the client's call-back proxy, a reserved word, then path, arguments, environment
// and directory.
constexpr size_t environmentField = 4;

// The kernel looks source lines up only in a link unit that the process has; the client may name any.
bool has_link_unit(IDbkProc* proc, uint32_t linkUnitId)
{
    ComRef<IDbkLinkUnit> unit;
    proc->getLinkUnit(linkUnitId, unit.receive());
    return unit.get() != nullptr;
}

} // namespace

bool handle_session(State& s, const Received& r)
{
    const RPacket& p = r.packet;
    auto answer = [&] { return RPacketRepl(p.header()); };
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
        // Inside a call-back the session is still in one of its handlers, whose end its destruction would wait for:
        // the closed connection ends the call-back, and the serve loop then ends the session.
        if (s.callbackDepth == 0)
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
        // The environment is the program's block of zero-ended texts, read as far as its item goes and ended by an
        // empty text whatever the client sent, since the kernel walks it to that end.
        if (auto block = p.item(environmentField)) {
            texts[2].assign(reinterpret_cast<const char*>(block->data()), block->size());
            texts[2].append(2, '\0');
            pointers[2] = texts[2].c_str();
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
    const RPacket& p = r.packet;
    IDbkProc* proc = s.processes.find(p.header().objectId);
    if (!proc)
        return false;
    auto answer = [&] { return RPacketRepl(p.header()); };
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
        if (!has_link_unit(proc, position.linkUnitId))
            return false;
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
        if (!has_link_unit(proc, p.word(2)))
            return false;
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
        auto kind = source ? BkPtOps::Kind::source : BkPtOps::Kind::address;
        ComRef<BkPtOps> ops = ComRef<BkPtOps>::adopt(new BkPtOps(s, p.word(0), kind));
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
    case RTrans::PROC_SETORBEVBKPT: {
        ComRef<BkPtOps> ops = ComRef<BkPtOps>::adopt(new BkPtOps(s, p.word(0), BkPtOps::Kind::orb));
        IDbkOrbEvBkPt* bkPt = nullptr;
        proc->setOrbEvBkPt(ops.get(), &bkPt);
        uint32_t id = 0xFFFFFFFF;
        if (bkPt) {
            BreakpointEntry entry;
            entry.base = ComRef<IDbkBkPt>::adopt(bkPt);
            entry.orb = bkPt;
            s.breakpoints.push_back(std::move(entry));
            id = static_cast<uint32_t>(s.breakpoints.size() - 1);
        }
        s.reply(answer().word(id).word(0).finish());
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

} // namespace qz::dbk::server
