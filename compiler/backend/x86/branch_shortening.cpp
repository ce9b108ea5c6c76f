// Turns the code of a function into its final form. Up to here jumps are items without bytes, so two items with the
// same offset have no instruction between them. Jumps are first led straight to where they end up and dropped where
// they do nothing; the rest get the shortest form that reaches; then the code is written out with them in it.
#include "compiler/backend/backend.h"
#include "compiler/backend/scheduler/instruction.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/code_buffer.h"
#include "compiler/backend/x86/opcodes.h"
#include "platform/bytes.h"

#include <algorithm>

namespace qz::backend {
namespace {

constexpr uint8_t short_jump_size = 2;
constexpr uint8_t near_jump_size = 5;
constexpr uint8_t near_conditional_jump_size = 6;
constexpr uint32_t longest_tail_copy = 3;
constexpr int longest_jump_chain = 100;

bool is_branch(const CodeItem& item)
{
    return item.kind == ItemKind::jump || item.kind == ItemKind::conditional_jump;
}

bool is_entered(const CodeLabel& label)
{
    return label.references > 0 || label.pinned;
}

class JumpOptimizer {
public:
    JumpOptimizer(FunctionCode& code, Ending ending) : code_(code), items_(code.items), ending_(ending) {}

    void run()
    {
        find_landings();
        follow_chains();
        remove_needless_jumps();
    }

private:
    // For each label, the first item from there on that is not a label.
    void find_landings()
    {
        landings_.resize(items_.size());
        for (size_t i = items_.size(); i-- > 0;)
            landings_[i] = items_[i].kind == ItemKind::label ? landings_[i + 1] : static_cast<uint32_t>(i);
    }

    // A jump that lands on a jump which is sure to be taken may as well go where that one goes.
    CodeLabel* final_target(CodeLabel* label, const CodeItem* origin) const
    {
        for (int step = 0; step < longest_jump_chain; ++step) {
            if (!label->placed)
                internal_error();
            const CodeItem& next = items_[landings_[label->item]];
            bool taken =
                next.kind == ItemKind::jump || (origin && next.kind == ItemKind::conditional_jump &&
                                                origin->kind == next.kind && origin->jump_code == next.jump_code);
            if (!taken || next.offset != items_[label->item].offset)
                break;
            label = next.label;
        }
        return label;
    }

    void follow_chains()
    {
        for (CodeItem& item : items_) {
            if (is_branch(item))
                item.label = final_target(item.label, &item);
            if (is_branch(item) || item.kind == ItemKind::loop_jump)
                ++item.label->references;
        }
        for (CodeFixup& fixup : code_.fixups) {
            if (!fixup.label)
                continue;
            if (!fixup.label->pinned)
                fixup.label = final_target(fixup.label, nullptr);
            ++fixup.label->references;
        }
    }

    // Whether control that passes item `from` is at `label` before it meets item `to` or an instruction.
    bool runs_into(const CodeLabel& label, size_t from, size_t to) const
    {
        return label.item > from && label.item < to && items_[label.item].offset == items_[from].offset;
    }

    void remove(CodeItem& jump)
    {
        --jump.label->references;
        jump.kind = ItemKind::removed;
    }

    // Goes backwards, so that each jump sees what follows it in its final form.
    void remove_needless_jumps()
    {
        size_t next = items_.size() - 1; // the nearest later item that is neither a label nor removed
        size_t after_next = next;
        bool entered = false; // control can get to `next` from elsewhere
        for (size_t i = next; i-- > 0;) {
            CodeItem& item = items_[i];
            if (item.kind == ItemKind::label) {
                entered |= is_entered(*item.label);
                continue;
            }
            if (is_branch(item)) {
                if (!entered && absorb_following_jump(item, next, after_next))
                    next = after_next;
                if (runs_into(*item.label, i, next)) {
                    remove(item);
                    entered |= next == after_next;
                    continue;
                }
                copy_short_ending(item);
            }
            after_next = next;
            next = i;
            entered = false;
        }
    }

    // A jump right behind a jump is never reached; one that a conditional jump hops over can be that jump, negated.
    bool absorb_following_jump(CodeItem& item, size_t next, size_t after_next)
    {
        CodeItem& follower = items_[next];
        if (follower.kind != ItemKind::jump || follower.offset != item.offset)
            return false;
        if (item.kind == ItemKind::conditional_jump) {
            if (!runs_into(*item.label, next, after_next))
                return false;
            item.jump_code = static_cast<uint8_t>(negated(Condition(item.jump_code)));
            std::swap(item.label, follower.label);
        }
        remove(follower);
        return true;
    }

