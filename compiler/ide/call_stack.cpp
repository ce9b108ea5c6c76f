// The call stack of the stopped thread, from its registers, the code at its instruction pointer and the chain of saved
// frame pointers, kept for the whole evaluation level; and the thin calls through which the whole evaluator reaches the
// kernel's services.
#include "compiler/core/base/state_contexts.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/decl/names/type_text.h"
#include "compiler/decl/parse/type_defaults.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/parse/scanner_services.h"
#include "compiler/expr/sema/conversions.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/ide/code_exits.h"
#include "compiler/ide/evaluator.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>

namespace qz::ide {

using namespace debuginfo;

namespace {

// The instructions that build and take down a frame, in the encodings that compilers emit.
constexpr uint8_t push_ebp_opcode = 0x55;
constexpr uint8_t pop_ebp_opcode = 0x5D;
constexpr uint8_t enter_opcode = 0xC8;
constexpr uint8_t leave_opcode = 0xC9;
constexpr uint8_t return_opcodes[] = {0xC2, 0xC3, 0xCA, 0xCB}; // near and far, each with and without a count

// Calls, jumps and the parts of a system-service stub.
constexpr uint8_t call_opcode = 0xE8, jump_opcode = 0xE9, indirect_opcode = 0xFF;
constexpr uint8_t jump_through_memory = 0x25; // FF /4 with an absolute address
constexpr uint8_t indirect_call_extension = 2;
constexpr uint8_t move_to_eax_opcode = 0xB8, software_interrupt_opcode = 0xCD, push_edx_opcode = 0x52;
constexpr uint32_t stub_length = 7; // the move and the trap

// The five bytes that do nothing at the start of a patchable function: mov eax,eax; mov ecx,ecx; wait.
constexpr uint8_t patch_room[] = {0x8B, 0xC0, 0x8B, 0xC9, 0x9B};

// "mov ebp,esp", in either of its two encodings.
bool moves_esp_to_ebp(const uint8_t* code)
{
    return (code[0] == 0x8B && code[1] == 0xEC) || (code[0] == 0x89 && code[1] == 0xE5);
}

bool is_return(uint8_t opcode)
{
    return std::ranges::find(return_opcodes, opcode) != std::end(return_opcodes);
}

// The saved-register bits of a procedure's record: EBX, EDI, ESI.
constexpr uint16_t saved_ebx = 1, saved_edi = 2, saved_esi = 4;

// The saved-register bit of a push (0x50 + register) or pop (0x58 + register) of EBX, ESI or EDI, else 0.
uint16_t saved_register_bit(uint8_t opcode, uint8_t first)
{
    switch (opcode - first) {
    case 3: return saved_ebx;
    case 6: return saved_esi;
    case 7: return saved_edi;
    default: return 0;
    }
}

// The length of an instruction that the entry code of a procedure with a frame pointer is made of, 0 for any other:
// the pushes of EBP and of the saved registers, setting the frame pointer, the frame's signature, making room by a
// push or by subtracting from ESP, and touching the pages of a large frame in a loop.
uint32_t entry_instruction_length(const uint8_t* code)
{
    constexpr uint8_t push_eax = 0x50, push_ecx = 0x51, decrement_eax = 0x48, push_immediate = 0x68,
                      move_immediate_to_eax = 0xB8, jump_if_not_equal = 0x75, load = 0x8B, add_immediate_byte = 0x83,
                      add_immediate = 0x81, to_esp = 0xC4, eax_from_ebp_and_byte = 0x45;
    if (moves_esp_to_ebp(code))
        return 2;
    switch (code[0]) {
    case push_ebp_opcode:
    case push_eax:
    case push_ecx:
    case decrement_eax: return 1;
    case push_immediate:
    case move_immediate_to_eax: return 5;
    case jump_if_not_equal: return 2;
    case load: return code[1] == eax_from_ebp_and_byte ? 3 : 0;
    case add_immediate_byte: return code[1] == to_esp ? 3 : 0;
    case add_immediate: return code[1] == to_esp ? 6 : 0;
    default: return saved_register_bit(code[0], 0x50) ? 1 : 0;
    }
}

// The length of an instruction that the exit code of a procedure is made of, 0 for any other: taking the frame's
// signature away, giving back its room, the pops or loads from the frame of the saved registers, taking the frame
// pointer down.
uint32_t exit_instruction_length(const uint8_t* code)
{
    constexpr uint8_t pop_ecx = 0x59, load = 0x8B, store = 0x89, add_immediate_byte = 0x83, add_immediate = 0x81,
                      to_esp = 0xC4, from_ebp_and_byte = 0x45, from_ebp_and_word = 0x85, reg_field = 0x38;
    if ((code[0] == load && code[1] == 0xE5) || (code[0] == store && code[1] == 0xEC)) // mov esp,ebp
        return 2;
    if (code[0] == store && code[1] == 0x6D) // the signature's word overwritten: mov [ebp+byte],ebp
        return 3;
    if (code[0] == load && saved_register_bit(uint8_t(0x58 + ((code[1] & reg_field) >> 3)), 0x58)) {
        if ((code[1] & ~reg_field) == from_ebp_and_byte)
            return 3;
        if ((code[1] & ~reg_field) == from_ebp_and_word)
            return 6;
    }
    switch (code[0]) {
    case pop_ecx:
    case pop_ebp_opcode:
    case leave_opcode: return 1;
    case add_immediate_byte: return code[1] == to_esp ? 3 : 0;
    case add_immediate: return code[1] == to_esp ? 6 : 0;
    default: return saved_register_bit(code[0], 0x58) ? 1 : 0;
    }
}

} // namespace

// ---- The kernel's services: each call goes through the one services object that the kernel announced last, and
// without one reads, writes and calls nothing.

void DbEval32::host_get_registers(uint8_t* block)
{
    if (services_)
        services_->getRegisters(block);
}

void DbEval32::host_set_registers(const uint8_t* block)
{
    if (services_)
        services_->setRegisters(block);
}

uint32_t DbEval32::host_set_debug_mem(uint32_t address, const void* source, uint32_t count)
{
    return services_ ? services_->setDebugMem(address, source, count) : 0;
}

uint32_t DbEval32::host_get_debug_mem(uint32_t address, void* destination, uint32_t count)
{
    return services_ ? services_->getDebugMem(address, destination, count) : 0;
}

uint32_t DbEval32::host_start_func_call()
{
    return services_ ? services_->startFuncCall() : 0;
}

void DbEval32::host_done_func_call()
{
    if (services_)
        services_->doneFuncCall();
}

int32_t DbEval32::host_call_function(uint32_t code)
{
    return services_ ? services_->callFunction(code) : 0;
}

uint32_t DbEval32::host_reserve_stack_space(uint32_t size)
{
    return services_ ? services_->reserveStackSpace(size) : 0;
}

void DbEval32::host_release_stack_space(uint32_t top)
{
    if (services_)
        services_->releaseStackSpace(top);
}

uint32_t DbEval32::host_get_eval_thread_id()
{
    return services_ ? services_->getEvalThreadID() : 0;
}

uint32_t DbEval32::host_get_named_exports(int32_t module)
{
    return services_ ? services_->getNamedExports(module) : 0;
}

uint32_t DbEval32::host_get_named_export_item(int32_t module, uint32_t position, const char** name)
{
    return services_ ? services_->getNamedExportItem(module, position, name) : 0;
}

uint32_t DbEval32::host_get_export_address(int32_t module, const char* name, int (*compare)(const char*, const char*))
{
    return services_ ? services_->getExportAddress(module, name, compare) : 0;
}

const char* DbEval32::host_get_export_name(int32_t module, uint32_t address)
{
    return services_ ? services_->getExportName(module, address) : nullptr;
}

// ---- Frames

void DbEval32::reset_frame_cache()
{
    frames_.clear();
    cached_count_ = -1;
}

// Frames read at an earlier stop say nothing of this one.
void DbEval32::check_frame_cache()
{
    if (frames_.empty() || !readable())
        return;
    auto block = registers();
    if (platform::load<uint32_t>(&block[ebp_offset]) != frames_[0].ebp ||
        platform::load<uint32_t>(&block[esp_offset]) != frames_[0].stack ||
        platform::load<uint32_t>(&block[eip_offset]) != frames_[0].code)
        reset_frame_cache();
}

// A system-service stub is "mov eax,number", "int vector" and a return, or the push of EDX:EAX that hands a real
// result to the floating-point stack: the thread stands on the move, on the trap or behind it, and in each place
// the return address lies at ESP.
bool DbEval32::is_service_stub(uint32_t code)
{
    constexpr uint32_t before = 7, after = 8;
    uint8_t bytes[before + after] = {};
    if (host_get_debug_mem(code - before, bytes, sizeof bytes) != sizeof bytes)
        return false;
    auto stub_at = [&](uint32_t offset) {
        const uint8_t* stub = bytes + before - offset;
        const uint8_t next = stub[stub_length];
        return stub[0] == move_to_eax_opcode && stub[5] == software_interrupt_opcode &&
               (is_return(next) || next == push_edx_opcode);
    };
    return stub_at(0) || stub_at(5) || stub_at(stub_length);
}

// Whether the procedure sets up EBP as its frame pointer, after the five bytes that a patchable function starts with.
bool DbEval32::keeps_frame_pointer(const ProcedureEntry& procedure)
{
    uint8_t code[8] = {};
    if (host_get_debug_mem(procedure.start, code, sizeof code) != sizeof code)
        return true;
    const uint8_t* prologue = std::equal(std::begin(patch_room), std::end(patch_room), code) ? code + 5 : code;
    return prologue[0] == enter_opcode || (prologue[0] == push_ebp_opcode && moves_esp_to_ebp(prologue + 1));
}

// What the instruction before a return address calls: the called address directly, also where a jump that the linker
// put in between leads, or the entry of the import table that it calls through. A call through a register or through
// other memory is a call of a target that cannot be known here.
DbEval32::CallBefore DbEval32::call_before(uint32_t return_address)
{
    constexpr uint32_t longest_call = 7;
    CallBefore found;
    uint8_t bytes[longest_call] = {};
    if (return_address < longest_call ||
        host_get_debug_mem(return_address - longest_call, bytes, longest_call) != longest_call)
        return found;
    auto add_word_at = [&](uint32_t address) {
        uint32_t word = 0;
        if (host_get_debug_mem(address, &word, 4) == 4)
            found.targets[found.known++] = word;
    };
    const uint8_t* direct = bytes + longest_call - 5;
    if (direct[0] == call_opcode) {
        const uint32_t called = return_address + platform::load<uint32_t>(direct + 1);
        found = {true, {called, 0}, 1};
        uint8_t jump[6] = {};
        if (host_get_debug_mem(called, jump, sizeof jump) == sizeof jump) {
            if (jump[0] == jump_opcode)
                found.targets[found.known++] = called + 5 + platform::load<uint32_t>(jump + 1);
            else if (jump[0] == indirect_opcode && jump[1] == jump_through_memory)
                add_word_at(platform::load<uint32_t>(jump + 2));
        }
        return found;
    }
    // FF /2 with each form of operand: a register, memory by base with no, a byte's or a word's displacement, an
    // absolute address, and each of these with an index byte.
    for (uint32_t length : {2u, 3u, 4u, 6u, 7u}) {
        const uint8_t* call = bytes + longest_call - length;
        const uint8_t form = call[1];
        if (call[0] != indirect_opcode || (form >> 3 & 7) != indirect_call_extension)
            continue;
        const uint8_t mode = form >> 6, base = form & 7;
        const bool indexed = mode != 3 && base == 4;
        const bool absolute = (mode == 0 && base == 5) || (indexed && mode == 0 && (call[2] & 7) == 5);
        const uint32_t displacement = mode == 1 ? 1 : mode == 2 || absolute ? 4 : 0;
        if (2 + indexed + displacement != length)
            continue;
        found.is_call = true;
        if (mode == 0 && base == 5)
            add_word_at(platform::load<uint32_t>(call + 2));
        return found;
    }
    return found;
}

// The stack slot of a return address, the first word from `lowest` up that returns behind a call that `fits`. For a
// procedure that keeps no frame pointer, below it lie only what the procedure saved, its own room and the arguments
// that it pushed.
std::optional<uint32_t> DbEval32::find_return_slot(uint32_t lowest, uint32_t words_searched,
                                                   const std::function<bool(const CallBefore&)>& fits)
{
    constexpr uint32_t words_per_read = 64;
    for (uint32_t read = 0; read < words_searched; read += words_per_read) {
        uint32_t words[words_per_read] = {};
        const uint32_t address = lowest + 4 * read;
        const uint32_t got = std::min(host_get_debug_mem(address, words, sizeof words) / 4, words_searched - read);
        for (uint32_t n = 0; n < got; ++n)
            if (words[n] != 0 && fits(call_before(words[n])))
                return address + 4 * n;
        if (got < words_per_read)
            break;
    }
    return std::nullopt;
}

// The return slot of a procedure with debug information that keeps no frame pointer. A call whose target cannot be
// known is taken for one of the procedure.
std::optional<uint32_t> DbEval32::find_return_slot(uint32_t lowest, const ProcedureEntry& procedure)
{
    constexpr uint32_t words_searched = 1024;
    return find_return_slot(lowest, words_searched, [&](const CallBefore& call) {
        return call.is_call && (call.known == 0 || call.calls(procedure.start));
    });
}

// How many of its saved registers a procedure without a frame pointer has pushed where the frame stands: all of
// them, unless the innermost frame is still among the pushes that begin the procedure.
uint32_t DbEval32::pushes_done(const Frame& frame, const ProcedureEntry& procedure, uint32_t count)
{
    if (!frame.innermost)
        return count;
    uint8_t code[5] = {};
    uint32_t pushes = procedure.start;
    if (host_get_debug_mem(procedure.start, code, sizeof code) == sizeof code &&
        std::equal(std::begin(patch_room), std::end(patch_room), code))
        pushes += 5;
    return frame.code >= pushes && frame.code - pushes < count ? frame.code - pushes : count;
}

// The saved registers of `mask` that the procedure of the innermost frame has not pushed yet where the frame stands,
// or has taken back already: there the caller's values are in the registers themselves, and its save area holds
// nothing yet or nothing that counts any more.
uint16_t DbEval32::registers_outside_save_area(const Frame& frame, const ProcedureEntry& procedure, uint16_t mask)
{
    if (!frame.innermost)
        return 0;
    return not_pushed_yet(frame.code, procedure, mask) | popped_already(frame.code, mask);
}

// Read from the procedure's start to `code`: the registers of `mask` that its entry code has not pushed by then.
// Nothing once the code there is no longer entry code.
uint16_t DbEval32::not_pushed_yet(uint32_t code, const ProcedureEntry& procedure, uint16_t mask)
{
    constexpr uint32_t longest_entry = 48, longest_instruction = 6;
    uint8_t bytes[longest_entry + longest_instruction] = {};
    if (code < procedure.start || code - procedure.start >= longest_entry)
        return 0;
    const uint32_t got = host_get_debug_mem(procedure.start, bytes, longest_entry);
    const uint32_t stop = code - procedure.start;
    uint32_t at = got >= sizeof patch_room && std::equal(std::begin(patch_room), std::end(patch_room), bytes)
                      ? uint32_t(sizeof patch_room)
                      : 0;
    uint16_t pushed = 0;
    while (at < stop) {
        const uint32_t length = at < got ? entry_instruction_length(bytes + at) : 0;
        if (length == 0 || (pushed & mask) == mask)
            return 0;
        if (length == 1)
            pushed |= saved_register_bit(bytes[at], 0x50);
        at += length;
    }
    return at == stop ? mask & ~pushed : 0;
}

// Read from `code` to the return: the registers of `mask` that the exit code has popped before it. Nothing when the
// code there is not exit code.
uint16_t DbEval32::popped_already(uint32_t code, uint16_t mask)
{
    constexpr uint32_t longest_exit = 32, longest_instruction = 6;
    constexpr uint8_t jump_to_ecx = 0xE1;
    uint8_t bytes[longest_exit + longest_instruction] = {};
    const uint32_t got = host_get_debug_mem(code, bytes, longest_exit);
    uint16_t ahead = 0;
    for (uint32_t at = 0; at < got;) {
        const uint8_t* instruction = bytes + at;
        if (is_return(instruction[0]) || (instruction[0] == indirect_opcode && instruction[1] == jump_to_ecx))
            return mask & ~ahead;
        const uint32_t length = exit_instruction_length(instruction);
        if (length == 0)
            return 0;
        if (length == 1)
            ahead |= saved_register_bit(instruction[0], 0x58);
        else if (instruction[0] == 0x8B) // a load from the frame, which still holds the value until then
            ahead |= saved_register_bit(uint8_t(0x58 + (instruction[1] >> 3 & 7)), 0x58);
        at += length;
    }
    return 0;
}

// Where the caller's EBX, EDI, ESI and EBP lie, from what the callee saved. A register that the callee leaves alone
// still holds in it what it held in the caller: it lies where it lay for the callee, saved by a function further in
// or still in the register itself. The caller's EBP is also the callee's saved frame pointer, when it has one.
void DbEval32::note_saved_registers(const Frame& callee, Frame& caller)
{
    constexpr SavedRegister unknown{SavedRegister::Place::unknown, 0};
    constexpr size_t ebp_index = 3;
    caller.saved = callee.saved;
    if (callee.kind == FrameKind::service_stub)
        return;
    if (callee.kind == FrameKind::read_to_return) {
        caller.saved = callee.callers_saved;
        if (caller.saved[ebp_index].place == SavedRegister::Place::on_stack)
            host_get_debug_mem(caller.saved[ebp_index].address, &caller.ebp, 4);
        else if (caller.saved[ebp_index].place == SavedRegister::Place::in_register)
            caller.ebp = callee.ebp;
        return;
    }
    const ProcedureEntry* procedure = nullptr;
    const uint32_t inside = callee.innermost ? callee.code : callee.code - 1;
    if (reader_.module_for_address(inside))
        procedure = reader_.procedure_for_address(inside);
    auto registers = procedure ? reader_.saved_registers(*procedure) : std::nullopt;
    if (callee.kind == FrameKind::frame_pointer) {
        caller.saved = {unknown, unknown, unknown, {SavedRegister::Place::on_stack, callee.base}};
        if (!procedure)
            return note_pushes_after_frame_pointer(callee, caller);
        caller.saved = callee.saved;
        caller.saved[ebp_index] = {SavedRegister::Place::on_stack, callee.base};
        if (!registers)
            return;
        // The callee pushes them after the frame pointer: EDI, ESI, EBX lie from the save area upward.
        auto [mask, offset] = *registers;
        const uint16_t held = registers_outside_save_area(callee, *procedure, mask);
        int32_t slot = offset;
        for (int bit : {1, 2, 0}) {
            if (mask & (1u << bit)) {
                if (!(held & (1u << bit)))
                    caller.saved[size_t(bit)] = {SavedRegister::Place::on_stack, callee.base + uint32_t(slot)};
                slot += 4;
            }
        }
        return;
    }
    // Code without debug information tells nothing of what it saved, unless it has pushed nothing yet.
    if (!procedure) {
        if (!callee.innermost || callee.base + 4 != callee.stack)
            caller.saved = {unknown, unknown, unknown, unknown};
        return;
    }
    if (!registers)
        return;
    // Without a frame pointer they are pushed first, EBX, ESI, EDI and EBP in this order, just below the return
    // address.
    const uint16_t mask = registers->first;
    const std::pair<uint16_t, size_t> pushed[] = {{1, 0}, {4, 2}, {2, 1}, {8, ebp_index}};
    uint32_t count = 0;
    for (auto [bit, index] : pushed)
        count += (mask & bit) != 0;
    const uint32_t done = pushes_done(callee, *procedure, count);
    const uint16_t popped = callee.innermost ? popped_already(callee.code, mask) : 0;
    uint32_t slot = callee.base + 4, n = 0;
    for (auto [bit, index] : pushed) {
        if (!(mask & bit))
            continue;
        slot -= 4;
        if (n++ >= done)
            break;
        if (!(popped & bit))
            caller.saved[index] = {SavedRegister::Place::on_stack, slot};
    }
    if (caller.saved[ebp_index].place == SavedRegister::Place::on_stack) {
        uint32_t value = 0;
        if (host_get_debug_mem(caller.saved[ebp_index].address, &value, 4) == 4)
            caller.ebp = value;
    }
}

// Code without debug information that keeps a frame pointer, such as the system's own: when the call that entered
// the frame names its target, and the code there pushes EBP, sets the frame pointer and pushes registers, those lie
// below the frame pointer in the order pushed, and the registers that it does not push are the caller's still.
void DbEval32::note_pushes_after_frame_pointer(const Frame& callee, Frame& caller)
{
    constexpr uint8_t push_ebx = 0x53, push_esi = 0x56, push_edi = 0x57;
    uint32_t return_address = 0;
    if (host_get_debug_mem(callee.base + 4, &return_address, 4) != 4)
        return;
    const CallBefore call = call_before(return_address);
    if (call.known == 0)
        return;
    const uint32_t start = call.targets[call.known - 1];
    uint8_t code[16] = {};
    if (host_get_debug_mem(start, code, sizeof code) != sizeof code)
        return;
    uint32_t at = std::equal(std::begin(patch_room), std::end(patch_room), code) ? 5 : 0;
    if (code[at] != push_ebp_opcode || !moves_esp_to_ebp(code + at + 1))
        return;
    at += 3;
    caller.saved = callee.saved;
    caller.saved[3] = {SavedRegister::Place::on_stack, callee.base};
    uint32_t slot = callee.base;
    for (; at < sizeof code; ++at) {
        const uint8_t push = code[at];
        const size_t index = push == push_ebx ? 0 : push == push_edi ? 1 : push == push_esi ? 2 : 3;
        if (index == 3 || (callee.innermost && callee.code <= start + at))
            break;
        slot -= 4;
        caller.saved[index] = {SavedRegister::Place::on_stack, slot};
    }
}

Frame DbEval32::first_frame()
{
    auto block = registers();
    uint32_t ebp = platform::load<uint32_t>(&block[ebp_offset]);
    uint32_t esp = platform::load<uint32_t>(&block[esp_offset]);
    uint32_t eip = platform::load<uint32_t>(&block[eip_offset]);
    Frame frame{ebp, esp, eip, {}, FrameKind::frame_pointer, ebp, true};
    if (is_service_stub(eip)) {
        frame.base = esp - 4;
        frame.kind = FrameKind::service_stub;
        return frame;
    }
    int saved = reader_.current_slot();
    ProcedureEntry* procedure = reader_.module_for_address(eip) ? reader_.procedure_for_address(eip) : nullptr;
    reader_.restore_selection(saved);
    if (!procedure && read_to_return(frame))
        return frame;
    saved = reader_.current_slot();
    procedure = reader_.module_for_address(eip) ? reader_.procedure_for_address(eip) : nullptr;
    std::optional<uint32_t> slot;
    if (procedure && !keeps_frame_pointer(*procedure))
        slot = find_return_slot(esp, *procedure);
    reader_.restore_selection(saved);
    if (!slot && !at_frame_edge(frame) && !procedure) {
        // Code without debug information, such as the run-time library's helpers, may keep no frame pointer either:
        // its return address is the first one above ESP behind a call of code a little before EIP, unless that is
        // the one above the frame pointer.
        constexpr uint32_t words_searched = 64, longest_function = 0x10000;
        slot = find_return_slot(esp, words_searched, [&](const CallBefore& call) {
            return std::any_of(call.targets.begin(), call.targets.begin() + call.known,
                               [&](uint32_t target) { return target <= eip && eip - target < longest_function; });
        });
        if (slot && *slot == ebp + 4)
            slot.reset();
    }
    if (slot) {
        frame.base = *slot - 4;
        frame.kind = FrameKind::no_frame_pointer;
    }
    return frame;
}

// Code without debug information, such as the compiler's helpers and the linker's jumps into a DLL, read from the
// frame's instruction to its return: the return address lies where the reading finds it, and the caller's registers
// lie where the code restores them from, or in the registers that it leaves alone, or are lost.
bool DbEval32::read_to_return(Frame& frame)
{
    const std::optional<CodeExit> exit =
        read_code_exit(frame.code, [&](uint32_t address, void* destination, uint32_t count) {
            return host_get_debug_mem(address, destination, count);
        });
    if (!exit)
        return false;
    frame.kind = FrameKind::read_to_return;
    frame.base = frame.stack + exit->return_offset - 4;
    frame.caller_stack = exit->leaves_by_jump ? 0 : frame.stack + exit->return_offset + 4 + exit->arguments_removed;
    for (size_t i = 0; i < exit->registers.size(); ++i) {
        const CodeExit::Register& given = exit->registers[i];
        switch (given.source) {
        case CodeExit::Source::unchanged: frame.callers_saved[i] = frame.saved[i]; break;
        case CodeExit::Source::on_stack:
            frame.callers_saved[i] = {SavedRegister::Place::on_stack, frame.stack + given.offset};
            break;
        case CodeExit::Source::lost: frame.callers_saved[i] = {SavedRegister::Place::unknown, 0}; break;
        }
    }
    return true;
}

// A frame that is not built yet, or already taken down, or half built: true when the code at EIP says so, with the
// frame's base set to match.
bool DbEval32::at_frame_edge(Frame& frame)
{
    uint8_t code[3] = {}, before = 0;
    if (host_get_debug_mem(frame.code, code, 3) != 3)
        return false;
    bool has_before = host_get_debug_mem(frame.code - 1, &before, 1) == 1;
    bool prologue = code[0] == enter_opcode || (code[0] == push_ebp_opcode && moves_esp_to_ebp(code + 1));
    bool returns_after_epilogue =
        is_return(code[0]) && has_before && (before == leave_opcode || before == pop_ebp_opcode);
    if (prologue || returns_after_epilogue) {
        // The return address lies at ESP.
        host_set_debug_mem(frame.stack - 4, &frame.ebp, 4);
        frame.base = frame.stack - 4;
        return true;
    }
    if (moves_esp_to_ebp(code) && has_before && before == push_ebp_opcode) {
        frame.base = frame.stack;
        return true;
    }
    return false;
}

// The caller of a frame. Its code address is the frame's return address; a caller that keeps a frame pointer has
// its frame where EBP points for it, which must lie above the frame, and one that keeps none has it where a return
// address behind a call of it lies above the frame.
std::optional<Frame> DbEval32::next_frame(const Frame& frame)
{
    uint32_t words[2] = {};
    if (host_get_debug_mem(frame.base, words, 8) != 8 || words[1] == 0)
        return std::nullopt;
    const uint32_t slot = frame.base + 4;
    Frame next{0, slot, words[1], {}, FrameKind::frame_pointer, frame.ebp, false};
    if (frame.kind == FrameKind::frame_pointer)
        next.ebp = words[0];
    int saved = reader_.current_slot();
    note_saved_registers(frame, next);
    ProcedureEntry* procedure =
        reader_.module_for_address(next.code - 1) ? reader_.procedure_for_address(next.code - 1) : nullptr;
    std::optional<uint32_t> caller_slot;
    const bool without_frame_pointer = procedure && !keeps_frame_pointer(*procedure);
    if (without_frame_pointer)
        caller_slot = find_return_slot(slot + 4, *procedure);
    reader_.restore_selection(saved);
    // Code without debug information called by code that was read to its return is read on from the return
    // address, with ESP as the return leaves it.
    if (!procedure && frame.kind == FrameKind::read_to_return && frame.caller_stack != 0) {
        Frame read = next;
        read.stack = frame.caller_stack;
        if (read_to_return(read))
            return read;
    }
    if (without_frame_pointer) {
        if (!caller_slot)
            return std::nullopt;
        next.base = *caller_slot - 4;
        next.kind = FrameKind::no_frame_pointer;
        return next;
    }
    if (next.ebp <= frame.base)
        return std::nullopt;
    next.base = next.ebp;
    return next;
}

const Frame* DbEval32::frame_at(size_t n)
{
    if (!readable())
        return nullptr;
    if (frames_.empty())
        frames_.push_back(first_frame());
    while (frames_.size() <= n && frames_.size() < frame_cache_size) {
        auto next = next_frame(frames_.back());
        if (!next)
            return nullptr;
        frames_.push_back(*next);
    }
    return n < frames_.size() ? &frames_[n] : nullptr;
}

const Frame* DbEval32::frame_of_procedure(const ProcedureEntry* procedure)
{
    if (!procedure)
        return nullptr;
    int skip = frame_selection_;
    for (size_t n = 0;; ++n) {
        const Frame* frame = frame_at(n);
        if (!frame)
            return nullptr;
        // Above the innermost frame, the call lies before the return address.
        uint32_t code = n == 0 ? frame->code : frame->code - 1;
        if (code >= procedure->start && code <= procedure->end && skip-- == 0)
            return frame;
    }
}

int32_t DbEval32::procedure_frame_number(const ProcedureEntry& procedure)
{
    for (size_t n = 0; n < frame_cache_size; ++n) {
        const Frame* frame = frame_at(n);
        if (!frame)
            return 0;
        // Above the innermost frame, the call lies before the return address.
        const uint32_t code = n == 0 ? frame->code : frame->code - 1;
        if (code >= procedure.start && code <= procedure.end)
            return int32_t(n + 1);
    }
    return 0;
}

int32_t DbEval32::getCallCount()
{
    begin_once();
    int32_t count = get_call_count();
    leave();
    return count;
}

int32_t DbEval32::get_call_count()
{
    if (!readable())
        return 0;
    if (cached_count_ < 0) {
        int32_t count = 0;
        while (count < int32_t(frame_cache_size) && frame_at(size_t(count)))
            ++count;
        cached_count_ = count;
    }
    return cached_count_;
}

// The procedure that frame n (from 1) runs in: above the innermost frame, the call lies before the return address.
ProcedureEntry* DbEval32::procedure_at_frame(int32_t n)
{
    const Frame* frame = n >= 1 ? frame_at(size_t(n - 1)) : nullptr;
    if (!frame)
        return nullptr;
    const uint32_t code = n == 1 ? frame->code : frame->code - 1;
    return reader_.module_for_address(code) ? reader_.procedure_for_address(code) : nullptr;
}

BlockNode* DbEval32::block_at_frame(int32_t n, ProcedureEntry& procedure)
{
    const Frame* frame = n >= 1 ? frame_at(size_t(n - 1)) : nullptr;
    return frame ? reader_.innermost_block(n == 1 ? frame->code : frame->code - 1, procedure) : nullptr;
}

// A frame of code without a named procedure: its address, then the import that a stub of the linker jumps to or the
// symbol at or below the address, else the file of the module that holds it.
std::string DbEval32::unnamed_frame_header(uint32_t shown, uint32_t inside)
{
    constexpr size_t longest_import_name = 300;
    std::string name;
    if (reader_.module_for_address(inside)) {
        uint32_t thunk_words[2] = {};
        bool is_thunk = false;
        if (std::optional<std::string> stub = reader_.import_stub_name(longest_import_name, inside))
            name = *stub;
        else if (const DebugSymbol* symbol = reader_.symbol_for_address(inside, thunk_words, &is_thunk);
                 symbol && symbol->name)
            name = reader_.debug_name_display(symbol->name);
    }
    if (name.empty())
        if (auto module = reader_.module_name_for_address(inside))
            name = module->first;
    const auto address = static_cast<unsigned long>(shown);
    if (name.empty()) {
        char text[16];
        std::snprintf(text, sizeof text, ":%08lx", address);
        return text;
    }
    std::string text(std::snprintf(nullptr, 0, ":%08lx  ; %s", address, name.c_str()) + 1, '\0');
    std::snprintf(text.data(), text.size(), ":%08lx  ; %s", address, name.c_str());
    text.pop_back();
    return text;
}

int32_t DbEval32::getCallHeader(int32_t frame_number, char* buffer, uint32_t size, uint32_t* return_slot)
{
    begin_once();
    int32_t produced = get_call_header(frame_number, buffer, size, return_slot);
    leave();
    return produced;
}

int32_t DbEval32::get_call_header(int32_t frame_number, char* buffer, uint32_t size, uint32_t* return_slot)
{
    if (return_slot)
        *return_slot = 0;
    if (!buffer || !size)
        return 0;
    set_message_buffer(buffer, size);
    const Frame* frame = frame_number >= 1 ? frame_at(size_t(frame_number - 1)) : nullptr;
    if (!frame)
        return 0;
    if (return_slot)
        *return_slot = frame->base + 4;
    Frame copy = *frame;
    int saved = reader_.current_slot();
    ScopedValue headers(phase_building_headers_, true);
    run_request([&]() -> int32_t {
        ProcedureEntry* procedure = procedure_at_frame(frame_number);
        if (!procedure || !procedure->name) {
            value_text_put(unnamed_frame_header(copy.code, frame_number == 1 ? copy.code : copy.code - 1));
            return 0;
        }
        char address[16];
        std::snprintf(address, sizeof address, ":%08X ", copy.code);
        value_text_put(address);
        value_text_put(reader_.debug_name_display(procedure->name));
        value_text_put("(");
        // The parameters are the procedure's first locals; the rest is not read.
        const uint32_t parameters = reader_.count_parameters(*procedure);
        ProcedureScopeIteration locals(reader_, *procedure);
        const DebugSymbol* next = nullptr;
        for (uint32_t i = 0; i < parameters && (next = locals.next()); ++i) {
            const DebugSymbol parameter = *next;
            if (i)
                value_text_put(", ");
            if (parameter.name) {
                value_text_put(reader_.debug_name_display(parameter.name));
                value_text_put("=");
            }
            ImportedSymbol local{parameter, procedure, reader_.current_slot(), true};
            Location where = variable_location(local, &copy);
            if (where.kind == LocationKind::none || where.kind == LocationKind::unavailable)
                value_text_put("????");
            else
                value_text_typed(import_debug_type(parameter.type), where);
        }
        value_text_put(")");
        return 0;
    });
    reader_.restore_selection(saved);
    return *buffer != 0;
}

DbEvalSourcePos DbEval32::getCallPos(int32_t frame_number, DbEvalSourcePos* procedure_start,
                                     DbEvalSourcePos* procedure_end, int32_t* relative_frame)
{
    begin_once();
    DbEvalSourcePos position = get_call_pos(frame_number, procedure_start, procedure_end, relative_frame);
    leave();
    return position;
}

DbEvalSourcePos DbEval32::get_call_pos(int32_t frame_number, DbEvalSourcePos* procedure_start,
                                       DbEvalSourcePos* procedure_end, int32_t* relative_frame)
{
    DbEvalSourcePos position;
    const Frame* frame = frame_number >= 1 ? frame_at(size_t(frame_number - 1)) : nullptr;
    if (frame) {
        uint32_t code = frame_number == 1 ? frame->code : frame->code - 1;
        uint32_t start = 0, length = 0;
        debuginfo::SourcePosition found = reader_.findSourceLine(code, &start, &length);
        position = {found.file, found.line, found.module};
        if (ProcedureEntry* procedure = reader_.procedure_for_address(code)) {
            if (procedure_start) {
                debuginfo::SourcePosition first = reader_.findSourceLine(procedure->start, &start, &length);
                *procedure_start = {first.file, first.line, first.module};
            }
            if (procedure_end) {
                debuginfo::SourcePosition last = reader_.findSourceLine(procedure->end, &start, &length);
                if (last.line == 0 && procedure->end > procedure->start)
                    last = reader_.findSourceLine(procedure->end - 1, &start, &length);
                *procedure_end = {last.file, last.line, last.module};
            }
            if (relative_frame) {
                int inner = 0;
                for (int n = 0; n < frame_number - 1; ++n) {
                    const Frame* f = frame_at(size_t(n));
                    uint32_t c = n == 0 ? f->code : f->code - 1;
                    inner += c >= procedure->start && c <= procedure->end;
                }
                *relative_frame = -inner;
            }
        }
    }
    return position;
}

} // namespace qz::ide
