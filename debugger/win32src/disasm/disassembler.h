// The kernel's x86 disassembler: decodes one instruction of the debuggee at a time and answers for it its length,
// its Intel-syntax text, where it sends control and which memory it touches. It reads the debuggee only through the
// client operations that its owner provides, so the same decoder serves a process, a thread or a test's bytes.
#pragma once

#include "debugger/src/instruction_set.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qz::debugger {

// Address kinds of a code address: 1 and 3 carry 16-bit offsets (kind 3 with a selector, and 16-bit operands and
// addresses), 2 and 4 carry 32-bit offsets (kind 4 with a selector). A null address has kind none.
enum class AddressKind : uint8_t { none = 0, offset16 = 1, flat = 2, selector16 = 3, selector32 = 4 };

struct CodeAddress {
    uint32_t offset = 0;
    AddressKind kind = AddressKind::none;
    uint16_t selector = 0;

    friend bool operator==(const CodeAddress&, const CodeAddress&) = default;
};

// The offset moved by `distance`, wrapping at 64 KB for the 16-bit kinds.
CodeAddress advance(CodeAddress address, int64_t distance);

// What the decoder asks of its owner. Only reading memory is required; the rest have the answers of a cursor that
// knows no thread.
class DisassemblerClient {
public:
    // Fills `buffer` (at most 16 bytes) from the debuggee at `address` and returns how many bytes could be read.
    virtual uint32_t read_memory(CodeAddress address, std::span<uint8_t> buffer) = 0;
    // The value of a register of the thread: codes al to edi and es to gs; 0 for any other code.
    virtual uint32_t register_value(RegisterCode code);
    // Whether the process's kind is known.
    virtual bool is_valid();
    virtual CodeAddress normalize_address(CodeAddress address);
    // Writes a symbolic name for `address` into `buffer`, terminated, and answers whether it did.
    virtual bool symbol_text(CodeAddress address, RegisterCode segment, std::span<char> buffer);
    // The text that starts every hexadecimal constant; empty means "0x".
    virtual std::string_view hex_prefix();

protected:
    ~DisassemblerClient() = default;
};

enum class RepeatPrefix : uint8_t { none, repnz, rep };

// How a ModRM memory operand is written and where its default segment lies.
enum class AddressForm : uint8_t { none, no_displacement, displacement_only, base_displacement, sib };

// The decoded instruction.
struct InstDesc {
    CodeAddress address;
    uint16_t length = 0;
    bool decoded = false;
    OpcodeEntry entry; // the resolved entry, with its operand types resolved by the operand size
    RegisterCode segment = RegisterCode::None; // the last segment-override prefix
    bool lock = false;
    RepeatPrefix repeat = RepeatPrefix::none;
    bool operand32 = true;
    bool address32 = true;
    uint8_t opcode[2] = {};
    uint8_t opcode_length = 0;
    bool has_modrm = false;
    uint8_t modrm = 0;
    bool has_sib = false;
    uint8_t sib = 0;
    AddressForm form = AddressForm::none;
    RegisterCode default_segment = RegisterCode::ds;
    uint8_t displacement_size = 0; // of a ModRM operand or a branch, in bytes
    int32_t displacement = 0;
    uint8_t immediate_size = 0;
    int32_t immediate = 0;
    int32_t second_immediate = 0; // the nesting level of enter
    uint16_t selector = 0;        // of a far pointer
    bool show_operand_size = false;

    // Whether the ModRM operand is a register rather than memory (mod 3).
    bool register_form() const { return modrm >> 6 == 3; }
};

// Decodes at addresses that its client reads; every answer concerns the instruction that was decoded last. A
// disassembler keeps its text buffers to itself, so one instance serves one thread at a time.
class Disassembler {
public:
    explicit Disassembler(DisassemblerClient& client) : client_(&client) {}

