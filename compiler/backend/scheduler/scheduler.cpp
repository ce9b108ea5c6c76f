// Cuts a function's code into blocks at everything that must stay where it is, and writes each block back in the order
// that was found for it. Sizes do not change, so no jump has to.
#include "compiler/backend/scheduler/scheduler.h"

#include "compiler/backend/scheduler/block_order.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/x86/opcodes.h"

#include <algorithm>
#include <utility>

namespace qz::backend {
namespace {

using namespace pentium;

class FunctionScheduler {
public:
    FunctionScheduler(FunctionCode& code, ScheduleConstraints constraints)
        : code_(code), constraints_(constraints),
          scheduler_(constraints.strict_memory_order ? MemoryOrder::strict : MemoryOrder::by_kind),
          generated_lines_(std::exchange(code.lines, {}))
    {
    }

    void run();

private:
    bool is_boundary(const CodeItem& item) const;
    uint32_t schedule_block(uint32_t start, uint32_t region_end);
    bool loops_into_itself(uint32_t start, uint32_t end) const;
    void commit(std::span<const uint8_t> order, uint32_t start, uint32_t end);
    void move_items_to_start(uint32_t start, uint32_t end);
    void note_line(uint32_t offset, CodeLine line);
    void keep_lines_before(uint32_t offset);
    std::vector<CandidateSet> live_in_order(std::span<const uint8_t> order, uint32_t end) const;
    const CodeLine& line_at(uint32_t offset) const;

