// The code is read as a small abstract machine: ESP as a distance from where reading started, the four registers
// that a caller keeps as the values that they held there or the stack slots that they were loaded from, and the
// slots that the code has written. Each instruction's state is the meeting of the states of the paths that reach it,
// so that a loop is read once its state stops changing; a value on which two paths disagree is lost. The decoder
// knows the instructions that the compiler's helpers and small library routines are written in and no more: anything
// else ends the reading, and the call-stack walk falls back on its other means.
#include "compiler/ide/code_exits.h"

#include "platform/bytes.h"

#include <cstring>
#include <map>
#include <vector>

namespace qz::ide {

namespace {

enum Register : uint8_t { eax, ecx, edx, ebx, esp, ebp, esi, edi };

// The registers that a caller keeps, in the order of a frame's saved registers, and the place of each in it.
constexpr Register kept_registers[] = {ebx, edi, esi, ebp};
constexpr int kept_index(uint8_t reg)
{
    return reg == ebx ? 0 : reg == edi ? 1 : reg == esi ? 2 : reg == ebp ? 3 : -1;
}

constexpr uint32_t longest_instruction = 15;
constexpr uint32_t instructions_read = 4096; // over all paths and called routines
constexpr int calls_followed = 4;            // routines deep

// A kept register's value, or a stack slot's, in terms of the state where reading started.
struct Value {
    enum class Kind : uint8_t { own, slot, lost } kind = Kind::own;
    int32_t offset = 0; // for `slot`: from ESP where reading started
    bool operator==(const Value&) const = default;
};
constexpr Value lost_value{Value::Kind::lost, 0};

struct State {
    int32_t depth = 0; // ESP, from ESP where reading started
    std::array<Value, 4> registers{};
    std::map<int32_t, Value> written; // the stack slots written since, by their offset
    bool operator==(const State&) const = default;
};

// What a slot holds: what was written there, else what it held where reading started, which is known only for the
// slots that were in use there.
Value slot_value(const State& state, int32_t offset)
{
    if (auto found = state.written.find(offset); found != state.written.end())
        return found->second;
    return offset >= 0 ? Value{Value::Kind::slot, offset} : lost_value;
}

// Bytes written at `offset` make every slot that they touch lost.
void clobber(State& state, int32_t offset, uint32_t size)
{
    for (int32_t slot = offset - 3; slot < offset + int32_t(size); ++slot)
        state.written[slot] = lost_value;
}

std::optional<State> meet(const State& a, const State& b)
{
    if (a.depth != b.depth)
        return std::nullopt;
    State met = a;
    for (size_t i = 0; i < met.registers.size(); ++i)
        if (a.registers[i] != b.registers[i])
            met.registers[i] = lost_value;
    for (const auto& [offset, value] : b.written)
        if (slot_value(a, offset) != value)
            met.written[offset] = lost_value;
    for (const auto& [offset, value] : a.written)
        if (slot_value(b, offset) != value)
            met.written[offset] = lost_value;
    return met;
}

// ---- Decoding

enum class Flow : uint8_t { next, jump, branch, call, ret, jump_through_memory };

struct Instruction {
    uint32_t length = 0;
    Flow flow = Flow::next;
    uint32_t target = 0;       // of a jump, branch or direct call
    uint32_t removed = 0;      // by a return
    uint8_t written = 0;       // a mask of the registers that it changes
    int32_t pushed = 0;        // words pushed, or popped when below zero
    int pop_into = -1;         // the register that a pop loads
    int push_from = -1;        // the register that a push stores, else an unknown value
    int32_t esp_added = 0;     // by an add or sub of a constant
    bool writes_stack = false; // memory at ESP plus `displacement`
    int32_t displacement = 0;
    uint32_t size = 4; // of the memory written
};

// The ModRM byte and what follows it up to the immediate.
struct Operand {
    uint8_t mod = 0, reg = 0, rm = 0;
    uint32_t length = 1;
    bool stack = false;       // memory at ESP plus `displacement`
    bool stack_index = false; // memory at ESP plus a register: a place that cannot be followed
    int32_t displacement = 0;
    bool memory() const { return mod != 3; }
};

Operand read_operand(const uint8_t* code)
{
    Operand operand;
    operand.mod = code[0] >> 6;
    operand.reg = code[0] >> 3 & 7;
    operand.rm = code[0] & 7;
    if (operand.mod == 3)
        return operand;
    uint8_t base = operand.rm;
    if (operand.rm == esp) {
        const uint8_t sib = code[operand.length++];
        base = sib & 7;
        const bool indexed = (sib >> 3 & 7) != esp;
        operand.stack = base == esp && !indexed;
        operand.stack_index = base == esp && indexed;
    }
    if (operand.mod == 1) {
        operand.displacement = int8_t(code[operand.length]);
        operand.length += 1;
    } else if (operand.mod == 2 || base == ebp) {
        operand.displacement = int32_t(platform::load<uint32_t>(code + operand.length));
        operand.length += 4;
    }
    return operand;
}

// How an instruction with a ModRM byte uses its operands.
enum class Uses : uint8_t { reads, writes_reg, writes_rm, writes_both };

struct Decoder {
    Decoder(const uint8_t* code, uint32_t address) : code(code), address(address) {}
    const uint8_t* code;
    uint32_t address;
    uint32_t at = 0;
    bool operand16 = false, segment = false, repeat = false;
    Instruction instruction;

