// Records, option values, arrays and the requests whose fields follow rules of their own.
#include "debugger/win32src/remote/rmessages.h"

#include "debugger/win32src/remote/rprotocol.h"

#include <algorithm>
#include <cstring>

namespace qz::dbk::remote {
namespace {

using platform::ByteReader;
using platform::ByteWriter;

constexpr uint32_t wireOptionRecordSize = 20;

bool is_scalar_option(DbkProcOpt kind)
{
    switch (kind) {
    case DbkProcOpt::STOP_ON_DLL_UNLOAD:
    case DbkProcOpt::STOP_ON_DLL_LOAD:
    case DbkProcOpt::ON_RESUME_SET_HANDLED:
    case DbkProcOpt::TRACED_EVENTS_MASK:
    case DbkProcOpt::VARIABLE_VIEW_MASK:
    case DbkProcOpt::OLE_TRACING:
    case DbkProcOpt::ORB_TRACING:
    case DbkProcOpt::RESTRICT_TO_DEFAULT_EVALUATOR:
    case DbkProcOpt::STOP_ON_THREAD_EXIT: return true;
    default: return false;
    }
}

bool travels(DbkProcOpt kind)
{
    return is_scalar_option(kind) || kind == DbkProcOpt::FIRST_CHANCE_EXCPT ||
           kind == DbkProcOpt::DISASM_HEX_CONST_OPTION;
}

// How many ranges follow the pair in a value: all of a set, none in a get's request, what fits in a get's answer.
uint32_t ranges_carried(const DbkRangeCount& pair, OptionUse use, bool answer)
{
    if (use == OptionUse::set)
        return pair.capacity;
    return answer ? std::min(pair.count, pair.capacity) : 0;
}

void write_option_value(ByteWriter& writer, const WireOption& option, OptionUse use, bool answer)
{
    if (is_scalar_option(option.kind)) {
        if (use == OptionUse::set || answer)
            writer.u32(option.value);
        return;
    }
    if (option.kind == DbkProcOpt::FIRST_CHANCE_EXCPT) {
        writer.u32(option.rangeCount.count);
        writer.u32(option.rangeCount.capacity);
        uint32_t carried = std::min<size_t>(ranges_carried(option.rangeCount, use, answer), option.ranges.size());
        for (uint32_t i = 0; i < carried; ++i) {
            writer.u32(option.ranges[i].low);
            writer.u32(option.ranges[i].high);
        }
        return;
    }
    if (option.kind == DbkProcOpt::DISASM_HEX_CONST_OPTION && use == OptionUse::set)
        writer.zero_terminated(option.text.value_or(""));
}

// Reads what write_option_value wrote; false when the bytes do not hold it exactly.
bool read_option_value(ByteReader& reader, WireOption& option, OptionUse use, bool answer)
{
    if (is_scalar_option(option.kind)) {
        if (use == OptionUse::set || answer)
            option.value = reader.u32();
        return reader.ok() && reader.at_end();
    }
    if (option.kind == DbkProcOpt::FIRST_CHANCE_EXCPT) {
        option.rangeCount.count = reader.u32();
        option.rangeCount.capacity = reader.u32();
        uint32_t carried = ranges_carried(option.rangeCount, use, answer);
        if (!reader.ok() || reader.remaining() / 8 < carried)
            return false;
        option.ranges.resize(carried);
        for (DbkExceptRange& range : option.ranges) {
            range.low = reader.u32();
            range.high = reader.u32();
        }
        return reader.ok() && reader.at_end();
    }
    if (option.kind == DbkProcOpt::DISASM_HEX_CONST_OPTION && use == OptionUse::set) {
        // The item's padding may follow the terminator.
        ByteSpan rest = reader.rest();
        auto end = std::find(rest.begin(), rest.end(), 0);
        if (end == rest.end())
            return false;
        option.text = std::string(rest.begin(), end);
        return true;
    }
    return reader.at_end();
}

} // namespace

Bytes encode_position(const DbkCodePos& position)
{
    ByteWriter writer;
    writer.u32(position.fileIndex);
    writer.u32(position.line);
    writer.u32(position.linkUnitId);
    return std::move(writer.data());
}

DbkCodePos decode_position(ByteSpan twelve_bytes)
{
    ByteReader reader(twelve_bytes);
    DbkCodePos position;
    position.fileIndex = reader.u32();
    position.line = reader.u32();
    position.linkUnitId = reader.u32();
    return position;
}

Bytes encode_registers(const DbkRegisterBlock& registers)
{
    ByteWriter writer;
    for (uint32_t value : {registers.Eax, registers.Ebx, registers.Ecx, registers.Edx, registers.Esi, registers.Edi,
                           registers.Ebp, registers.Esp, registers.Eip, registers.EFlags})
        writer.u32(value);
    for (uint16_t value :
         {registers.SegCs, registers.SegDs, registers.SegSs, registers.SegEs, registers.SegFs, registers.SegGs})
        writer.u16(value);
    writer.bytes(registers.ST0);
    writer.bytes(registers.FloatSave);
    return std::move(writer.data());
}

DbkRegisterBlock decode_registers(ByteSpan bytes)
{
    ByteReader reader(bytes);
    DbkRegisterBlock registers{};
    for (uint32_t* value : {&registers.Eax, &registers.Ebx, &registers.Ecx, &registers.Edx, &registers.Esi,
                            &registers.Edi, &registers.Ebp, &registers.Esp, &registers.Eip, &registers.EFlags})
        *value = reader.u32();
    uint16_t segments[6];
    for (uint16_t& value : segments)
        value = reader.u16();
    registers.SegCs = segments[0];
    registers.SegDs = segments[1];
    registers.SegSs = segments[2];
    registers.SegEs = segments[3];
    registers.SegFs = segments[4];
    registers.SegGs = segments[5];
    ByteSpan st0 = reader.bytes(sizeof registers.ST0);
    ByteSpan save = reader.bytes(sizeof registers.FloatSave);
    if (reader.ok()) {
        std::memcpy(registers.ST0, st0.data(), st0.size());
        std::memcpy(registers.FloatSave, save.data(), save.size());
    }
    return registers;
}

Bytes encode_exception_info(const DbkExceptionInfo& info)
{
    ByteWriter writer;
    for (uint32_t value :
         {info.exceptionCode, info.exceptionFlags, info.exceptionRecord, info.exceptionAddress, info.numberParameters})
        writer.u32(value);
    for (uint32_t value : info.exceptionInformation)
        writer.u32(value);
    writer.u32(info.firstChance);
    return std::move(writer.data());
}

DbkExceptionInfo decode_exception_info(ByteSpan bytes)
{
    ByteReader reader(bytes);
    DbkExceptionInfo info{};
    for (uint32_t* value : {&info.exceptionCode, &info.exceptionFlags, &info.exceptionRecord, &info.exceptionAddress,
                            &info.numberParameters})
        *value = reader.u32();
    for (uint32_t& value : info.exceptionInformation)
        value = reader.u32();
    info.firstChance = reader.u32();
    return info;
}

std::optional<DbkThreadOsInfo> decode_thread_os_info(const RPacket& reply, DbkExceptionInfo& copy)
{
    auto fields = decode_reply<RP_Thread_threadOsInfo_Rqst>(reply);
    if (!fields)
        return std::nullopt;
    copy = decode_exception_info(fields->exception.data.value_or(ByteSpan()));
    return DbkThreadOsInfo{fields->threadHandle, fields->osThreadId, fields->reserved1, fields->reserved2, &copy,
                           fields->reserved3};
}

Bytes encode_thread_os_info(const DbkThreadOsInfo& info)
{
    return encode_exception_info(info.threadExceptInfo ? *info.threadExceptInfo : DbkExceptionInfo{});
}

DbkOrbEvent orb_event_of_words(const std::array<uint32_t, 10>& words)
{
    DbkOrbEvent event{};
    event.kind = words[0];
    event.osProcessId = words[1];
    event.osThreadId = words[2];
    uint32_t texts = orbEventTextWords(event.kind);
    for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n)
        if (!(texts & (1u << n)))
            event.word(n).number = words[static_cast<size_t>(n)];
    return event;
}

