// The requests to the server's session and to its processes.
#include "support/dbkserver/server_callbacks.h"

#include <cstring>

namespace qz::dbk::server {
namespace {

// The kernel looks source lines up only in a link unit that the process has; the client may name any.
bool has_link_unit(IDbkProc& proc, uint32_t linkUnitId)
{
    ComRef<IDbkLinkUnit> unit;
    proc.getLinkUnit(linkUnitId, unit.receive());
    return unit.get() != nullptr;
}

// ---- the session --------------------------------------------------------------------------------------------------

std::optional<RP_Session_start_Repl> session_start(State& s, IDbkSession& session, const RP_Session_start_Rqst& call)
{
    s.sessionProxyId = call.callback;
    if (!s.started) {
        ComRef<IDbkSessionClntOps> ops = ComRef<IDbkSessionClntOps>::adopt(new SessionOps(s));
        session.start(ops.get());
        s.started = true;
    }
    return RP_Session_start_Repl{};
}

// The reply goes before the connection closes. Inside a call-back the session is still in one of its handlers, whose
// end its destruction would wait for: the closed connection ends the call-back, and the serve loop then ends the
// session.
bool serve_session_destruct(State& s, const Received& received)
{
    if (!decode_request<RP_Session_destruct_Rqst>(received.packet))
        return false;
    s.reply(encode_reply<RP_Session_destruct_Rqst>({}, received.packet.header()));
    if (s.callbackDepth == 0)
        s.end_session();
    s.connection->close();
    return true;
}

// The environment is the program's block of zero-ended texts, read as far as its item goes and ended by an empty
// text whatever the client sent, since the kernel walks it to that end.
std::optional<StartProcessReply> session_create_process(State& s, IDbkSession& session,
                                                        const RP_Session_createProcess_Rqst& call)
{
    ComRef<IDbkProcClntOps> ops = ComRef<IDbkProcClntOps>::adopt(new ProcOps(s, call.callback));
    std::string path, arguments, environment, directory;
    const char* environmentBlock = nullptr;
    if (call.environment.text) {
        environment.assign(call.environment.text->data(), call.environment.text->size());
        environment.append(2, '\0');
        environmentBlock = environment.c_str();
    }
    DbkProcId_t id = 0;
    DbkRet_t ret;
    session.createProcess(&id, ops.get(), 0, kept_text(call.path, path), kept_text(call.arguments, arguments),
                          environmentBlock, kept_text(call.directory, directory), &ret);
    return StartProcessReply{.processId = id, .ret = ret};
}

std::optional<StartProcessReply> session_attach_process(State& s, IDbkSession& session,
                                                        const RP_Session_attachProcess_Rqst& call)
{
    ComRef<IDbkProcClntOps> ops = ComRef<IDbkProcClntOps>::adopt(new ProcOps(s, call.callback));
    DbkProcId_t id = 0;
    DbkRet_t ret;
    session.attachProcess(&id, ops.get(), 0, call.osProcessId, nullptr, &ret);
    return StartProcessReply{.processId = id, .ret = ret};
}

std::optional<RP_Session_getProc_Repl> session_get_proc(State& s, IDbkSession& session,
                                                        const RP_Session_getProc_Rqst& call)
{
    ComRef<IDbkProc> proc;
    DbkRet_t ret;
    session.getProc(call.value, proc.receive(), &ret);
    return RP_Session_getProc_Repl{.process = proc ? ServerId(s.processes.add(proc.get())) : ServerId{}};
}

std::optional<WordStatusReply> session_enumerate_os_procs(State&, IDbkSession& session,
                                                          const RP_Session_enumerateOSProcs_Rqst&)
{
    uint32_t count = 0;
    DbkRet_t ret;
    HResult result = session.enumerateOSProcs(0, &count, &ret);
    return WordStatusReply{.value = count, .ret = ret, .result = result};
}

// ---- running, memory and source lines ------------------------------------------------------------------------------

std::optional<StatusReply> proc_terminate(State&, IDbkProc& proc, const RP_Proc_terminate_Rqst& call)
{
    DbkRet_t ret;
    HResult result = proc.terminate(call.value, &ret);
    return StatusReply{.ret = ret, .result = result};
}

std::optional<StatusReply> proc_restart(State&, IDbkProc& proc, const RP_Proc_reStart_Rqst& call)
{
    std::string arguments;
    DbkRet_t ret;
    HResult result = proc.reStart(kept_text(call.arguments, arguments), &ret);
    return StatusReply{.ret = ret, .result = result};
}

std::optional<RP_Proc_procOsInfo_Repl> proc_os_info(State&, IDbkProc& proc, const RP_Proc_procOsInfo_Rqst&)
{
    RP_Proc_procOsInfo_Repl reply;
    reply.result = proc.procOsInfo(&reply.processHandle, &reply.osProcessId, &reply.imageBase, &reply.ret);
    return reply;
}

// Never more than the message allows, whatever the client asks. The buffer lives until the reply is written.
std::optional<RP_Proc_getMem_Repl> proc_get_mem(State&, IDbkProc& proc, const RP_Proc_getMem_Rqst& call,
                                                Scratch& scratch)
{
    uint32_t count = std::min<uint32_t>(call.count, maximumVariableSize / 2);
    scratch.bytes.assign(count, 0);
    RP_Proc_getMem_Repl reply;
    uint32_t read = 0;
    reply.result = proc.getMem(call.address, count, scratch.bytes.data(), &read, &reply.ret);
    reply.count = std::min(read, count);
    reply.bytes = ByteSpan(scratch.bytes.data(), reply.count);
    return reply;
}

std::optional<WordStatusReply> proc_set_mem(State&, IDbkProc& proc, const RP_Proc_setMem_Rqst& call)
{
    ByteSpan bytes = call.bytes.data.value_or(ByteSpan());
    uint32_t count = std::min<uint32_t>(call.count, static_cast<uint32_t>(bytes.size()));
    WordStatusReply reply;
    reply.result = proc.setMem(call.address, count, bytes.data(), &reply.value, &reply.ret);
    return reply;
}

std::optional<StatusReply> proc_find_line_codes(State&, IDbkProc& proc, const RP_Proc_findLineCodes_Rqst& call)
{
    auto item = call.position.data;
    DbkCodePos position = item && item->size() == 12 ? decode_position(*item) : DbkCodePos{};
    if (!has_link_unit(proc, position.linkUnitId))
        return std::nullopt;
    StatusReply reply;
    reply.result = proc.findLineCodes(item ? &position : nullptr, call.iteration1, call.iteration2, &reply.ret);
    return reply;
}

std::optional<RP_Proc_findSourceLine_Repl> proc_find_source_line(State&, IDbkProc& proc,
                                                                 const RP_Proc_findSourceLine_Rqst& call)
{
    RP_Proc_findSourceLine_Repl reply;
    reply.result = proc.findSourceLine(call.value, &reply.word1, &reply.word2, &reply.position);
    return reply;
}

std::optional<StatusReply> proc_get_src_lines(State&, IDbkProc& proc, const RP_Proc_getSrcLines_Rqst& call)
{
    if (!has_link_unit(proc, call.linkUnitId))
        return std::nullopt;
    StatusReply reply;
    reply.result = proc.getSrcLines(call.fileIndex, call.line, call.linkUnitId, call.context, &reply.ret);
    return reply;
}

// getNearestSymName or getLinkName, into a buffer of the client's size that lives until the reply is written.
template <HResult (IDbkProc::*operation)(DbkTargetAddr, char*, uint32_t, uint32_t*)>
constexpr auto proc_name_of_address =
    [](State&, IDbkProc& proc, const auto& call, Scratch& scratch) -> std::optional<TextWordReply> {
    TextWordReply reply;
    char* buffer = scratch.text_buffer(std::min<uint32_t>(call.bufferSize, 65536));
    reply.result = (proc.*operation)(call.address, buffer, scratch.capacity(), &reply.value);
    reply.text = scratch.text();
    return reply;
};

std::optional<RP_Proc_disasmAt_Repl> proc_disasm_at(State&, IDbkProc& proc, const RP_Proc_disasmAt_Rqst& call,
                                                    Scratch& scratch)
{
    RP_Proc_disasmAt_Repl reply;
    char* buffer = scratch.text_buffer(std::min<uint32_t>(call.textSize, 4096));
    reply.result = proc.disasmAt(call.address, buffer, scratch.capacity(), &reply.length, &reply.flags, &reply.ret);
    reply.text = scratch.text();
    return reply;
}

// ---- options ------------------------------------------------------------------------------------------------------

// The native record of an option that came over the wire, pointing at storage of its own of the capacity that the
// client has.
struct NativeOption {
    DbkOption option;
    DbkRangeCount pair;
    std::vector<DbkExceptRange> ranges;
    std::string text;
    const char* textPointer = nullptr;
    uint32_t value = 0;