    uint32_t immediate_size() const { return operand16 ? 2 : 4; }

    static uint8_t bit(uint8_t reg) { return uint8_t(1u << reg); }
    // A byte register's number names AL to BL, then AH to BH.
    static uint8_t byte_register(uint8_t number) { return number & 3; }

    // Decodes a ModRM operand followed by `immediate` bytes.
    bool operand(Uses uses, bool bytes, uint32_t immediate, uint32_t memory_size = 0)
    {
        const Operand found = read_operand(code + at);
        at += found.length + immediate;
        auto reg = [&](uint8_t number) { return bytes ? byte_register(number) : number; };
        if (uses == Uses::writes_reg || uses == Uses::writes_both)
            instruction.written |= bit(reg(found.reg));
        if (uses == Uses::writes_rm || uses == Uses::writes_both) {
            if (!found.memory()) {
                instruction.written |= bit(reg(found.rm));
            } else if (found.stack_index && !segment) {
                return false;
            } else if (found.stack && !segment) {
                instruction.writes_stack = true;
                instruction.displacement = found.displacement;
                instruction.size = memory_size ? memory_size : bytes ? 1 : operand16 ? 2 : 4;
            }
        }
        return true;
    }

    // The arithmetic of 00 to 3F: the operation in bits 3 to 5, the form in bits 0 to 2; 38 to 3D compare.
    bool arithmetic(uint8_t opcode)
    {
        const bool compare = opcode >= 0x38;
        switch (opcode & 7) {
        case 0: return operand(compare ? Uses::reads : Uses::writes_rm, true, 0);
        case 1: return operand(compare ? Uses::reads : Uses::writes_rm, false, 0);
        case 2: return operand(compare ? Uses::reads : Uses::writes_reg, true, 0);
        case 3: return operand(compare ? Uses::reads : Uses::writes_reg, false, 0);
        case 4: at += 1; break;
        case 5: at += immediate_size(); break;
        default: return false;
        }
        if (!compare)
            instruction.written |= bit(eax);
        return true;
    }

    // 80, 81 and 83: the operation in the ModRM byte, /7 compares. Adding a constant to ESP or taking one from it
    // moves the stack.
    bool immediate_group(bool bytes, uint32_t immediate)
    {
        const Operand found = read_operand(code + at);
        if (!bytes && !found.memory() && found.rm == esp && (found.reg == 0 || found.reg == 5)) {
            at += found.length;
            const int32_t value = immediate == 1 ? int8_t(code[at]) : int32_t(platform::load<uint32_t>(code + at));
            at += immediate;
            instruction.esp_added = found.reg == 0 ? value : -value;
            return true;
        }
        return operand(found.reg == 7 ? Uses::reads : Uses::writes_rm, bytes, immediate);
    }