std::array<uint32_t, 10> words_of_orb_event(const DbkOrbEvent& event)
{
    std::array<uint32_t, 10> words{event.kind, event.osProcessId, event.osThreadId};
    uint32_t texts = orbEventTextWords(event.kind);
    for (int n = DbkOrbEvent::firstWord; n < DbkOrbEvent::firstWord + DbkOrbEvent::wordCount; ++n)
        words[static_cast<size_t>(n)] = texts & (1u << n) ? 0 : event.word(n).number;
    return words;
}

WireErrInfo wire_err_info(const DbkErrInfo& info, uint32_t inspectorId)
{
    WireErrInfo wire;
    wire.status = static_cast<uint32_t>(info.status);
    wire.errCode = static_cast<uint32_t>(info.errCode);
    wire.kind = static_cast<uint32_t>(info.kind);
    wire.deferredNumber = info.deferredNumber;
    auto text = [](const char* value) { return value ? std::optional<std::string>(value) : std::nullopt; };
    switch (info.kind) {
    case DbkErrInfoKind::OS_ERR: wire.payload[0] = info.payload.os.code; break;
    case DbkErrInfoKind::EVAL_RESULT:
        wire.errorText = text(info.payload.eval.errorText);
        wire.resultText = text(info.payload.eval.resultText);
        std::copy(std::begin(info.payload.eval.words), std::end(info.payload.eval.words), wire.payload + 2);
        break;
    case DbkErrInfoKind::MODIFY_RESUL:
    case DbkErrInfoKind::EVAL_CONDITION_RESULT:
        wire.errorText = text(info.payload.text.errorText);
        wire.resultText = text(info.payload.text.resultText);
        wire.payload[2] = info.payload.text.word;
        break;
    case DbkErrInfoKind::INSPECT_RESULT: wire.payload[0] = inspectorId; break;
    case DbkErrInfoKind::INSPECT_MEMBER_RESULT:
    case DbkErrInfoKind::INSPECT_PROPERTY_RESULT:
    case DbkErrInfoKind::INSPECT_METHOD_RESULT:
        wire.errorText = text(info.payload.member.errorText);
        for (int i = 0; i < 6; ++i)
            wire.payload[i + 1] = static_cast<uint32_t>(info.payload.member.values[i]);
        break;
    case DbkErrInfoKind::NONE: break;
    }
    return wire;
}