    FunctionCode& code_;
    ScheduleConstraints constraints_;
    BlockScheduler scheduler_;
    std::vector<CodeLine> generated_lines_;
    size_t lines_done_ = 0;
    std::vector<Instruction> block_;
    std::vector<uint32_t> offsets_; // of the block's instructions, as generated
    std::vector<uint8_t> old_bytes_;
    std::vector<CodeFixup> old_fixups_;
};

template <typename Record>
auto first_from(std::vector<Record>& records, uint32_t offset)
{
    return std::partition_point(records.begin(), records.end(),
                                [offset](const Record& r) { return r.offset < offset; });
}

// Jumps end their blocks by being decoded.
bool FunctionScheduler::is_boundary(const CodeItem& item) const
{
    switch (item.kind) {
    case ItemKind::removed:
    case ItemKind::jump:
    case ItemKind::conditional_jump: return false;
    case ItemKind::label:
        return item.label->references != 0 || item.label->pinned || item.label == code_.end_label ||
               constraints_.inline_assembler;
    default: return true;
    }
}

// The loop that probes a large frame has no label.
bool FunctionScheduler::loops_into_itself(uint32_t start, uint32_t end) const
{
    constexpr uint8_t condition_bits = 0x0F; // a short conditional jump is 0x70 and its condition
    bool is_short_branch = (code_.bytes[offsets_.back()] & ~condition_bits) == opcode::jcc_short;
    int64_t target = end + static_cast<int64_t>(static_cast<int8_t>(code_.bytes[end - 1]));
    return is_short_branch && target >= start && target < end;
}

void FunctionScheduler::note_line(uint32_t offset, CodeLine line)
{
    std::vector<CodeLine>& lines = code_.lines;
    if (!lines.empty() && lines.back().offset == offset) {
        line.continues_statement &= lines.back().continues_statement; // a line record is never lost
        lines.pop_back();
    }
    line.offset = offset;
    if (lines.empty() || lines.back().position != line.position || lines.back().live_variables != line.live_variables)
        lines.push_back(line);
}

void FunctionScheduler::keep_lines_before(uint32_t offset)
{
    for (; lines_done_ < generated_lines_.size() && generated_lines_[lines_done_].offset < offset; ++lines_done_)
        note_line(generated_lines_[lines_done_].offset, generated_lines_[lines_done_]);
}

// Every function has a line record at its start.
const CodeLine& FunctionScheduler::line_at(uint32_t offset) const
{
    return std::partition_point(generated_lines_.begin(), generated_lines_.end(),
                                [offset](const CodeLine& line) { return line.offset <= offset; })[-1];
}

Resource resource_of(Register reg)
{
    constexpr Resource resources[] = {Resource::eax, Resource::edx, Resource::ecx, Resource::ebx,
                                      Resource::esi, Resource::edi, Resource::ebp, Resource::esp};
    return resources[index_of(reg)];
}

// Which variables their registers hold in front of each instruction of the new order. The writes of one register keep
// their order, so in front of an instruction a register holds what it held in the generated order between the last
// of its writes that has run and the next one; a variable is there when it lived in the register anywhere in between.
std::vector<CandidateSet> FunctionScheduler::live_in_order(std::span<const uint8_t> order, uint32_t end) const
{
    const size_t count = block_.size();
    std::vector<CandidateSet> generated(count + 1);
    CandidateSet all = 0;
    for (size_t i = 0; i <= count; ++i)
        all |= generated[i] = line_at(i < count ? offsets_[i] : end).live_variables;

    std::vector<CandidateSet> live(count, 0);
    for (; all; all &= all - 1) {
        const int candidate = std::countr_zero(all);
        const CandidateSet bit = CandidateSet{1} << candidate;
        const Register home = current_function.candidates[size_t(candidate)].leaf->home_register;
        if (home == Register::none)
            continue;
        const Resource reg = resource_of(home);
        std::vector<size_t> writes;
        for (size_t i = 0; i < count; ++i)
            if (block_[i].defs.has(reg))
                writes.push_back(i);
        size_t done = 0; // of the writes
        for (size_t position = 0; position < count; ++position) {
            const size_t from = done == 0 ? 0 : writes[done - 1] + 1;
            const size_t to = done < writes.size() ? writes[done] : count;
            for (size_t i = from; i <= to; ++i)
                if (generated[i] & bit) {
                    live[position] |= bit;
                    break;
                }
            done += block_[order[position]].defs.has(reg);
        }
    }
    return live;
}

// What is left inside a block only marks a place for debug records, and has to lie between two instructions.
void FunctionScheduler::move_items_to_start(uint32_t start, uint32_t end)
{
    for (auto item = first_from(code_.items, start); item->offset < end && item->size == 0; ++item) {
        item->offset = start;
        if (item->kind == ItemKind::label)
            item->label->offset = start;
    }
}

void FunctionScheduler::commit(std::span<const uint8_t> order, uint32_t start, uint32_t end)
{
    auto fixup = first_from(code_.fixups, start);
    old_fixups_.assign(fixup, first_from(code_.fixups, end));
    old_bytes_.assign(&code_.bytes[start], code_.bytes.data() + end);
    keep_lines_before(start);

    const std::vector<CandidateSet> live = live_in_order(order, end);
    uint32_t offset = start;
    for (size_t position = 0; position < order.size(); ++position) {
        const uint8_t index = order[position];
        uint32_t old_offset = offsets_[index], length = block_[index].length;
        std::copy_n(&old_bytes_[old_offset - start], length, &code_.bytes[offset]);
        for (auto old = first_from(old_fixups_, old_offset);
             old != old_fixups_.end() && old->offset < old_offset + length; ++old) {
            *fixup = *old;
            fixup++->offset += offset - old_offset;
        }
        CodeLine line = line_at(old_offset);
        line.live_variables = live[position];
        // Within the code of one line the live set changes by an entry of the statement, not by another line record.
        if (!code_.lines.empty() && code_.lines.back().position == line.position)
            line.continues_statement = true;
        note_line(offset, line);
        offset += length;
    }

    lines_done_ = first_from(generated_lines_, end) - generated_lines_.begin();
    note_line(end, line_at(offsets_.back()));
    move_items_to_start(start, end);
}

// Returns where the block ended.
uint32_t FunctionScheduler::schedule_block(uint32_t start, uint32_t region_end)
{
    FrameBase frame = constraints_.esp_frame ? FrameBase::esp : FrameBase::ebp;
    block_.clear();
    offsets_.clear();
    uint32_t end = start;
    do {
        auto instruction = decode_instruction(std::span(code_.bytes).subspan(end, region_end - end), frame);
        if (!instruction)
            return region_end;
        block_.push_back(*instruction);
        offsets_.push_back(std::exchange(end, end + instruction->length));
    } while (end < region_end && block_.size() < longest_block && !block_.back().has(Property::ends_block));

    if (!loops_into_itself(start, end))
        if (std::span<const uint8_t> order = scheduler_.schedule(block_); !order.empty())
            commit(order, start, end);
    return end;
}

void FunctionScheduler::run()
{
    uint32_t offset = 0;
    for (const CodeItem& item : code_.items) {
        if (!is_boundary(item))
            continue;
        while (offset < item.offset)
            offset = schedule_block(offset, item.offset);
        if (item.label == code_.end_label)
            break;
        offset = item.offset + item.size + item.length;
    }
    keep_lines_before(UINT32_MAX);
}

} // namespace

void schedule_function_code(FunctionCode& code, ScheduleConstraints constraints)
{
    FunctionScheduler(code, constraints).run();
}

} // namespace qz::backend