    bool two_byte(uint8_t opcode)
    {
        if (opcode >= 0x80 && opcode <= 0x8F) {
            at += 4;
            instruction.flow = Flow::branch;
            instruction.target = address + at + platform::load<uint32_t>(code + at - 4);
            return true;
        }
        if (opcode >= 0x90 && opcode <= 0x9F)
            return operand(Uses::writes_rm, true, 0);
        if ((opcode >= 0x40 && opcode <= 0x4F) || opcode == 0xAF || opcode == 0xB6 || opcode == 0xB7 ||
            opcode == 0xBE || opcode == 0xBF || opcode == 0xBC || opcode == 0xBD)
            return operand(Uses::writes_reg, false, 0);
        if (opcode >= 0xC8 && opcode <= 0xCF) {
            instruction.written |= bit(opcode & 7);
            return true;
        }
        switch (opcode) {
        case 0xA4:
        case 0xAC: return operand(Uses::writes_rm, false, 1);
        case 0xA5:
        case 0xAD:
        case 0xAB:
        case 0xB3:
        case 0xBB: return operand(Uses::writes_rm, false, 0);
        case 0xA3: return operand(Uses::reads, false, 0);
        case 0xBA: return operand(read_operand(code + at).reg == 4 ? Uses::reads : Uses::writes_rm, false, 1);
        case 0xA2: instruction.written |= bit(eax) | bit(ebx) | bit(ecx) | bit(edx); return true;
        case 0x31: instruction.written |= bit(eax) | bit(edx); return true;
        default: return false;
        }
    }

    // The string instructions move ESI and EDI, and ECX when repeated; their memory is never a kept slot's.
    void string_instruction(uint8_t opcode)
    {
        const bool source = opcode <= 0xA7 || opcode == 0xAC || opcode == 0xAD;
        const bool destination = opcode <= 0xA7 || opcode >= 0xAE || opcode == 0xAA || opcode == 0xAB;
        instruction.written |= (source ? bit(esi) : 0) | (destination ? bit(edi) : 0) | (repeat ? bit(ecx) : 0);
        if (opcode == 0xAC || opcode == 0xAD)
            instruction.written |= bit(eax);
    }

    void relative(uint32_t size, Flow flow)
    {
        at += size;
        const int32_t offset = size == 1 ? int8_t(code[at - 1]) : int32_t(platform::load<uint32_t>(code + at - 4));
        instruction.flow = flow;
        instruction.target = address + at + uint32_t(offset);
    }