DbkErrInfo native_err_info(WireErrInfo& wire, IDbkInspect* inspector)
{
    DbkErrInfo info;
    info.status = static_cast<DbkStatus>(wire.status);
    info.errCode = static_cast<DbkErr>(wire.errCode);
    info.kind = static_cast<DbkErrInfoKind>(wire.kind);
    info.deferredNumber = wire.deferredNumber;
    const char* error_text = wire.errorText ? wire.errorText->c_str() : nullptr;
    char* result_text = wire.resultText ? wire.resultText->data() : nullptr;
    switch (info.kind) {
    case DbkErrInfoKind::OS_ERR: info.payload.os.code = wire.payload[0]; break;
    case DbkErrInfoKind::EVAL_RESULT:
        info.payload.eval = {
            error_text, result_text, {wire.payload[2], wire.payload[3], wire.payload[4], wire.payload[5]}};
        break;
    case DbkErrInfoKind::MODIFY_RESUL:
    case DbkErrInfoKind::EVAL_CONDITION_RESULT: info.payload.text = {error_text, result_text, wire.payload[2]}; break;
    case DbkErrInfoKind::INSPECT_RESULT: info.payload.inspect.inspector = inspector; break;
    case DbkErrInfoKind::INSPECT_MEMBER_RESULT:
    case DbkErrInfoKind::INSPECT_PROPERTY_RESULT:
    case DbkErrInfoKind::INSPECT_METHOD_RESULT:
        info.payload.member.errorText = error_text;
        for (int i = 0; i < 6; ++i)
            info.payload.member.values[i] = wire.payload[i + 1];
        break;
    case DbkErrInfoKind::NONE: break;
    }
    return info;
}

std::optional<Bytes> encode_api_complete(uint32_t proxyId, uint32_t sequence, const WireErrInfo& info)
{
    ByteWriter record;
    record.u32(48);
    for (uint32_t value : {info.status, info.errCode, info.kind, info.deferredNumber})
        record.u32(value);
    for (uint32_t value : info.payload)
        record.u32(value);
    return encode_request(RP_SessionClnt_apiComplete_Rqst{.record = ByteSpan(record.data()),
                                                          .errorText = info.errorText,
                                                          .resultText = info.resultText},
                          proxyId, sequence);
}