    void copy_short_ending(CodeItem& item)
    {
        const CodeLabel& end = *code_.end_label;
        if (item.kind != ItemKind::jump || ending_ != Ending::returns || landings_[item.label->item] < end.item)
            return;
        uint32_t length = items_[end.item].offset - items_[item.label->item].offset;
        if (length > longest_tail_copy)
            return;
        remove(item);
        item.kind = ItemKind::tail_copy;
        item.size = static_cast<uint8_t>(length);
        item.label = new_code_label();
        item.label->placed = item.label->described = true;
        code_.tail_copies.push_back({item.label, length});
    }

    FunctionCode& code_;
    std::vector<CodeItem>& items_;
    std::vector<uint32_t>& landings_ = code_buffer.spare_indexes;
    Ending ending_;
};

// Gives every label its final offset for the present sizes of the jumps.
void assign_label_offsets(FunctionCode& code, uint32_t shift)
{
    for (CodeItem& item : code.items) {
        if (item.kind == ItemKind::tail_label) {
            item.size = -(item.offset + shift) & 3;
            item.label->offset = item.offset + shift + item.size;
        } else if (item.kind == ItemKind::label || item.kind == ItemKind::tail_copy) {
            item.label->offset = item.offset + shift;
        }
        shift += item.size;
    }
}

// Returns whether any short jump had to become a near one.
bool widen_distant_jumps(FunctionCode& code, uint32_t shift)
{
    bool widened = false;
    for (CodeItem& item : code.items) {
        shift += item.size;
        if (!is_branch(item) || item.size != short_jump_size)
            continue;
        if (!fits_signed_byte(item.label->offset - (item.offset + shift))) {
            item.size = item.kind == ItemKind::jump ? near_jump_size : near_conditional_jump_size;
            widened = true;
        }
    }
    return widened;
}

// Jumps start short and only ever grow, which ends with the smallest code.
void shorten_branches(FunctionCode& code, uint32_t prologue_length)
{
    for (CodeItem& item : code.items) {
        if (is_branch(item))
            item.size = short_jump_size;
        else if (item.kind == ItemKind::loop_jump)
            item.size = short_jump_size + (JumpCode(item.jump_code) == JumpCode::jcxz);
    }
    do
        assign_label_offsets(code, prologue_length);
    while (widen_distant_jumps(code, prologue_length));
}

void emit_branch(const CodeItem& item)
{
    auto distance = static_cast<int32_t>(item.label->offset - (code_offset() + item.size));
    bool conditional = item.kind == ItemKind::conditional_jump;
    if (item.size == short_jump_size)
        return emit_code(conditional ? opcode::jcc_short + item.jump_code : opcode::jmp_short, distance);
    if (conditional)
        emit_code(opcode::two_byte, opcode::jcc_near + item.jump_code);
    else
        emit_code(opcode::jmp_near);
    emit_code_dword(distance);
}

// The lengths of assembler statements are only estimates, so where there are any the assembler judges the distance.
void emit_loop_instruction(const CodeItem& item, std::span<const CodeItem> items)
{
    auto is_estimated = [](const CodeItem& other) { return other.kind == ItemKind::inline_asm; };
    auto distance = static_cast<int32_t>(item.label->offset - (code_offset() + item.size));
    if (!item.label->placed || (!fits_signed_byte(distance) && std::none_of(items.begin(), items.end(), is_estimated)))
        backend_fatal(BackendMessage::loop_out_of_range);
    if (JumpCode(item.jump_code) == JumpCode::jcxz)
        emit_code(opcode::address_size_prefix, JumpCode::jecxz, distance);
    else
        emit_code(item.jump_code, distance);
}

// Both of these read the items' offsets, so they come before those change.
void move_fixups(FunctionCode& code, std::span<uint8_t> body, uint32_t shift)
{
    auto item = code.items.begin();
    for (CodeFixup& fixup : code.fixups) {
        for (; item->offset <= fixup.offset; ++item)
            shift += item->size;
        if (fixup.label)
            platform::store(&body[fixup.offset], platform::load<uint32_t>(&body[fixup.offset]) + fixup.label->offset);
        fixup.offset += shift;
    }
}

void move_lines(FunctionCode& code, uint32_t shift)
{
    size_t item = 0;
    size_t kept = 1; // the line of the function's head stays in front of the prologue
    for (size_t i = 1; i < code.lines.size(); ++i) {
        CodeLine line = code.lines[i];
        for (; item < line.items_before; ++item)
            shift += code.items[item].size;
        line.offset += shift;
        // A statement whose code is gone, or that never needed any, keeps its line in front of the next one's, so
        // that a stop there is still its. Only an entry that merely changes the live set gives way.
        const CodeLine& previous = code.lines[kept - 1];
        if (previous.offset == line.offset && (previous.continues_statement || line.continues_statement || kept == 1)) {
            line.continues_statement &= previous.continues_statement; // a line record is never lost
            --kept;
        }
        code.lines[kept++] = line;
    }
    code.lines.resize(std::min(kept, code.lines.size()));
}

void compact_code(FunctionCode& code, uint32_t prologue_start)
{
    code.bytes.swap(code_buffer.spare_bytes);
    code.bytes.clear();
    std::span<uint8_t> body = std::span(code_buffer.spare_bytes).first(prologue_start);
    std::span<uint8_t> instructions = body.first(code.items[code.end_label->item].offset);

    emit_code_bytes(std::span(code_buffer.spare_bytes).subspan(prologue_start));
    move_fixups(code, body, code_offset());
    move_lines(code, code_offset());

    uint32_t copied = 0;
    for (CodeItem& item : code.items) {
        emit_code_bytes(body.subspan(copied, item.offset - copied));
        copied = std::exchange(item.offset, code_offset());
        if (is_branch(item))
            emit_branch(item);
        else if (item.kind == ItemKind::loop_jump)
            emit_loop_instruction(item, code.items);
        else if (item.kind == ItemKind::tail_copy)
            emit_code_bytes(instructions.last(item.size));
        else if (item.kind == ItemKind::tail_label)
            code.bytes.resize(code.bytes.size() + item.size);
    }
}

// The variables of `statement` stay in their registers in front of the first instruction at `next`, whose line then
// holds them too; those that it gives over leave behind that instruction, by an entry of its statement. Where no entry
// fits there, they leave at once.
void keep_registers_in_front_of(FunctionCode& code, size_t statement, size_t next)
{
    const CodeLine kept = code.lines[statement];
    CodeLine& line = code.lines[next];
    if (!(kept.live_variables & ~line.live_variables))
        return;
    const uint32_t line_end = next + 1 < code.lines.size() ? code.lines[next + 1].offset : code.end_label->offset;
    if (line.offset >= line_end || line_end > code.bytes.size())
        return;
    const auto instruction = pentium::decode_instruction(
        std::span(code.bytes).subspan(line.offset, line_end - line.offset), pentium::FrameBase::ebp);
    if (!instruction || instruction->length == 0 || line.offset + instruction->length >= line_end)
        return;
    CodeLine after = line;
    after.offset += instruction->length;
    after.continues_statement = true;
    line.live_variables |= kept.live_variables;
    line.live_registers |= kept.live_registers;
    code.lines.insert(code.lines.begin() + static_cast<std::ptrdiff_t>(next + 1), after);
}

// Statements without code of their own (a return of a value that is already in place, a store that is never read)
// keep their lines at the offset of the code that follows, so that a breakpoint on them is taken there. An address
// shows the first line at its offset: that is the statement whose code begins there, with the statements without code
// behind it; but the function's closing line comes behind them, since the code that ends the function is what a
// return that falls into it does.
void order_lines_sharing_code(FunctionCode& code)
{
    for (size_t first = 1; first < code.lines.size(); ++first) {
        size_t last = first;
        while (last + 1 < code.lines.size() && code.lines[last + 1].offset == code.lines[first].offset &&
               !code.lines[last + 1].continues_statement)
            ++last;
        if (last == first || code.lines[first].continues_statement)
            continue;
        auto run = code.lines.begin() + static_cast<std::ptrdiff_t>(first);
        auto end = code.lines.begin() + static_cast<std::ptrdiff_t>(last + 1);
        if (code.lines[last].position == current_function.end_position) {
            for (auto line = run + 1; line != end - 1; ++line)
                line->live_variables = run->live_variables, line->live_registers = run->live_registers;
            keep_registers_in_front_of(code, first, last);
        } else {
            std::rotate(run, end - 1, end);
            for (auto line = run + 1; line != end; ++line)
                line->live_variables = run->live_variables, line->live_registers = run->live_registers;
        }
        first = last;
    }
}

} // namespace

void finish_function_code(uint32_t prologue_start, Ending ending)
{
    FunctionCode& code = code_buffer.code;
    settle_live_variables();
    code.items.push_back({.kind = ItemKind::end, .offset = prologue_start});
    JumpOptimizer(code, ending).run();
    std::reverse(code.tail_copies.begin(), code.tail_copies.end());
    shorten_branches(code, code_offset() - prologue_start);
    compact_code(code, prologue_start);
    order_lines_sharing_code(code);
}

} // namespace qz::backend