    bool one_byte(uint8_t opcode)
    {
        if (opcode < 0x40 && (opcode & 7) < 6)
            return arithmetic(opcode);
        if (opcode >= 0x40 && opcode <= 0x4F) {
            instruction.written |= bit(opcode & 7);
            return true;
        }
        if (opcode >= 0x50 && opcode <= 0x57) {
            instruction.pushed = 1;
            instruction.push_from = opcode & 7;
            return true;
        }
        if (opcode >= 0x58 && opcode <= 0x5F) {
            instruction.pushed = -1;
            instruction.pop_into = opcode & 7;
            return (opcode & 7) != esp;
        }
        if (opcode >= 0x70 && opcode <= 0x7F) {
            relative(1, Flow::branch);
            return true;
        }
        if (opcode >= 0x91 && opcode <= 0x97) {
            instruction.written |= bit(eax) | bit(opcode & 7);
            return true;
        }
        if ((opcode >= 0xA4 && opcode <= 0xA7) || (opcode >= 0xAA && opcode <= 0xAF)) {
            string_instruction(opcode);
            return true;
        }
        if (opcode >= 0xB0 && opcode <= 0xB7) {
            at += 1;
            instruction.written |= bit(byte_register(opcode & 7));
            return true;
        }
        if (opcode >= 0xB8 && opcode <= 0xBF) {
            at += immediate_size();
            instruction.written |= bit(opcode & 7);
            return true;
        }
        if (opcode >= 0xD8 && opcode <= 0xDF)
            return floating_point(opcode);
        switch (opcode) {
        case 0x68:
            at += immediate_size();
            instruction.pushed = 1;
            return true;
        case 0x6A:
            at += 1;
            instruction.pushed = 1;
            return true;
        case 0x69: return operand(Uses::writes_reg, false, immediate_size());
        case 0x6B: return operand(Uses::writes_reg, false, 1);
        case 0x80: return immediate_group(true, 1);
        case 0x81: return immediate_group(false, immediate_size());
        case 0x83: return immediate_group(false, 1);
        case 0x84:
        case 0x85: return operand(Uses::reads, opcode == 0x84, 0);
        case 0x86:
        case 0x87: return operand(Uses::writes_both, opcode == 0x86, 0);
        case 0x88:
        case 0x89: return operand(Uses::writes_rm, opcode == 0x88, 0);
        case 0x8A:
        case 0x8B: return operand(Uses::writes_reg, opcode == 0x8A, 0);
        case 0x8D: return operand(Uses::writes_reg, false, 0);
        case 0x90:
        case 0x9B:
        case 0x9E:
        case 0xF5:
        case 0xF8:
        case 0xF9:
        case 0xFC:
        case 0xFD: return true;
        case 0x98:
        case 0x9F: instruction.written |= bit(eax); return true;
        case 0x99: instruction.written |= bit(edx); return true;
        case 0x9C: instruction.pushed = 1; return true;
        case 0x9D: instruction.pushed = -1; return true;
        case 0xA0:
        case 0xA1:
            at += 4;
            instruction.written |= bit(eax);
            return true;
        case 0xA2:
        case 0xA3: at += 4; return true;
        case 0xA8: at += 1; return true;
        case 0xA9: at += immediate_size(); return true;
        case 0xC0: return operand(Uses::writes_rm, true, 1);
        case 0xC1: return operand(Uses::writes_rm, false, 1);
        case 0xD0:
        case 0xD2: return operand(Uses::writes_rm, true, 0);
        case 0xD1:
        case 0xD3: return operand(Uses::writes_rm, false, 0);
        case 0xC2:
            at += 2;
            instruction.flow = Flow::ret;
            instruction.removed = platform::load<uint16_t>(code + at - 2);
            return true;
        case 0xC3: instruction.flow = Flow::ret; return true;
        case 0xC6: return operand(Uses::writes_rm, true, 1);
        case 0xC7: return operand(Uses::writes_rm, false, immediate_size());
        case 0xE0:
        case 0xE1:
        case 0xE2:
            relative(1, Flow::branch);
            instruction.written |= bit(ecx);
            return true;
        case 0xE3: relative(1, Flow::branch); return true;
        case 0xE8: relative(4, Flow::call); return true;
        case 0xE9: relative(4, Flow::jump); return true;
        case 0xEB: relative(1, Flow::jump); return true;
        case 0xF6:
        case 0xF7: return multiply_group(opcode == 0xF6);
        case 0xFE: return operand(Uses::writes_rm, true, 0);
        case 0xFF: return indirect_group();
        default: return false;
        }
    }

    // The floating-point unit's instructions: of those on registers only "fnstsw ax" writes a general register; of
    // those on memory the stores write as many bytes as they store.
    bool floating_point(uint8_t opcode)
    {
        const Operand found = read_operand(code + at);
        if (!found.memory()) {
            if (opcode == 0xDF && code[at] == 0xE0)
                instruction.written |= bit(eax);
            at += 1;
            return true;
        }
        const uint32_t size = x87_store_size(opcode, found.reg);
        return operand(size ? Uses::writes_rm : Uses::reads, false, 0, size);
    }

    static uint32_t x87_store_size(uint8_t opcode, uint8_t operation)
    {
        constexpr uint32_t control_word = 2, environment = 28, whole_state = 108;
        switch (opcode) {
        case 0xD9:
            return operation == 2 || operation == 3 ? 4
                   : operation == 6                 ? environment
                   : operation == 7                 ? control_word
                                                    : 0;
        case 0xDB: return operation == 1 || operation == 2 || operation == 3 ? 4 : operation == 7 ? 10 : 0;
        case 0xDD: return operation >= 1 && operation <= 3 ? 8 : operation == 6 ? whole_state : operation == 7 ? 2 : 0;
        case 0xDF: return operation >= 1 && operation <= 3 ? 2 : operation == 6 ? 10 : operation == 7 ? 8 : 0;
        default: return 0; // arithmetic with memory, and the loads
        }
    }

    // F6 and F7: test, not, neg, and the multiplications and divisions into EDX:EAX.
    bool multiply_group(bool bytes)
    {
        const uint8_t operation = read_operand(code + at).reg;
        if (operation == 0)
            return operand(Uses::reads, bytes, bytes ? 1 : immediate_size());
        if (operation == 2 || operation == 3)
            return operand(Uses::writes_rm, bytes, 0);
        instruction.written |= bit(eax) | (bytes ? 0 : bit(edx));
        return operation != 1 && operand(Uses::reads, bytes, 0);
    }