    // The instruction's length: 0 when no byte can be read (or the instruction runs into unreadable memory), else at
    // least 1; an undefined opcode counts its prefixes and its byte, and leaves the instruction not decoded.
    uint32_t decode(CodeAddress address);

    bool is_valid() const { return state_.decoded; }
    uint32_t operand_count() const { return state_.decoded ? state_.entry.operand_count : 0; }
    uint32_t length() const { return state_.length; }
    bool is_conditional() const { return state_.decoded && state_.entry.conditional; }
    bool is_call_like() const { return state_.decoded && state_.entry.call_like; }
    // The transfer byte: the kind in bits 2-6 and the target form in bits 0-1.
    uint8_t transfer_byte() const;
    TransferKind transfer_kind() const { return state_.decoded ? state_.entry.transfer : TransferKind::data; }
    TargetForm target_form() const { return state_.decoded ? state_.entry.target : TargetForm::none; }
    // Conditions are not evaluated.
    bool is_condition_true() const { return false; }
    // A repeat prefix on an instruction that moves no control: a step over runs it whole.
    bool repeats() const;
    const InstDesc& instruction() const { return state_; }

    // Texts into a caller's buffer, always terminated when `buffer` is not empty; each returns its length.
    // "lock", "repnz", "rep", "lock rep" or empty.
    size_t prefix_text(std::span<char> buffer) const;
    // The mnemonic, or "db N" with the length when not decoded.
    size_t mnemonic_text(std::span<char> buffer) const;
    // The printed operands joined by ",".
    size_t operands_text(std::span<char> buffer);
    // One operand; empty for an implied one.
    size_t operand_text(uint32_t index, std::span<char> buffer);
    uint32_t operand_value(uint32_t) const { return 0; }

    struct MemoryOperand {
        CodeAddress address;
        uint32_t size;
    };
    // The first operand that designates memory, or false: a far pointer, a ModRM memory operand or a memory offset.
    bool memory_operand(MemoryOperand& result);

    // Where control goes: a branch's direct target, or the pointer that an indirect jump or call reads from memory or
    // a register. A null address when there is none (returns included).
    CodeAddress transfer_address();
    CodeAddress next_address() const { return advance(state_.address, state_.length); }
    // The address `count` instructions before the last one decoded, found by decoding forward from up to 64 bytes
    // before it; when no chain meets it, that address itself with `count` unchanged. Decodes on the way.
    CodeAddress previous_address(uint32_t& count);

    // Decodes at `address` and writes "prefix mnemonic operands" (without the prefix when there is none), only when
    // all of it fits `buffer`; otherwise the buffer is left as it was. Returns whether it was written.
    bool text_at(CodeAddress address, std::span<char> buffer);

private:
    std::string operand_string(uint32_t index);
    std::string modrm_memory_string();
    std::string symbol_or(CodeAddress address, RegisterCode segment, std::string fallback);
    std::string hex(uint32_t value, int digits) const;
    bool shows_size(uint32_t index) const;
    uint32_t effective_address();
    uint32_t register_value(RegisterCode code);

    DisassemblerClient* client_;
    InstDesc state_;
};

// The cell that an indirect jump through memory at `address` reads its target from (0xFF 0x25 and a 32-bit address,
// as an import thunk holds), so that the thunk can be named after the import; nothing for other code.
std::optional<uint32_t> import_jump_slot(DisassemblerClient& client, CodeAddress address);

// What the process's disasmAt operation answers, without its scope and trace.
enum class DisasmError : uint8_t { none = 0, bad_argument = 9 };
constexpr uint32_t disasm_call_flag = 0x1;

// Writes the instruction text at `address` into `buffer` (at most its size - 1 characters, when its size is above 1),
// its length into `length` and sets `disasm_call_flag` in `flags` for a call-like instruction, leaving the other bits.
// An unreadable address is a bad argument.
DisasmError disasm_at(Disassembler& disassembler, CodeAddress address, std::span<char> buffer, uint32_t& length,
                      uint32_t& flags);

} // namespace qz::debugger