std::optional<WireErrInfo> decode_api_complete(const RPacket& request)
{
    auto fields = decode_request<RP_SessionClnt_apiComplete_Rqst>(request);
    if (!fields)
        return std::nullopt;
    ByteReader reader(fields->record.data.value_or(ByteSpan()));
    reader.skip(4); // its size, which the item's length has already checked
    WireErrInfo info;
    for (uint32_t* value : {&info.status, &info.errCode, &info.kind, &info.deferredNumber})
        *value = reader.u32();
    for (uint32_t& value : info.payload)
        value = reader.u32();
    if (fields->errorText)
        info.errorText = std::string(*fields->errorText);
    if (fields->resultText)
        info.resultText = std::string(*fields->resultText);
    return info;
}

std::optional<WireOption> read_native_option(const DbkOption& option, OptionUse use)
{
    if (option.structSize != sizeof(DbkOption) || !travels(option.kind))
        return std::nullopt;
    WireOption wire;
    wire.kind = option.kind;
    if (is_scalar_option(option.kind)) {
        if (use == OptionUse::set) {
            if (option.value == 0)
                return std::nullopt;
            wire.value = *reinterpret_cast<const uint32_t*>(option.value);
        }
        return wire;
    }
    if (option.kind == DbkProcOpt::FIRST_CHANCE_EXCPT) {
        if (option.value == 0)
            return std::nullopt;
        wire.rangeCount = *reinterpret_cast<const DbkRangeCount*>(option.value);
        if (use == OptionUse::set) {
            // A set's pair is {unused, count}.
            if (wire.rangeCount.capacity > 0 && option.ranges == nullptr)
                return std::nullopt;
            const auto* ranges = static_cast<const DbkExceptRange*>(option.ranges);
            wire.ranges.assign(ranges, ranges + wire.rangeCount.capacity);
        }
        return wire;
    }
    if (use == OptionUse::set) {
        const char* const* text = reinterpret_cast<const char* const*>(option.value);
        wire.text = text && *text ? *text : "";
    }
    return wire;
}

bool write_native_option(const WireOption& answer, DbkOption& option)
{
    if (option.structSize != sizeof(DbkOption) || option.kind != answer.kind)
        return false;
    if (is_scalar_option(answer.kind)) {
        if (option.value == 0)
            return false;
        *reinterpret_cast<uint32_t*>(option.value) = answer.value;
        return true;
    }
    if (answer.kind == DbkProcOpt::FIRST_CHANCE_EXCPT) {
        if (option.value == 0)
            return false;
        auto& pair = *reinterpret_cast<DbkRangeCount*>(option.value);
        size_t copied = std::min<size_t>(answer.ranges.size(), pair.capacity);
        if (copied > 0 && option.ranges == nullptr)
            return false;
        std::copy_n(answer.ranges.begin(), copied, static_cast<DbkExceptRange*>(option.ranges));
        pair.count = answer.rangeCount.count;
        return true;
    }
    return true;
}

Bytes encode_option_record(const WireOption& option, OptionUse use)
{
    ByteWriter writer;
    writer.u32(wireOptionRecordSize);
    writer.u32(static_cast<uint32_t>(option.kind));
    writer.zeros(12);
    write_option_value(writer, option, use, false);
    return std::move(writer.data());
}

std::optional<WireOption> decode_option_record(ByteSpan item, OptionUse use)
{
    ByteReader reader(item);
    uint32_t size = reader.u32();
    auto kind = static_cast<DbkProcOpt>(reader.u32());
    reader.skip(12);
    if (!reader.ok() || size != wireOptionRecordSize || !travels(kind))
        return std::nullopt;
    WireOption option;
    option.kind = kind;
    if (!read_option_value(reader, option, use, false))
        return std::nullopt;
    return option;
}