    // FF: inc and dec of memory or a register, a call or a jump through either, a push of memory.
    bool indirect_group()
    {
        const uint8_t operation = read_operand(code + at).reg;
        switch (operation) {
        case 0:
        case 1: return operand(Uses::writes_rm, false, 0);
        case 6: instruction.pushed = 1; return operand(Uses::reads, false, 0);
        case 4:
            if (read_operand(code + at).memory())
                instruction.flow = Flow::jump_through_memory;
            else
                return false;
            return operand(Uses::reads, false, 0);
        default: return false; // a call whose target is not known here, or a far transfer
        }
    }

    std::optional<Instruction> decode()
    {
        for (;; ++at) {
            const uint8_t prefix = code[at];
            if (at > 4)
                return std::nullopt;
            if (prefix == 0x66)
                operand16 = true;
            else if (prefix == 0x64 || prefix == 0x65)
                segment = true;
            else if (prefix == 0x26 || prefix == 0x2E || prefix == 0x36 || prefix == 0x3E)
                continue;
            else if (prefix == 0xF2 || prefix == 0xF3)
                repeat = true;
            else
                break;
        }
        const uint8_t opcode = code[at++];
        const bool known = opcode == 0x0F ? two_byte(code[at++]) : one_byte(opcode);
        // Only pushes, pops and the adding of constants move ESP in a way that can be followed.
        if (!known || (instruction.written & bit(esp)) || at > longest_instruction)
            return std::nullopt;
        instruction.length = at;
        return instruction;
    }
};

// ---- Reading

struct Reader {
    explicit Reader(const CodeReader& read) : read(read) {}
    const CodeReader& read;
    uint32_t budget = instructions_read;
    std::map<uint32_t, std::optional<CodeExit>> routines; // by entry, of the routines called

    // The code read so far, in blocks by their address, each with the number of its bytes that could be read.
    static constexpr uint32_t block_size = 64;
    std::map<uint32_t, std::pair<std::array<uint8_t, block_size>, uint32_t>> blocks;

    // The bytes from `address` on, giving how many of them could be read.
    uint32_t fetch(uint32_t address, uint8_t* code, uint32_t count)
    {
        for (uint32_t n = 0; n < count; ++n) {
            const uint32_t block = (address + n) & ~(block_size - 1);
            auto found = blocks.find(block);
            if (found == blocks.end()) {
                std::pair<std::array<uint8_t, block_size>, uint32_t> bytes{};
                bytes.second = read(block, bytes.first.data(), block_size);
                found = blocks.emplace(block, bytes).first;
            }
            const uint32_t within = (address + n) & (block_size - 1);
            if (within >= found->second.second)
                return n;
            code[n] = found->second.first[within];
        }
        return count;
    }

    std::optional<Instruction> decode_at(uint32_t address)
    {
        uint8_t code[longest_instruction + 1] = {};
        const uint32_t got = fetch(address, code, longest_instruction);
        Decoder decoder{code, address};
        std::optional<Instruction> instruction = decoder.decode();
        if (instruction && instruction->length > got)
            return std::nullopt;
        return instruction;
    }

    // The state behind a call of a routine that is read in turn: ESP as its return leaves it, and each kept
    // register as its exit gives it back.
    bool after_call(State& state, uint32_t target, int depth)
    {
        if (depth >= calls_followed)
            return false;
        if (!routines.contains(target))
            routines[target] = exit_from(target, depth + 1);
        const std::optional<CodeExit>& exit = routines[target];
        if (!exit || exit->leaves_by_jump || exit->return_offset != 0)
            return false;
        const int32_t entry = state.depth - 4; // where the return address lies
        for (size_t i = 0; i < state.registers.size(); ++i) {
            const CodeExit::Register& given = exit->registers[i];
            if (given.source == CodeExit::Source::lost)
                state.registers[i] = lost_value;
            else if (given.source == CodeExit::Source::on_stack)
                state.registers[i] = slot_value(state, entry + int32_t(given.offset));
        }
        // The routine may have written its own slots and its arguments; none of them is a kept register's.
        state.depth += int32_t(exit->arguments_removed);
        return true;
    }

