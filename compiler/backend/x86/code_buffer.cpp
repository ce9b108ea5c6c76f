// Appends bytes, items, fix-ups and lines to the code of the current function, and hands the finished code to its
// segment.
#include "compiler/backend/x86/code_buffer.h"

#include "compiler/backend/object/segment.h"
#include "compiler/backend/scheduler/instruction.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"

namespace qz::backend {

CodeBuffer code_buffer;
const StateRegion code_buffer_region{code_buffer};

namespace {

void change_live_variables(uint32_t offset, CandidateSet live_variables, RegisterMask live_registers)
{
    FunctionCode& code = code_buffer.code;
    if (code.lines.empty() || code.lines.back().live_variables == live_variables)
        return;
    CodeLine& last = code.lines.back();
    if (last.offset == offset && (last.continues_statement || last.items_before == code.items.size())) {
        last.live_variables = live_variables;
        last.live_registers = live_registers;
        return;
    }
    size_t continuations = 0;
    for (auto line = code.lines.rbegin(); line != code.lines.rend() && line->continues_statement; ++line)
        ++continuations;
    if (continuations >= most_statement_continuations) {
        // No entry is left for the change: the variables that leave their registers here are taken to have left
        // them at the last entry already, and those that come in wait for the next line.
        last.live_variables &= live_variables;
        last.live_registers &= live_registers;
        return;
    }
    CodeLine line = last;
    line.offset = offset;
    line.live_variables = live_variables;
    line.live_registers = live_registers;
    line.items_before = static_cast<uint32_t>(code.items.size());
    line.continues_statement = true;
    code.lines.push_back(line);
}

} // namespace

// Puts a waiting change behind the instruction that followed it, or where it was made when no instruction that the
// decoder knows follows before the next item.
void settle_live_variables()
{
    PendingLiveVariables& pending = code_buffer.pending_live;
    if (!pending.waiting)
        return;
    pending.waiting = false;
    uint32_t offset = pending.offset;
    std::span<const uint8_t> after(code_buffer.code.bytes.data() + offset, code_offset() - offset);
    if (!after.empty())
        if (auto instruction = pentium::decode_instruction(after, pentium::FrameBase::ebp);
            instruction && instruction->length != 0 && instruction->length <= after.size())
            offset += instruction->length;
    change_live_variables(offset, pending.live_variables, pending.live_registers);
}

namespace {

void add_code_item(ItemKind kind, CodeLabel* label, uint8_t jump_code = 0)
{
    settle_live_variables();
    code_buffer.code.items.push_back({.kind = kind, .jump_code = jump_code, .offset = code_offset(), .label = label});
}

void place_label_as(ItemKind kind, CodeLabel* label)
{
    label->placed = true;
    label->item = static_cast<uint32_t>(code_buffer.code.items.size());
    add_code_item(kind, label);
    code_buffer.after_jump = false;
}

} // namespace

FunctionCode& function_code()
{
    return code_buffer.code;
}

void begin_function_code(BackendNode* function)
{
    FunctionCode& code = code_buffer.code;
    code.leaf = function;
    code.bytes.clear();
    code.items.clear();
    code.fixups.clear();
    code.lines.clear();
    code.tail_copies.clear();
    code_buffer.pending_live = {};
    code.end_label = new_code_label();
    code_buffer.after_jump = false;
}

namespace {

// The layout and the scheduler may leave a statement with more entries than their labels have room for: the ones past
// the room join the last that has it, with only the variables that live all through them.
void fold_statement_entries(std::vector<CodeLine>& lines)
{
    size_t kept = 0;
    uint32_t continuations = 0;
    for (const CodeLine& line : lines) {
        continuations = line.continues_statement ? continuations + 1 : 0;
        if (continuations > most_statement_continuations) {
            lines[kept - 1].live_variables &= line.live_variables;
            lines[kept - 1].live_registers &= line.live_registers;
        } else {
            lines[kept++] = line;
        }
    }
    lines.resize(kept);
}

} // namespace

void commit_function_code()
{
    FunctionCode& code = code_buffer.code;
    fold_statement_entries(code.lines);
    SegmentRecord& segment = current_segment();
    code.segment_offset = segment.size;
    code.first_line = static_cast<uint32_t>(segment.lines.size());
    code.live_label_numbers.clear();
    uint32_t record = code.first_line, continuation = 0;
    for (size_t i = 0; i < code.lines.size(); ++i) {
        if (!code.lines[i].continues_statement)
            record += i > 0, continuation = 0;
        else
            continuation = std::min(continuation + 1, most_statement_continuations);
        code.live_label_numbers.push_back(record * 16 + continuation);
    }
    segment.put_bytes(code.bytes);
    for (const CodeFixup& fixup : code.fixups) {
        FixupKind kind = fixup.kind == CodeFixupKind::absolute ? FixupKind::address : FixupKind::self_relative;
        segment.add_fixup(code.segment_offset + fixup.offset, kind, fixup.target);
    }
    if (CONFIG.debug_info || CONFIG.line_numbers || CONFIG.assembly_output)
        for (const CodeLine& line : code.lines)
            if (!line.continues_statement)
                segment.lines.push_back({code.segment_offset + line.offset, line.position});
}

void emit_immediate(int32_t size, int32_t value)
{
    switch (size) {
    case 1: return emit_code(value);
    case 2: return emit_code(value, value >> 8);
    case 4: return emit_code_dword(value);
    default: internal_error();
    }
}

void emit_code_bytes(std::span<const uint8_t> bytes)
{
    code_buffer.code.bytes.insert(code_buffer.code.bytes.end(), bytes.begin(), bytes.end());
}

void emit_symbol_dword(BackendNode* symbol, int32_t addend, CodeFixupKind kind)
{
    code_buffer.code.fixups.push_back({code_offset(), kind, symbol});
    emit_code_dword(addend);
}

void emit_label_dword(CodeLabel* label, int32_t addend)
{
    code_buffer.code.fixups.push_back({code_offset(), CodeFixupKind::absolute, code_buffer.code.leaf, label});
    emit_code_dword(addend);
}

CodeLabel* new_code_label()
{
    CodeLabel* label = new_temp<CodeLabel>();
    label->number = ++code_buffer.label_count;
    return label;
}

CodeLabel* code_label_of(LabelRecord& label)
{
    if (!label.code_label)
        label.code_label = new_code_label();
    label.code_label->pinned = label.persistent;
    return label.code_label;
}

void place_code_label(CodeLabel* label)
{
    place_label_as(ItemKind::label, label);
}

void place_tail_label(CodeLabel* label)
{
    place_label_as(ItemKind::tail_label, label);
}

void emit_jump(CodeLabel* label)
{
    if (!code_buffer.after_jump)
        add_code_item(ItemKind::jump, label);
    code_buffer.after_jump = true;
}

void emit_conditional_jump(Condition condition, CodeLabel* label)
{
    add_code_item(ItemKind::conditional_jump, label, static_cast<uint8_t>(condition));
}

void emit_loop_jump(JumpCode code, CodeLabel* label)
{
    add_code_item(ItemKind::loop_jump, label, static_cast<uint8_t>(code));
}

size_t begin_data_item(ItemKind kind, std::string_view text)
{
    settle_live_variables();
    code_buffer.code.items.push_back({.kind = kind, .offset = code_offset(), .text = text});
    code_buffer.after_jump = false; // assembler text may hold labels of its own
    return code_buffer.code.items.size() - 1;
}

void end_data_item(size_t item)
{
    CodeItem& data = code_buffer.code.items[item];
    data.length = code_offset() - data.offset;
}

void note_line(SourcePosition position, CandidateSet live_variables, RegisterMask live_registers)
{
    settle_live_variables();
    FunctionCode& code = code_buffer.code;
    if (!position.known() || position.line == 0)
        return;
    if (!code.lines.empty() && code.lines.back().position == position) {
        // Another statement of the same line: the variables that die in the ones before it are gone from here on,
        // and those that it starts to keep live in their registers.
        note_live_variables(live_variables, live_registers);
        return;
    }
    code.lines.push_back(
        {code_offset(), position, live_variables, live_registers, static_cast<uint32_t>(code.items.size())});
}

void note_live_variables(CandidateSet live_variables, RegisterMask live_registers)
{
    settle_live_variables();
    change_live_variables(code_offset(), live_variables, live_registers);
}

void note_live_variables_behind_next_instruction(CandidateSet live_variables, RegisterMask live_registers)
{
    PendingLiveVariables& pending = code_buffer.pending_live;
    if (pending.waiting && pending.offset != code_offset())
        settle_live_variables();
    pending = {true, code_offset(), live_variables, live_registers};
}

CandidateSet current_live_variables()
{
    const FunctionCode& code = code_buffer.code;
    if (code_buffer.pending_live.waiting)
        return code_buffer.pending_live.live_variables;
    return code.lines.empty() ? 0 : code.lines.back().live_variables;
}

} // namespace qz::backend
