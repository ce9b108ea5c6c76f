// How a switch finds its case. A few cases are tried one after the other; dense ones index a table of addresses, or a
// table of bytes first when many values share few labels; sparse ones are halved until one of these applies.
#include "compiler/backend/x86/expressions.h"
#include "compiler/backend/x86/statements.h"

#include <algorithm>

namespace qz::backend {
namespace {

using Cases = std::span<const CaseRange>;

constexpr size_t longest_chain = 4;
constexpr size_t most_labels_by_byte = 255;

// So many unused entries at the start of a table cost less than the instruction that avoids them.
constexpr int64_t spare_address_entries = 2, spare_byte_entries = 4;

int64_t span_of(Cases cases)
{
    return cases.back().high - cases.front().low;
}

// The selector is a dword in a scratch register, which the dispatch may change once it knows where it is heading.
class Dispatcher {
public:
    Dispatcher(const Operand& selector, bool is_signed, CodeLabel* otherwise)
        : selector_(selector), is_signed_(is_signed), otherwise_(otherwise)
    {
    }

    void dispatch(Cases cases)
    {
        if (cases.size() > longest_chain && span_of(cases) < 5 * std::ssize(cases)) {
            std::vector<CodeLabel*> labels = distinct_labels(cases);
            size_t case_labels = labels.size() - 1;
            if (case_labels <= most_labels_by_byte && 2 * static_cast<int64_t>(case_labels) < span_of(cases))
                return two_level_table(cases, labels);
        }
        search(cases);
    }

private:
    void search(Cases cases)
    {
        if (cases.size() <= longest_chain)
            subtraction_chain(cases);
        else if (span_of(cases) > 4 * std::ssize(cases))
            bisect(cases);
        else
            jump_table(cases);
    }

    // The default first. Gives up when there are too many to number with a byte.
    std::vector<CodeLabel*> distinct_labels(Cases cases) const
    {
        std::vector<CodeLabel*> labels{otherwise_};
        for (const CaseRange& range : cases) {
            CodeLabel* label = code_label_of(*range.label);
            if (labels.size() <= most_labels_by_byte + 1 &&
                std::find(labels.begin(), labels.end(), label) == labels.end())
                labels.push_back(label);
        }
        return labels;
    }

    void subtraction_chain(Cases cases)
    {
        int64_t subtracted = 0;
        for (const CaseRange& range : cases) {
            auto step = static_cast<int32_t>(range.low - subtracted);
            bool is_single = range.low == range.high;
            if (step == 1)
                emit_add_immediate(selector_, -1);
            else if (step != 0)
                emit_alu(Alu::sub, selector_, step);
            else if (is_single)
                emit_test(selector_, selector_);

            if (!is_single)
                emit_alu(Alu::sub, selector_, static_cast<int32_t>(range.high - range.low + 1));
            emit_conditional_jump(is_single ? Condition::e : Condition::b, code_label_of(*range.label));
            subtracted = is_single ? range.low : range.high + 1;
        }
        emit_jump(otherwise_);
    }

    void bisect(Cases cases)
    {
        size_t middle = cases.size() / 2;
        const CaseRange& pivot = cases[middle];
        bool is_single = pivot.low == pivot.high;
        CodeLabel* upper = new_code_label();
        emit_alu(Alu::cmp, selector_, static_cast<int32_t>(pivot.low));
        emit_conditional_jump(comparison_condition(is_single ? Op::greater : Op::greater_equal, is_signed_), upper);
        if (is_single)
            emit_conditional_jump(Condition::e, code_label_of(*pivot.label));
        search(cases.first(middle));
        place_code_label(upper);
        search(cases.subspan(middle + is_single));
    }

    // Makes the selector an index, or leaves for the default. Returns the value that has the index 0.
    int64_t check_bounds(Cases cases, int64_t spare_entries)
    {
        int64_t first = cases.front().low;
        if (first > 0 && first <= spare_entries)
            first = 0;
        emit_add_immediate(selector_, static_cast<int32_t>(-first));
        emit_alu(Alu::cmp, selector_, static_cast<int32_t>(cases.back().high - first));
        emit_conditional_jump(Condition::a, otherwise_);
        return first;
    }

    template <class Action>
    void for_each_entry(Cases cases, int64_t first, Action action) const
    {
        int64_t value = first;
        for (const CaseRange& range : cases)
            for (; value <= range.high; ++value)
                action(value < range.low ? otherwise_ : code_label_of(*range.label));
    }

    Operand table_entry(CodeLabel* table, int32_t size) const
    {
        Operand entry = Operand::at(table, 0, size);
        entry.index = selector_.base;
        entry.scale = size == 4 ? 2 : 0;
        return entry;
    }

    template <class Contents>
    static void emit_table(CodeLabel* label, Contents contents)
    {
        place_code_label(label);
        size_t item = begin_data_item(ItemKind::jump_table);
        contents();
        end_data_item(item);
    }

    void jump_table(Cases cases)
    {
        int64_t first = check_bounds(cases, spare_address_entries);
        CodeLabel* addresses = new_code_label();
        emit_indirect(Indirect::jmp, table_entry(addresses, 4));
        emit_table(addresses, [&] { for_each_entry(cases, first, [](CodeLabel* label) { emit_label_dword(label); }); });
    }

    void two_level_table(Cases cases, const std::vector<CodeLabel*>& labels)
    {
        int64_t first = check_bounds(cases, spare_byte_entries);
        CodeLabel* numbers = new_code_label();
        CodeLabel* addresses = new_code_label();
        emit_extend(selector_.base, table_entry(numbers, 1), false);
        emit_indirect(Indirect::jmp, table_entry(addresses, 4));
        emit_table(numbers, [&] {
            for_each_entry(cases, first, [&](CodeLabel* label) {
                emit_code(std::find(labels.begin(), labels.end(), label) - labels.begin());
            });
        });
        emit_table(addresses, [&] {
            for (CodeLabel* label : labels)
                emit_label_dword(label);
        });
    }

    Operand selector_;
    bool is_signed_;
    CodeLabel* otherwise_;
};

void dispatch_int64(Cases cases, CodeLabel* otherwise)
{
    for (const CaseRange& range : cases) {
        Operand value = Operand::constant(range.low);
        CodeLabel* next = new_code_label();
        emit_alu(Alu::cmp, edx, value.high_half());
        emit_conditional_jump(Condition::ne, next);
        emit_alu(Alu::cmp, eax, value.low_half());
        emit_conditional_jump(Condition::e, code_label_of(*range.label));
        place_code_label(next);
    }
    emit_jump(otherwise);
}

} // namespace

void gen_switch_dispatch(const SwitchStatement& node)
{
    begin_statement_registers(*node.selector);
    const BackendType* type = node.selector->left->type;
    Operand selector = load_value(gen_node(node.selector->left), type);
    CodeLabel* otherwise = code_label_of(*node.default_label);
    if (type->is_int64())
        dispatch_int64(node.cases, otherwise);
    else
        Dispatcher(selector, type->is_signed, otherwise).dispatch(node.cases);
}

} // namespace qz::backend