    // Executes `instruction` in `state`, giving false when ESP or the instruction cannot be followed.
    bool execute(const Instruction& instruction, State& state, int depth)
    {
        if (instruction.writes_stack)
            clobber(state, state.depth + instruction.displacement, instruction.size);
        for (Register reg : kept_registers)
            if (instruction.written & (1u << reg))
                state.registers[size_t(kept_index(reg))] = lost_value;
        if (instruction.pushed > 0) {
            state.depth -= 4;
            const int index = instruction.push_from >= 0 ? kept_index(uint8_t(instruction.push_from)) : -1;
            state.written[state.depth] = index >= 0 ? state.registers[size_t(index)] : lost_value;
        } else if (instruction.pushed < 0) {
            const int index = instruction.pop_into >= 0 ? kept_index(uint8_t(instruction.pop_into)) : -1;
            if (index >= 0)
                state.registers[size_t(index)] = slot_value(state, state.depth);
            state.depth += 4;
        }
        state.depth += instruction.esp_added;
        if (instruction.flow == Flow::call)
            return after_call(state, instruction.target, depth);
        return true;
    }

    // The exit of the return reached in `state`; the return address must be the one that was there.
    static std::optional<CodeExit> exit_at(const State& state, const Instruction& instruction)
    {
        if (state.depth < 0 || state.written.contains(state.depth))
            return std::nullopt;
        CodeExit exit;
        exit.return_offset = uint32_t(state.depth);
        exit.arguments_removed = instruction.removed;
        exit.leaves_by_jump = instruction.flow == Flow::jump_through_memory;
        for (size_t i = 0; i < exit.registers.size(); ++i) {
            const Value& value = state.registers[i];
            if (value.kind == Value::Kind::own)
                exit.registers[i] = {CodeExit::Source::unchanged, 0};
            else if (value.kind == Value::Kind::slot)
                exit.registers[i] = {CodeExit::Source::on_stack, uint32_t(value.offset)};
            else
                exit.registers[i] = {CodeExit::Source::lost, 0};
        }
        return exit;
    }

    // Two exits are one where they agree; a register on which they disagree is lost.
    static bool join(std::optional<CodeExit>& joined, const CodeExit& exit)
    {
        if (!joined) {
            joined = exit;
            return true;
        }
        if (joined->return_offset != exit.return_offset || joined->arguments_removed != exit.arguments_removed ||
            joined->leaves_by_jump != exit.leaves_by_jump)
            return false;
        for (size_t i = 0; i < exit.registers.size(); ++i) {
            CodeExit::Register& kept = joined->registers[i];
            const CodeExit::Register& other = exit.registers[i];
            if (kept.source != other.source || kept.offset != other.offset)
                kept = {CodeExit::Source::lost, 0};
        }
        return true;
    }

    std::optional<CodeExit> exit_from(uint32_t start, int depth)
    {
        std::map<uint32_t, State> states{{start, State{}}};
        std::vector<uint32_t> pending{start};
        std::optional<CodeExit> joined;
        while (!pending.empty()) {
            const uint32_t address = pending.back();
            pending.pop_back();
            if (budget == 0)
                return std::nullopt;
            --budget;
            const std::optional<Instruction> instruction = decode_at(address);
            if (!instruction)
                return std::nullopt;
            State state = states[address];
            if (!execute(*instruction, state, depth))
                return std::nullopt;
            if (instruction->flow == Flow::ret || instruction->flow == Flow::jump_through_memory) {
                const std::optional<CodeExit> exit = exit_at(state, *instruction);
                if (!exit || !join(joined, *exit))
                    return std::nullopt;
                continue;
            }
            std::vector<uint32_t> successors;
            if (instruction->flow != Flow::jump)
                successors.push_back(address + instruction->length);
            if (instruction->flow == Flow::jump || instruction->flow == Flow::branch)
                successors.push_back(instruction->target);
            for (uint32_t successor : successors) {
                auto [place, added] = states.try_emplace(successor, state);
                if (added) {
                    pending.push_back(successor);
                    continue;
                }
                const std::optional<State> met = meet(place->second, state);
                if (!met)
                    return std::nullopt;
                if (*met != place->second) {
                    place->second = *met;
                    pending.push_back(successor);
                }
            }
        }
        return joined;
    }
};

} // namespace

std::optional<CodeExit> read_code_exit(uint32_t address, const CodeReader& read)
{
    Reader reader(read);
    return reader.exit_from(address, 0);
}

} // namespace qz::ide
