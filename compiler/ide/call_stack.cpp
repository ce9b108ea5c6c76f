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
#include "compiler/ide/evaluator.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/lowering/lowering.h"
#include "platform/debug_format.h"
#include "platform/text.h"
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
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

// "mov ebp,esp", in either of its two encodings.
bool moves_esp_to_ebp(const uint8_t* code)
{
    return (code[0] == 0x8B && code[1] == 0xEC) || (code[0] == 0x89 && code[1] == 0xE5);
}

bool is_return(uint8_t opcode)
{
    return std::ranges::find(return_opcodes, opcode) != std::end(return_opcodes);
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
    if (platform::load<uint32_t>(&block[ebp_offset]) != frames_[0].base - 0 &&
        frames_[0].base != platform::load<uint32_t>(&block[esp_offset]) - 4 &&
        frames_[0].base != platform::load<uint32_t>(&block[esp_offset]))
        return reset_frame_cache();
    if (platform::load<uint32_t>(&block[esp_offset]) != frames_[0].stack ||
        platform::load<uint32_t>(&block[eip_offset]) != frames_[0].code)
        reset_frame_cache();
}

Frame DbEval32::first_frame()
{
    auto block = registers();
    uint32_t ebp = platform::load<uint32_t>(&block[ebp_offset]);
    uint32_t esp = platform::load<uint32_t>(&block[esp_offset]);
    uint32_t eip = platform::load<uint32_t>(&block[eip_offset]);
    uint8_t code[3] = {}, before = 0;
    uint32_t base = ebp;
    if (host_get_debug_mem(eip, code, 3) == 3) {
        bool has_before = host_get_debug_mem(eip - 1, &before, 1) == 1;
        bool prologue = code[0] == enter_opcode || (code[0] == push_ebp_opcode && moves_esp_to_ebp(code + 1));
        bool returns_after_epilogue =
            is_return(code[0]) && has_before && (before == leave_opcode || before == pop_ebp_opcode);
        if (prologue || returns_after_epilogue) {
            // The frame is not built yet, or already taken down: the return address lies at ESP.
            host_set_debug_mem(esp - 4, &ebp, 4);
            base = esp - 4;
        } else if (moves_esp_to_ebp(code) && has_before && before == push_ebp_opcode) {
            base = esp;
        }
    }
    return {base, esp, eip, {}};
}

std::optional<Frame> DbEval32::next_frame(const Frame& frame)
{
    uint32_t words[2] = {};
    if (host_get_debug_mem(frame.base, words, 8) != 8 || words[0] <= frame.base || words[1] == 0)
        return std::nullopt;
    constexpr SavedRegister unknown{SavedRegister::Place::unknown, 0};
    Frame next{words[0], frame.base + 4, words[1], {unknown, unknown, unknown}};
    int saved = reader_.current_slot();
    if (reader_.module_for_address(frame.code)) {
        if (ProcedureEntry* procedure = reader_.procedure_for_address(frame.code)) {
            // A register that the callee leaves alone still holds in it what it held in the caller: it lies where
            // it lay for the callee, saved by a function further in or still in the register itself.
            next.saved = frame.saved;
            if (auto registers = reader_.saved_registers(*procedure)) {
                // The callee pushes them after the frame pointer: EDI, ESI, EBX lie from the save area upward.
                auto [mask, offset] = *registers;
                int32_t slot = offset;
                for (int bit : {1, 2, 0}) {
                    if (mask & (1u << bit)) {
                        next.saved[size_t(bit)] = {SavedRegister::Place::on_stack, frame.base + uint32_t(slot)};
                        slot += 4;
                    }
                }
            }
        }
    }
    reader_.restore_selection(saved);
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

// A frame of code without a named procedure: its address, then the symbol at or below it, else the file of the
// module that holds it.
std::string DbEval32::unnamed_frame_header(uint32_t shown, uint32_t inside)
{
    std::string name;
    if (reader_.module_for_address(inside)) {
        uint32_t thunk_words[2] = {};
        bool is_thunk = false;
        if (const DebugSymbol* symbol = reader_.symbol_for_address(inside, thunk_words, &is_thunk);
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
