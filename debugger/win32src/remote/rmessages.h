// The messages whose fields need more than a word or a text: records in items, option values, arrays and buffers
// whose counts must agree with the caller's, and the few requests whose fields do not follow their operation's
// arguments one for one.
//
// Decoders take a packet that decode_packet accepted, of their own message and direction (else they give null), and
// check what its schema cannot: that a count fits the item
// that carries the data and the caller's buffer. Null means the peer sent something unsound; the caller treats it
// as a malformed packet. Counts larger than the caller's capacity are not unsound: the copy stops at the capacity.
#pragma once

#include "debugger/win32src/dbktypes.h"
#include "debugger/win32src/orb_ole/dbkorbevent.h"
#include "debugger/win32src/remote/rcomm.h"
#include "debugger/win32src/remote/rfields.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::dbk::remote {

// The fields of a reply, with the packet that its texts and items point into; the packet goes back to the transport
// with the answer.
template <class Reply>
struct Answer : Reply {
    std::unique_ptr<Received> packet;
};
template <class Request>
using AnswerTo = std::optional<Answer<typename Request::Reply>>;

// The reply to a request of `Request` that came back, read from its declaration; null when none came.
template <class Request>
AnswerTo<Request> answer_of(std::unique_ptr<Received> received)
{
    if (!received)
        return std::nullopt;
    auto fields = decode_reply<Request>(received->packet);
    if (!fields)
        return std::nullopt;
    return Answer<typename Request::Reply>{std::move(*fields), std::move(received)};
}

// Records in the target's layout.
Bytes encode_position(const DbkCodePos& position);
DbkCodePos decode_position(ByteSpan twelve_bytes);
Bytes encode_registers(const DbkRegisterBlock& registers);
DbkRegisterBlock decode_registers(ByteSpan bytes);
Bytes encode_exception_info(const DbkExceptionInfo& info);
DbkExceptionInfo decode_exception_info(ByteSpan bytes);

// The thread record of a THREAD_THREADOSINFO reply. Its exception record goes into `copy`, which the record points at.
std::optional<DbkThreadOsInfo> decode_thread_os_info(const RPacket& reply, DbkExceptionInfo& copy);
// The item of the thread's last exception, an empty record when it has none.
Bytes encode_thread_os_info(const DbkThreadOsInfo& info);

// An ORB event as its ten words travel: a word that is a text of the server's is an address there, so it travels as
// 0 and is not read.
DbkOrbEvent orb_event_of_words(const std::array<uint32_t, 10>& words);
std::array<uint32_t, 10> words_of_orb_event(const DbkOrbEvent& event);

// The completion record of SESSIONCLNT_APICOMPLETE. Its payload travels as seven words; the texts that the kinds with
// an evaluation result point at travel as items of their own, and an inspector as its server id.
struct WireErrInfo {
    uint32_t status = 0;
    uint32_t errCode = 0;
    uint32_t kind = 0;
    uint32_t deferredNumber = 0;
    uint32_t payload[7] = {};
    std::optional<std::string> errorText;
    std::optional<std::string> resultText;
};
// `inspectorId` stands for the inspector of an INSPECT_RESULT record.
WireErrInfo wire_err_info(const DbkErrInfo& info, uint32_t inspectorId);
// The native record of a completion that came over the wire: its texts point into `wire`, which must outlive it, and
// an INSPECT_RESULT record points at `inspector`, the client's stand-in for the server's inspector.
DbkErrInfo native_err_info(WireErrInfo& wire, IDbkInspect* inspector);
std::optional<Bytes> encode_api_complete(uint32_t proxyId, uint32_t sequence, const WireErrInfo& info);
std::optional<WireErrInfo> decode_api_complete(const RPacket& request);

// A process option as it travels. The record item holds the 20-byte record (structSize, kind, and three words that
// are zero on the wire) followed by the value that the native record points at: one word for a flag or mask; for
// first-chance ranges the pair {count, capacity} and the ranges; for the hex prefix its text. A get sends the
// capacity; its reply carries the record inline and the value as an item of its own.
struct WireOption {
    DbkProcOpt kind = DbkProcOpt::STOP_ON_DLL_LOAD;
    uint32_t value = 0;
    DbkRangeCount rangeCount{};
    std::vector<DbkExceptRange> ranges;
    std::optional<std::string> text;
};
enum class OptionUse { get, set };

// Null for a record of another size, a session kind or an evaluator option, which do not travel.
std::optional<WireOption> read_native_option(const DbkOption& option, OptionUse use);
// Stores the answer of a get into the caller's record: the value, the count, and at most capacity ranges.
bool write_native_option(const WireOption& answer, DbkOption& option);
Bytes encode_option_record(const WireOption& option, OptionUse use);
std::optional<WireOption> decode_option_record(ByteSpan item, OptionUse use);
// The reply of PROC_GETOPT: the inline record, the value item and the status.
std::optional<Bytes> encode_get_opt_reply(uint32_t objectId, uint32_t sequence, const WireOption& answer, DbkRet_t ret,
                                          HResult result);
std::optional<WireOption> decode_get_opt_reply(const RPacket& reply);

// The words of an array reply (PROC_GETEVALUATORIDS, SRCBKPT_GETLOCS, EVALUATOR_GETLINKUNITIDS): the count
// that the server reports, and the words copied, at most `out.size()`.
struct ArrayAnswer {
    uint32_t reportedCount;
    uint32_t copied;
};
std::optional<ArrayAnswer> copy_word_array(const RPacket& reply, std::span<uint32_t> out);
std::optional<ArrayAnswer> copy_word_array(uint32_t reported, const Buffer& words, std::span<uint32_t> out);

// The bytes of a PROC_GETMEM reply; their count may not exceed what was asked for.
std::optional<uint32_t> copy_memory(const RPacket& reply, std::span<uint8_t> out);

// Copies a text into a caller's buffer of `size` bytes: at most size - 1 characters and a terminator.
void copy_text(std::optional<std::string_view> text, char* buffer, uint32_t size);

// Requests whose fields do not follow their operation's arguments.
std::optional<Bytes> encode_disasm_at(uint32_t objectId, uint32_t sequence, DbkAddr_t address, uint32_t textSize);
// The result buffer is the caller's output, so an empty text takes its place.
std::optional<Bytes> encode_eval_condition(uint32_t objectId, uint32_t sequence, std::string_view expression,
                                           uint32_t bufferSize);
std::optional<Bytes> encode_set_mem(uint32_t objectId, uint32_t sequence, DbkTargetAddr address, ByteSpan bytes);

} // namespace qz::dbk::remote
