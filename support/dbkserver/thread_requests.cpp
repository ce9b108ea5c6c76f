// The requests to what a process holds: threads, their contexts and inspectors, evaluators, link units, the
// disassembly cursor and breakpoints.
#include "support/dbkserver/server_state.h"

#include <algorithm>
#include <cstring>

namespace qz::dbk::server {
namespace {

// The kernel answers for a frame only after the client has counted the frames of the thread's stop, and only for a
// frame of that count; a client may ask in any order, so the server counts them itself first, which collects the
// stack as it stands.
bool frame_is_on_stack(IDbkThread& thread, uint32_t frame)
{
    uint32_t count = 0;
    thread.getCallCount(&count);
    return frame >= 1 && frame <= count;
}

// ---- threads ------------------------------------------------------------------------------------------------------

std::optional<WordReply> thread_state(State&, IDbkThread& thread, const RP_Thread_threadState_Rqst&)
{
    DbkTState state = DbkTState::STOPPED;
    HResult result = thread.threadState(&state);
    return WordReply{.value = static_cast<uint32_t>(state), .result = result};
}

std::optional<RP_Thread_threadOsInfo_Repl> thread_os_info(State&, IDbkThread& thread,
                                                          const RP_Thread_threadOsInfo_Rqst&, Scratch& scratch)
{
    DbkThreadOsInfo info{};
    RP_Thread_threadOsInfo_Repl reply;
    reply.result = thread.threadOsInfo(&info, &reply.ret);
    reply.threadHandle = info.threadHandle;
    reply.osThreadId = info.osThreadId;
    reply.reserved1 = info.reserved1;
    reply.reserved2 = info.reserved2;
    reply.reserved3 = info.reserved3;
    scratch.bytes = encode_thread_os_info(info);
    reply.exception = ByteSpan(scratch.bytes);
    return reply;
}

std::optional<ServerIdReply> thread_get_context(State& s, IDbkThread& thread, const RP_Thread_getContext_Rqst&)
{
    ComRef<IDbkTContext> context;
    thread.getContext(context.receive());
    return ServerIdReply{.object = context ? ServerId(s.contexts.add(context.get())) : ServerId{}};
}

std::optional<RP_Thread_evaluate_Repl> thread_evaluate(State&, IDbkThread& thread, const RP_Thread_evaluate_Rqst& call,
                                                       Scratch& scratch)
{
    std::string expression, format;
    char* buffer = scratch.text_buffer(std::min<uint32_t>(call.bufferSize, 65536));
    RP_Thread_evaluate_Repl reply;
    int32_t value = 0;
    reply.result = thread.evaluate(kept_text(call.expression, expression), buffer, scratch.capacity(), &reply.editable,
                                   call.sideEffectsAllowed, call.fileIndex, call.line, call.linkUnitId,
                                   kept_text(call.format, format), &reply.location, &reply.size, &value, &reply.ret);
    reply.value = static_cast<uint32_t>(value);
    reply.text = scratch.text();
    return reply;
}

std::optional<RP_Thread_modify_Repl> thread_modify(State&, IDbkThread& thread, const RP_Thread_modify_Rqst& call,
                                                   Scratch& scratch)
{
    std::string expression;
    char* buffer = scratch.text_buffer(std::min<uint32_t>(call.bufferSize, 65536));
    RP_Thread_modify_Repl reply;
    int32_t value = 0;
    reply.result =
        thread.modify(kept_text(call.expression, expression), buffer, scratch.capacity(), &value, &reply.ret);
    reply.value = static_cast<uint32_t>(value);
    reply.text = scratch.text();
    return reply;
}

std::optional<WordStatusReply> thread_eval_condition(State&, IDbkThread& thread,
                                                     const RP_Thread_evalCondition_Rqst& call, Scratch& scratch)
{
    std::string expression;
    char* buffer = scratch.text_buffer(std::min<uint32_t>(call.bufferSize, 65536));
    WordStatusReply reply;
    int32_t value = 0;
    reply.result =
        thread.evalCondition(kept_text(call.expression, expression), buffer, scratch.capacity(), &value, &reply.ret);
    reply.value = static_cast<uint32_t>(value);
    return reply;
}

// The kernel takes a buffer of at least one byte, whatever the client says its own holds.
std::optional<TextReply> thread_get_call_header(State&, IDbkThread& thread, const RP_Thread_getCallHeader_Rqst& call,
                                                Scratch& scratch)
{
    if (!frame_is_on_stack(thread, call.frame))
        return std::nullopt;
    char* buffer = scratch.text_buffer(std::clamp<uint32_t>(call.headerSize, 1, 65536));
    HResult result = thread.getCallHeader(call.frame, buffer, scratch.capacity());
    return TextReply{.text = scratch.text(), .result = result};
}

std::optional<RP_Thread_getCallPos_Repl> thread_get_call_pos(State&, IDbkThread& thread,
                                                             const RP_Thread_getCallPos_Rqst& call)
{
    if (!frame_is_on_stack(thread, call.value))
        return std::nullopt;
    RP_Thread_getCallPos_Repl reply;
    reply.result =
        thread.getCallPos(call.value, &reply.functionStart, &reply.functionEnd, &reply.flags, &reply.position);
    return reply;
}

// Lists an inspector that the kernel made, with the thread that made it.
ObjectReply inspector_made(State& s, IDbkThread& thread, IDbkInspect* inspector, HResult result)
{
    if (!inspector)
        return ObjectReply{.object = ServerId{}, .result = result};
    const uint32_t id = s.inspectors.add(inspector);
    s.inspectorThreads[id] = &thread;
    return ObjectReply{.object = id, .result = result};
}

// A position that the client may leave out.
std::optional<DbkCodePos> position_of(const PositionItem& item)
{
    if (!item.data)
        return std::nullopt;
    return item.data->size() == 12 ? decode_position(*item.data) : DbkCodePos{};
}

std::optional<ObjectReply> thread_new_insp(State& s, IDbkThread& thread, const RP_Thread_newInsp_Rqst& call)
{
    std::string expression;
    std::optional<DbkCodePos> position = position_of(call.position);
    ComRef<IDbkInspect> inspector;
    HResult result = thread.newInsp(kept_text(call.expression, expression), position ? &*position : nullptr,
                                    call.options, inspector.receive());
    return inspector_made(s, thread, inspector.get(), result);
}

std::optional<ObjectReply> thread_new_insp_locals(State& s, IDbkThread& thread,
                                                  const RP_Thread_newInspLocals_Rqst& call)
{
    std::optional<DbkCodePos> position = position_of(call.position);
    ComRef<IDbkInspect> inspector;
    HResult result = thread.newInspLocals(position ? &*position : nullptr, call.options, inspector.receive());
    return inspector_made(s, thread, inspector.get(), result);
}

// The id of none stands for no parent. A parent is one of this thread's own: the kernel takes the parent's evaluator
// as it is, and another thread's may have gone with its process.
std::optional<ObjectReply> thread_sub_insp(State& s, IDbkThread& thread, const RP_Thread_subInsp_Rqst& call)
{
    IDbkInspect* parent = s.inspectors.find(call.parent);
    if (!parent && call.parent != ServerId{})
        return std::nullopt;
    const auto owner = s.inspectorThreads.find(call.parent);
    if (parent && (owner == s.inspectorThreads.end() || owner->second != &thread))
        return std::nullopt;
    ComRef<IDbkInspect> inspector;
    HResult result = thread.subInsp(parent, call.memberOrMethod, call.index, inspector.receive());
    return inspector_made(s, thread, inspector.get(), result);
}

template <HResult (IDbkThread::*operation)(IDbkThread**)>
constexpr auto thread_interp_thread = [](State& s, IDbkThread& thread, const auto&) -> std::optional<ObjectReply> {
    ComRef<IDbkThread> other;
    HResult result = (thread.*operation)(other.receive());
    return ObjectReply{.object = s.thread_id(other.get()), .result = result};
};

std::optional<ResultReply> thread_del_insp(State& s, IDbkThread& thread, const RP_Thread_delInsp_Rqst& call)
{
    IDbkInspect* inspector = s.inspectors.find(call.inspector);
    if (!inspector)
        return std::nullopt;
    HResult result = thread.delInsp(inspector);
    s.inspectors.drop(call.inspector);
    return ResultReply{.result = result};
}

// ---- inspectors ---------------------------------------------------------------------------------------------------

std::optional<WordReply> inspect_set_display_flags(State&, IDbkInspect& inspector,
                                                   const RP_Inspect_setDisplayFlags_Rqst& call)
{
    WordReply reply;
    reply.result = inspector.setDisplayFlags(call.value, &reply.value);
    return reply;
}

std::optional<ResultReply> inspect_set_inspect_range(State&, IDbkInspect& inspector,
                                                     const RP_Inspect_setInspectRange_Rqst& call)
{
    return ResultReply{.result = inspector.setInspectRange(call.start, call.count)};
}

std::optional<RP_Inspect_objectSourcePos_Repl> inspect_object_source_pos(State&, IDbkInspect& inspector,
                                                                         const RP_Inspect_objectSourcePos_Rqst&)
{
    RP_Inspect_objectSourcePos_Repl reply;
    reply.result = inspector.objectSourcePos(&reply.position);
    return reply;
}

std::optional<InspectItemReply<5>> inspect_get_member(State&, IDbkInspect& inspector,
                                                      const RP_Inspect_getMember_Rqst& call)
{
    const char* texts[3] = {};
    InspectItemReply<5> reply;
    uint32_t* w = reply.values.data();
    reply.result = inspector.getMember(call.value, &texts[0], &texts[1], &texts[2], &w[0], &w[1], &w[2], &w[3], &w[4]);
    reply.name = view(texts[0]);
    reply.typeName = view(texts[1]);
    reply.value = view(texts[2]);
    return reply;
}

// getProperty or getMeth.
template <HResult (IDbkInspect::*operation)(uint32_t, const char**, const char**, const char**, uint32_t*, uint32_t*,
                                            uint32_t*)>
constexpr auto inspect_get_item =
    [](State&, IDbkInspect& inspector, const auto& call) -> std::optional<InspectItemReply<3>> {
    const char* texts[3] = {};
    InspectItemReply<3> reply;
    uint32_t* w = reply.values.data();
    reply.result = (inspector.*operation)(call.value, &texts[0], &texts[1], &texts[2], &w[0], &w[1], &w[2]);
    reply.name = view(texts[0]);
    reply.typeName = view(texts[1]);
    reply.value = view(texts[2]);
    return reply;
};

// changeInspectValue or changePropertyValue.
template <HResult (IDbkInspect::*operation)(uint32_t, const char*, uint32_t*, DbkRet_t*)>
constexpr auto inspect_change = [](State&, IDbkInspect& inspector, const auto& call) -> std::optional<WordStatusReply> {
    std::string text;
    WordStatusReply reply;
    reply.result = (inspector.*operation)(call.index, kept_text(call.text, text), &reply.value, &reply.ret);
    return reply;
};

// ---- evaluators and link units ------------------------------------------------------------------------------------

std::optional<ArrayReply> evaluator_get_link_unit_ids(State&, IDbkEvaluator& evaluator,
                                                      const RP_Evaluator_getLinkUnitIds_Rqst& call, Scratch& scratch)
{
    uint32_t capacity = std::min<uint32_t>(call.value, 65536);
    ArrayReply reply;
    reply.result = evaluator.getLinkUnitIds(scratch.words(capacity), capacity, &reply.count);
    reply.count = std::min(reply.count, capacity);
    reply.copied = reply.count;
    reply.words = scratch.first_words(reply.count);
    return reply;
}

std::optional<WordReply> evaluator_is_class_derived(State&, IDbkEvaluator& evaluator,
                                                    const RP_Evaluator_isClassDerived_Rqst& call)
{
    std::string derived(call.derived.value_or("")), base(call.base.value_or(""));
    WordReply reply;
    reply.result = evaluator.isClassDerived(derived.c_str(), base.c_str(), &reply.value);
    return reply;
}

std::optional<WordReply> link_unit_get_file_index(State&, IDbkLinkUnit& unit, const RP_LinkUnit_getFileIndex_Rqst& call)
{
    std::string name(call.name.value_or(""));
    WordReply reply;
    reply.result = unit.getFileIndex(name.c_str(), &reply.value);
    return reply;
}

std::optional<TextReply> link_unit_get_file_name(State&, IDbkLinkUnit& unit, const RP_LinkUnit_getFileName_Rqst& call)
{
    const char* text = nullptr;
    HResult result = unit.getFileName(call.value, &text);
    return TextReply{.text = view(text), .result = result};
}

std::optional<TextWordReply> link_unit_path_name(State&, IDbkLinkUnit& unit, const RP_LinkUnit_pathName_Rqst&)
{
    const char* text = nullptr;
    TextWordReply reply;
    reply.result = unit.pathName(&text, &reply.value);
    reply.text = view(text);
    return reply;
}

std::optional<StatusReply> link_unit_get_comp_unit_names(State&, IDbkLinkUnit& unit,
                                                         const RP_LinkUnit_getCompUnitNames_Rqst& call)
{
    StatusReply reply;
    reply.result = unit.getCompUnitNames(call.value, &reply.ret);
    return reply;
}

std::optional<StatusReply> link_unit_set_file_name(State&, IDbkLinkUnit& unit, const RP_LinkUnit_setFileName_Rqst& call)
{
    std::string name(call.name.value_or(""));
    StatusReply reply;
    reply.result = unit.setFileName(call.index, name.c_str(), &reply.ret);
    return reply;
}

std::optional<WordStatusReply> link_unit_get_comp_unit_cnt(State&, IDbkLinkUnit& unit,
                                                           const RP_LinkUnit_getCompUnitCnt_Rqst&)
{
    WordStatusReply reply;
    reply.result = unit.getCompUnitCnt(&reply.value, &reply.ret);
    return reply;
}

// ---- the disassembly cursor and the register context ---------------------------------------------------------------

template <HResult (IDbkDisasm::*operation)(DbkAddr_t*)>
constexpr auto disasm_move = [](State&, IDbkDisasm& disasm, const auto&) -> std::optional<AddressReply> {
    AddressReply reply;
    reply.result = (disasm.*operation)(&reply.address);
    return reply;
};

std::optional<AddressReply> disasm_to_address(State&, IDbkDisasm& disasm, const RP_Disasm_ToAddress_Rqst& call)
{
    AddressReply reply;
    reply.result = disasm.ToAddress(call.address, &reply.address);
    return reply;
}

std::optional<RP_TContext_regs_Repl> context_regs(State&, IDbkTContext& context, const RP_TContext_regs_Rqst&,
                                                  Scratch& scratch)
{
    const DbkRegisterBlock* block = nullptr;
    RP_TContext_regs_Repl reply;
    reply.result = context.regs(&block);
    scratch.bytes = encode_registers(block ? *block : DbkRegisterBlock{});
    reply.registers = ByteSpan(scratch.bytes);
    return reply;
}

// ---- breakpoints --------------------------------------------------------------------------------------------------

constexpr auto breakpoint_get_flags = [](State&, BreakpointEntry& entry,
                                         const auto&) -> std::optional<ThreeWordsReply> {
    ThreeWordsReply reply;
    reply.result = entry.base->getFlags(&reply.first, &reply.second, &reply.third);
    return reply;
};

std::optional<ThreeWordsReply> address_breakpoint_occur_info(State&, BreakpointEntry& entry,
                                                             const RP_AddrBkPt_occurInfo_Rqst&)
{
    if (!entry.address)
        return std::nullopt;
    ThreeWordsReply reply;
    reply.result = entry.address->occurInfo(&reply.first, &reply.second, &reply.third);
    return reply;
}

template <HResult (IDbkBkPt::*operation)(uint32_t, DbkRet_t*)>
constexpr auto breakpoint_set = [](State&, BreakpointEntry& entry, const auto& call) -> std::optional<StatusReply> {
    StatusReply reply;
    reply.result = (entry.base.get()->*operation)(call.value, &reply.ret);
    return reply;
};

template <HResult (IDbkBkPt::*operation)(uint32_t*)>
constexpr auto breakpoint_word = [](State&, BreakpointEntry& entry, const auto&) -> std::optional<WordReply> {
    WordReply reply;
    reply.result = (entry.base.get()->*operation)(&reply.value);
    return reply;
};

std::optional<RP_OrbEvBkPt_occurInfo_Repl> orb_breakpoint_occur_info(State&, BreakpointEntry& entry,
                                                                     const RP_OrbEvBkPt_occurInfo_Rqst&)
{
    if (!entry.orb)
        return std::nullopt;
    DbkOrbEvent event;
    RP_OrbEvBkPt_occurInfo_Repl reply;
    reply.result = entry.orb->occurInfo(&event, &reply.ret);
    reply.event = words_of_orb_event(event);
    return reply;
}

std::optional<WordReply> source_breakpoint_locations(State&, BreakpointEntry& entry, const RP_SrcBkPt_nLocations_Rqst&)
{
    if (!entry.source)
        return std::nullopt;
    WordReply reply;
    reply.result = entry.source->nLocations(&reply.value);
    return reply;
}

std::optional<ArrayReply> source_breakpoint_get_locs(State&, BreakpointEntry& entry,
                                                     const RP_SrcBkPt_getLocs_Rqst& call, Scratch& scratch)
{
    if (!entry.source)
        return std::nullopt;
    uint32_t capacity = std::min<uint32_t>(call.value, 65536);
    ArrayReply reply;
    reply.result = entry.source->getLocs(scratch.words(capacity), capacity, &reply.count);
    reply.count = std::min(reply.count, capacity);
    reply.copied = reply.count;
    reply.words = scratch.first_words(reply.count);
    return reply;
}

// The operations that every kind of breakpoint has.
template <class Messages>
constexpr RequestEntry breakpoint_requests[] = {
    on<typename Messages::getFlags, breakpoint_get_flags>,
    on<typename Messages::setOpt, breakpoint_set<&IDbkBkPt::setOpt>>,
    on<typename Messages::setEnable, breakpoint_set<&IDbkBkPt::setEnable>>,
    on<typename Messages::isVerified, breakpoint_word<&IDbkBkPt::isVerified>>,
    on<typename Messages::isInvalid, breakpoint_word<&IDbkBkPt::isInvalid>>,
};

constexpr RequestEntry requests[] = {
    on<RP_Thread_threadState_Rqst, thread_state>,
    on<RP_Thread_whyStoppedMask_Rqst, word_of<&IDbkThread::whyStoppedMask>>,
    on<RP_Thread_faultString_Rqst, text_of<&IDbkThread::faultString>>,
    on<RP_Thread_threadOsInfo_Rqst, thread_os_info>,
    on<RP_Thread_stmtStep_Rqst, word_status_of<&IDbkThread::stmtStep>>,
    on<RP_Thread_stmtStepOver_Rqst, word_status_of<&IDbkThread::stmtStepOver>>,
    on<RP_Thread_instrStep_Rqst, status_of<&IDbkThread::instrStep>>,
    on<RP_Thread_instrStepOver_Rqst, status_of<&IDbkThread::instrStepOver>>,
    on<RP_Thread_returnFromFunction_Rqst, status_of<&IDbkThread::returnFromFunction>>,
    on<RP_Thread_getContext_Rqst, thread_get_context>,
    on<RP_Thread_evaluate_Rqst, thread_evaluate>,
    on<RP_Thread_modify_Rqst, thread_modify>,
    on<RP_Thread_evalCondition_Rqst, thread_eval_condition>,
    on<RP_Thread_getCallCount_Rqst, word_of<&IDbkThread::getCallCount>>,
    on<RP_Thread_getCallHeader_Rqst, thread_get_call_header>,
    on<RP_Thread_getCallPos_Rqst, thread_get_call_pos>,
    on<RP_Thread_newInsp_Rqst, thread_new_insp>,
    on<RP_Thread_newInspLocals_Rqst, thread_new_insp_locals>,
    on<RP_Thread_subInsp_Rqst, thread_sub_insp>,
    on<RP_Thread_getInterpThread_Rqst, thread_interp_thread<&IDbkThread::getInterpThread>>,
    on<RP_Thread_getInterpHostThread_Rqst, thread_interp_thread<&IDbkThread::getInterpHostThread>>,
    on<RP_Thread_delInsp_Rqst, thread_del_insp>,
    on<RP_Inspect_resultsAvailable_Rqst, word_of<&IDbkInspect::resultsAvailable>>,
    on<RP_Inspect_inspkind_Rqst, word_of<&IDbkInspect::inspkind>>,
    on<RP_Inspect_flags_Rqst, word_of<&IDbkInspect::flags>>,
    on<RP_Inspect_memberCount_Rqst, word_of<&IDbkInspect::memberCount>>,
    on<RP_Inspect_propertyCount_Rqst, word_of<&IDbkInspect::propertyCount>>,
    on<RP_Inspect_methodCount_Rqst, word_of<&IDbkInspect::methodCount>>,
    on<RP_Inspect_address_Rqst, word_of<&IDbkInspect::address>>,
    on<RP_Inspect_inspectRangeStartIndex_Rqst, word_of<&IDbkInspect::inspectRangeStartIndex>>,
    on<RP_Inspect_inspRc_Rqst, word_of<&IDbkInspect::inspRc>>,
    on<RP_Inspect_refreshInspector_Rqst, word_of<&IDbkInspect::refreshInspector>>,
    on<RP_Inspect_verifyInspector_Rqst, word_of<&IDbkInspect::verifyInspector>>,
    on<RP_Inspect_titleLine_Rqst, text_of<&IDbkInspect::titleLine>>,
    on<RP_Inspect_typeName_Rqst, text_of<&IDbkInspect::typeName>>,
    on<RP_Inspect_value_Rqst, text_of<&IDbkInspect::value>>,
    on<RP_Inspect_originalString_Rqst, text_of<&IDbkInspect::originalString>>,
    on<RP_Inspect_errStr_Rqst, text_of<&IDbkInspect::errStr>>,
    on<RP_Inspect_setDisplayFlags_Rqst, inspect_set_display_flags>,
    on<RP_Inspect_setInspectRange_Rqst, inspect_set_inspect_range>,
    on<RP_Inspect_objectSourcePos_Rqst, inspect_object_source_pos>,
    on<RP_Inspect_getMember_Rqst, inspect_get_member>,
    on<RP_Inspect_getProperty_Rqst, inspect_get_item<&IDbkInspect::getProperty>>,
    on<RP_Inspect_getMeth_Rqst, inspect_get_item<&IDbkInspect::getMeth>>,
    on<RP_Inspect_changeInspectValue_Rqst, inspect_change<&IDbkInspect::changeInspectValue>>,
    on<RP_Inspect_changePropertyValue_Rqst, inspect_change<&IDbkInspect::changePropertyValue>>,
    on<RP_Evaluator_getLinkUnitIds_Rqst, evaluator_get_link_unit_ids>,
    on<RP_Evaluator_isClassDerived_Rqst, evaluator_is_class_derived>,
    on<RP_LinkUnit_entryPoint_Rqst, word_of<&IDbkLinkUnit::entryPoint>>,
    on<RP_LinkUnit_baseAddress_Rqst, word_of<&IDbkLinkUnit::baseAddress>>,
    on<RP_LinkUnit_hasDbgInfo_Rqst, word_of<&IDbkLinkUnit::hasDbgInfo>>,
    on<RP_LinkUnit_getFileCnt_Rqst, word_of<&IDbkLinkUnit::getFileCnt>>,
    on<RP_LinkUnit_getFileIndex_Rqst, link_unit_get_file_index>,
    on<RP_LinkUnit_moduleName_Rqst, text_of<&IDbkLinkUnit::moduleName>>,
    on<RP_LinkUnit_getFileName_Rqst, link_unit_get_file_name>,
    on<RP_LinkUnit_pathName_Rqst, link_unit_path_name>,
    on<RP_LinkUnit_getFuncEntryPoints_Rqst, status_of<&IDbkLinkUnit::getFuncEntryPoints>>,
    on<RP_LinkUnit_getCompUnitNames_Rqst, link_unit_get_comp_unit_names>,
    on<RP_LinkUnit_setFileName_Rqst, link_unit_set_file_name>,
    on<RP_LinkUnit_getCompUnitCnt_Rqst, link_unit_get_comp_unit_cnt>,
    on<RP_Disasm_GetNextAddr_Rqst, disasm_move<&IDbkDisasm::GetNextAddr>>,
    on<RP_Disasm_ToNext_Rqst, disasm_move<&IDbkDisasm::ToNext>>,
    on<RP_Disasm_ToPrev_Rqst, disasm_move<&IDbkDisasm::ToPrev>>,
    on<RP_Disasm_ToTarget_Rqst, disasm_move<&IDbkDisasm::ToTarget>>,
    on<RP_Disasm_ToAddress_Rqst, disasm_to_address>,
    on<RP_TContext_regs_Rqst, context_regs>,
    on<RP_AddrBkPt_occurInfo_Rqst, address_breakpoint_occur_info>,
    on<RP_OrbEvBkPt_occurInfo_Rqst, orb_breakpoint_occur_info>,
    on<RP_SrcBkPt_nLocations_Rqst, source_breakpoint_locations>,
    on<RP_SrcBkPt_getLocs_Rqst, source_breakpoint_get_locs>,
};

// All of them in one list, the breakpoints' shared operations once for each kind.
const std::vector<RequestEntry> all_requests = [] {
    std::vector<RequestEntry> all(std::begin(requests), std::end(requests));
    for (std::span<const RequestEntry> kind : {std::span<const RequestEntry>(breakpoint_requests<AddrBkPtMessages>),
                                               std::span<const RequestEntry>(breakpoint_requests<SrcBkPtMessages>),
                                               std::span<const RequestEntry>(breakpoint_requests<OrbEvBkPtMessages>)})
        all.insert(all.end(), kind.begin(), kind.end());
    return all;
}();

} // namespace

std::span<const RequestEntry> object_requests()
{
    return all_requests;
}

} // namespace qz::dbk::server