std::optional<Bytes> encode_get_opt_reply(uint32_t objectId, uint32_t sequence, const WireOption& answer, DbkRet_t ret,
                                          HResult result)
{
    ByteWriter value;
    write_option_value(value, answer, OptionUse::get, true);
    bool has_value = answer.kind != DbkProcOpt::DISASM_HEX_CONST_OPTION;
    PacketHeader request;
    request.objectType = static_cast<uint32_t>(RObj::PROC);
    request.objectId = objectId;
    request.code = static_cast<uint32_t>(RTrans::PROC_GETOPT);
    request.sequence = sequence;
    return encode_reply<RP_Proc_getOpt_Rqst>({.structSize = wireOptionRecordSize,
                                              .kind = static_cast<uint32_t>(answer.kind),
                                              .value = has_value ? std::optional<ByteSpan>(value.data()) : std::nullopt,
                                              .ret = ret,
                                              .result = result},
                                             request);
}

std::optional<WireOption> decode_get_opt_reply(const RPacket& reply)
{
    auto fields = decode_reply<RP_Proc_getOpt_Rqst>(reply);
    if (!fields)
        return std::nullopt;
    WireOption option;
    option.kind = static_cast<DbkProcOpt>(fields->kind);
    if (fields->structSize != wireOptionRecordSize || !travels(option.kind))
        return std::nullopt;
    std::optional<ByteSpan> value = fields->value.data;
    if (option.kind == DbkProcOpt::DISASM_HEX_CONST_OPTION)
        return option;
    if (!value)
        return std::nullopt;
    ByteReader reader(*value);
    if (!read_option_value(reader, option, OptionUse::get, true))
        return std::nullopt;
    return option;
}

std::optional<ArrayAnswer> copy_word_array(uint32_t reported, const Buffer& words, std::span<uint32_t> out)
{
    size_t wanted = std::min<size_t>(reported, out.size());
    ByteSpan data = words.data.value_or(ByteSpan());
    if (data.size() / 4 < wanted)
        return std::nullopt;
    ByteReader reader(data);
    for (size_t i = 0; i < wanted; ++i)
        out[i] = reader.u32();
    return ArrayAnswer{reported, static_cast<uint32_t>(wanted)};
}

std::optional<ArrayAnswer> copy_word_array(const RPacket& reply, std::span<uint32_t> out)
{
    if (auto ids = decode_reply<RP_Proc_getEvaluatorIds_Rqst>(reply))
        return copy_word_array(ids->count, ids->kinds, out);
    std::optional<ArrayReply> array = decode_reply<RP_SrcBkPt_getLocs_Rqst>(reply);
    if (!array)
        array = decode_reply<RP_Evaluator_getLinkUnitIds_Rqst>(reply);
    if (!array)
        return std::nullopt;
    return copy_word_array(array->count, array->words, out);
}

std::optional<uint32_t> copy_memory(const RPacket& reply, std::span<uint8_t> out)
{
    auto fields = decode_reply<RP_Proc_getMem_Rqst>(reply);
    if (!fields)
        return std::nullopt;
    ByteSpan bytes = fields->bytes.data.value_or(ByteSpan());
    if (fields->count > out.size() || fields->count > bytes.size())
        return std::nullopt;
    std::copy_n(bytes.begin(), fields->count, out.begin());
    return fields->count;
}

void copy_text(std::optional<std::string_view> text, char* buffer, uint32_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    std::string_view value = text.value_or("");
    size_t length = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), length);
    buffer[length] = '\0';
}

std::optional<Bytes> encode_disasm_at(uint32_t objectId, uint32_t sequence, DbkAddr_t address, uint32_t textSize)
{
    return encode_request(RP_Proc_disasmAt_Rqst{.address = address, .textSize = textSize}, objectId, sequence);
}

std::optional<Bytes> encode_eval_condition(uint32_t objectId, uint32_t sequence, std::string_view expression,
                                           uint32_t bufferSize)
{
    return encode_request(
        RP_Thread_evalCondition_Rqst{.expression = expression, .resultBuffer = "", .bufferSize = bufferSize}, objectId,
        sequence);
}

std::optional<Bytes> encode_set_mem(uint32_t objectId, uint32_t sequence, DbkTargetAddr address, ByteSpan bytes)
{
    return encode_request(
        RP_Proc_setMem_Rqst{.address = address, .count = static_cast<uint32_t>(bytes.size()), .bytes = bytes}, objectId,
        sequence);
}

} // namespace qz::dbk::remote