    explicit NativeOption(const WireOption& wire)
        : pair(wire.rangeCount), ranges(wire.ranges), text(wire.text.value_or("")), value(wire.value)
    {
        option.kind = wire.kind;
        ranges.resize(std::max<size_t>(ranges.size(), std::min<uint32_t>(pair.capacity, 4096)));
        pair.capacity = static_cast<uint32_t>(ranges.size());
        textPointer = text.c_str();
        switch (wire.kind) {
        case DbkProcOpt::FIRST_CHANCE_EXCPT:
            option.value = reinterpret_cast<uintptr_t>(&pair);
            option.ranges = ranges.data();
            break;
        case DbkProcOpt::DISASM_HEX_CONST_OPTION: option.value = reinterpret_cast<uintptr_t>(&textPointer); break;
        default: option.value = reinterpret_cast<uintptr_t>(&value); break;
        }
    }
    NativeOption(const NativeOption&) = delete;
    NativeOption& operator=(const NativeOption&) = delete;

    // What a get answers, for the capacity that the client asked with.
    WireOption answer(uint32_t capacity) const
    {
        WireOption out;
        out.kind = option.kind;
        out.value = value;
        out.rangeCount = pair;
        out.rangeCount.capacity = capacity;
        out.ranges.assign(ranges.begin(), ranges.begin() + std::min<size_t>(pair.count, ranges.size()));
        if (option.kind == DbkProcOpt::DISASM_HEX_CONST_OPTION)
            out.text = textPointer ? std::string(textPointer) : std::string();
        return out;
    }
};

std::optional<StatusReply> proc_set_opt(State&, IDbkProc& proc, const RP_Proc_setOpt_Rqst& call)
{
    auto wire = decode_option_record(call.option.data.value_or(ByteSpan()), OptionUse::set);
    if (!wire)
        return std::nullopt;
    NativeOption native(*wire);
    StatusReply reply;
    reply.result = proc.setOpt(&native.option, &reply.ret);
    return reply;
}

// Its reply carries the value as an item of its own, in the layout of the option's kind.
bool serve_proc_get_opt(State& s, const Received& received)
{
    auto call = decode_request<RP_Proc_getOpt_Rqst>(received.packet);
    IDbkProc* proc = s.processes.find(received.packet.header().objectId);
    if (!call || !proc)
        return false;
    auto wire = decode_option_record(call->option.data.value_or(ByteSpan()), OptionUse::get);
    if (!wire)
        return false;
    NativeOption native(*wire);
    DbkRet_t ret;
    HResult result = proc->getOpt(&native.option, &ret);
    const PacketHeader& header = received.packet.header();
    s.reply(
        encode_get_opt_reply(header.objectId, header.sequence, native.answer(wire->rangeCount.capacity), ret, result));
    return true;
}

// ---- the objects of a process --------------------------------------------------------------------------------------

std::optional<ObjectReply> proc_get_disasm(State& s, IDbkProc& proc, const RP_Proc_getDisasm_Rqst&)
{
    ComRef<IDbkDisasm> disasm;
    HResult result = proc.getDisasm(disasm.receive());
    return ObjectReply{.object = disasm ? ServerId(s.disasms.add(disasm.get())) : ServerId{}, .result = result};
}

std::optional<ServerIdReply> proc_get_evaluator(State& s, IDbkProc& proc, const RP_Proc_getEvaluator_Rqst& call)
{
    ComRef<IDbkEvaluator> evaluator;
    proc.getEvaluator(static_cast<DbkEval>(call.value), evaluator.receive());
    return ServerIdReply{.object = evaluator ? ServerId(s.evaluators.add(evaluator.get())) : ServerId{}};
}

std::optional<ServerIdReply> proc_get_link_unit(State& s, IDbkProc& proc, const RP_Proc_getLinkUnit_Rqst& call)
{
    ComRef<IDbkLinkUnit> unit;
    proc.getLinkUnit(call.value, unit.receive());
    return ServerIdReply{.object = unit ? ServerId(s.linkUnits.add(unit.get())) : ServerId{}};
}

std::optional<ServerIdReply> proc_get_thread(State& s, IDbkProc& proc, const RP_Proc_getThread_Rqst& call)
{
    ComRef<IDbkThread> thread;
    proc.getThread(call.value, thread.receive());
    return ServerIdReply{.object = s.thread_id(thread.get())};
}

std::optional<RP_Proc_getEvaluatorIds_Repl>
proc_get_evaluator_ids(State&, IDbkProc& proc, const RP_Proc_getEvaluatorIds_Rqst& call, Scratch& scratch)
{
    uint32_t capacity = std::min<uint32_t>(call.value, 64);
    auto* kinds = reinterpret_cast<DbkEval*>(scratch.words(capacity));
    RP_Proc_getEvaluatorIds_Repl reply;
    reply.result = proc.getEvaluatorIds(kinds, capacity, &reply.count, &reply.reserved);
    reply.count = std::min(reply.count, capacity);
    reply.copied = reply.count;
    reply.kinds = scratch.first_words(reply.count);
    return reply;
}

// Lists a breakpoint that the kernel made; its index is its id on the wire.
ServerId list_breakpoint(State& s, BreakpointEntry entry)
{
    if (!entry.base)
        return ServerId{};
    s.breakpoints.push_back(std::move(entry));
    return static_cast<uint32_t>(s.breakpoints.size() - 1);
}

// Makes the breakpoint's call-back object, lets `place` place the breakpoint with it, and lists what it placed: its
// id on the wire, and what placing it returned.
template <class Face, class Place>
std::pair<ServerId, HResult> place_breakpoint(State& s, ProxyId callback, BkPtOps::Kind kind,
                                              Face* BreakpointEntry::*face, Place&& place)
{
    ComRef<BkPtOps> ops = ComRef<BkPtOps>::adopt(new BkPtOps(s, callback, kind));
    Face* bkPt = nullptr;
    HResult result = place(ops.get(), &bkPt);
    BreakpointEntry entry;
    entry.base = ComRef<IDbkBkPt>::adopt(bkPt);
    entry.*face = bkPt;
    return {list_breakpoint(s, std::move(entry)), result};
}

std::optional<ObjectReply> proc_new_src_bkpt(State& s, IDbkProc& proc, const RP_Proc_newSrcBkPt_Rqst& call)
{
    auto [id, result] = place_breakpoint(
        s, call.callback, BkPtOps::Kind::source, &BreakpointEntry::source,
        [&](BkPtOps* ops, IDbkSrcBkPt** bkPt) { return proc.newSrcBkPt(ops, call.createDisabled, bkPt); });
    return ObjectReply{.object = id, .result = result};
}

std::optional<ObjectReply> proc_new_addr_bkpt(State& s, IDbkProc& proc, const RP_Proc_newAddrBkPt_Rqst& call)
{
    auto [id, result] = place_breakpoint(
        s, call.callback, BkPtOps::Kind::address, &BreakpointEntry::address, [&](BkPtOps* ops, IDbkAddrBkPt** bkPt) {
            return proc.newAddrBkPt(ops, call.address, call.length, static_cast<DbkAccess>(call.access), bkPt);
        });
    return ObjectReply{.object = id, .result = result};
}

std::optional<ServerIdReply> proc_set_orb_ev_bkpt(State& s, IDbkProc& proc, const RP_Proc_setOrbEvBkPt_Rqst& call)
{
    auto placed = place_breakpoint(s, call.callback, BkPtOps::Kind::orb, &BreakpointEntry::orb,
                                   [&](BkPtOps* ops, IDbkOrbEvBkPt** bkPt) { return proc.setOrbEvBkPt(ops, bkPt); });
    return ServerIdReply{.object = placed.first};
}

std::optional<ResultReply> proc_del_bkpt(State& s, IDbkProc& proc, const RP_Proc_delBkPt_Rqst& call)
{
    BreakpointEntry* entry = BreakpointTarget::find(s, call.breakpoint);
    if (!entry)
        return std::nullopt;
    HResult result = proc.delBkPt(entry->base.get());
    *entry = BreakpointEntry{};
    return ResultReply{.result = result};
}

std::optional<RP_Proc_getNextEvent_Repl> proc_get_next_event(State&, IDbkProc& proc, const RP_Proc_getNextEvent_Rqst&)
{
    DbkLogEvent event;
    RP_Proc_getNextEvent_Repl reply;
    reply.result = proc.getNextEvent(&event, &reply.more);
    static_assert(sizeof reply.event == sizeof event);
    std::memcpy(reply.event.data(), static_cast<const void*>(&event), sizeof event);
    return reply;
}

std::optional<ResultReply> proc_clear_pending_log_events(State&, IDbkProc& proc,
                                                         const RP_Proc_clearPendingLogEvents_Rqst&)
{
    return ResultReply{.result = proc.clearPendingLogEvents()};
}

std::optional<WordReply> proc_addr_of_enclosing_procedure(State&, IDbkProc& proc,
                                                          const RP_Proc_addrOfEnclosingProcedure_Rqst& call)
{
    WordReply reply;
    reply.result = proc.addrOfEnclosingProcedure(call.value, &reply.value);
    return reply;
}

constexpr RequestEntry requests[] = {
    on<RP_Session_start_Rqst, session_start>,
    {RTrans::SESSION_DESTRUCT, serve_session_destruct},
    on<RP_Session_createProcess_Rqst, session_create_process>,
    on<RP_Session_attachProcess_Rqst, session_attach_process>,
    on<RP_Session_getProc_Rqst, session_get_proc>,
    on<RP_Session_enumerateOSProcs_Rqst, session_enumerate_os_procs>,
    on<RP_Proc_run_Rqst, status_of<&IDbkProc::run>>,
    on<RP_Proc_stop_Rqst, status_of<&IDbkProc::stop>>,
    on<RP_Proc_runToFirstSource_Rqst, status_of<&IDbkProc::runToFirstSource>>,
    on<RP_Proc_terminate_Rqst, proc_terminate>,
    on<RP_Proc_reStart_Rqst, proc_restart>,
    on<RP_Proc_procOsInfo_Rqst, proc_os_info>,
    on<RP_Proc_getMem_Rqst, proc_get_mem>,
    on<RP_Proc_setMem_Rqst, proc_set_mem>,
    on<RP_Proc_findLineCodes_Rqst, proc_find_line_codes>,
    on<RP_Proc_findSourceLine_Rqst, proc_find_source_line>,
    on<RP_Proc_getSrcLines_Rqst, proc_get_src_lines>,
    on<RP_Proc_getNearestSymName_Rqst, proc_name_of_address<&IDbkProc::getNearestSymName>>,
    on<RP_Proc_getLinkName_Rqst, proc_name_of_address<&IDbkProc::getLinkName>>,
    on<RP_Proc_disasmAt_Rqst, proc_disasm_at>,
    {RTrans::PROC_GETOPT, serve_proc_get_opt},
    on<RP_Proc_setOpt_Rqst, proc_set_opt>,
    on<RP_Proc_getDisasm_Rqst, proc_get_disasm>,
    on<RP_Proc_getEvaluator_Rqst, proc_get_evaluator>,
    on<RP_Proc_getLinkUnit_Rqst, proc_get_link_unit>,
    on<RP_Proc_getEvaluatorIds_Rqst, proc_get_evaluator_ids>,
    on<RP_Proc_getThread_Rqst, proc_get_thread>,
    on<RP_Proc_newSrcBkPt_Rqst, proc_new_src_bkpt>,
    on<RP_Proc_newAddrBkPt_Rqst, proc_new_addr_bkpt>,
    on<RP_Proc_setOrbEvBkPt_Rqst, proc_set_orb_ev_bkpt>,
    on<RP_Proc_delBkPt_Rqst, proc_del_bkpt>,
    on<RP_Proc_getNextEvent_Rqst, proc_get_next_event>,
    on<RP_Proc_clearPendingLogEvents_Rqst, proc_clear_pending_log_events>,
    on<RP_Proc_isEvaluatorBusy_Rqst, word_of<&IDbkProc::isEvaluatorBusy>>,
    on<RP_Proc_addrOfEnclosingProcedure_Rqst, proc_addr_of_enclosing_procedure>,
};

} // namespace

std::span<const RequestEntry> session_and_process_requests()
{
    return requests;
}

} // namespace qz::dbk::server
