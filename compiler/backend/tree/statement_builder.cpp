// Builds the statement tree of a function from the front end's calls. The front end may link a statement in beside any
// other without saying which list that is in, so the ends of a list are only found for certain when the function ends.
#include "compiler/backend/tree/statement_builder.h"

#include "compiler/backend/backend.h"
#include "compiler/backend/tree/function_record.h"
#include "compiler/backend/tree/leaves.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/tree/translator.h"
#include "compiler/backend/x86/code_item.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/unit/queries/symbol_queries.h"

#include <algorithm>
#include <charconv>

namespace qz::backend {
namespace {

struct BuilderState {
    StatementList* function_body = nullptr;
    std::vector<LoopStatement*> loop_stack;
    uint32_t label_counter = 0;
    RegisterMask asm_registers;             // named since the last assembler statement
    std::vector<SymbolRecord*> asm_symbols; // by the number in their references
};

BuilderState builder;
const StateRegion builder_region{builder};

StatementList& current_statement_list()
{
    // An initializer outside any function may come this way after an error.
    if (!builder.function_body)
        return *make_statement_list();
    return builder.loop_stack.empty() ? *builder.function_body : *builder.loop_stack.back()->body;
}

template <typename Record = Statement>
Record* new_statement(Op op, SourcePosition position = {})
{
    Record* statement = new_node<Record>(op);
    if (position.known())
        statement->position = position;
    return statement;
}

LabelRecord* label_of(Statement* label_statement)
{
    if (!label_statement || label_statement->op != Op::label_statement)
        internal_error();
    return label_statement->as<LabelStatement>().label;
}

LabelRecord* use_label(Statement* label_statement)
{
    LabelRecord* label = label_of(label_statement);
    ++label->use_count;
    return label;
}

Statement* new_label(LabelRecord* label)
{
    auto* statement = new_statement<LabelStatement>(Op::label_statement);
    statement->label = label;
    label->statement = statement;
    label->number = ++builder.label_counter;
    return statement;
}

Statement* note_placed(Statement* statement)
{
    if (statement->op == Op::label_statement)
        label_of(statement)->placed = true;
    return statement;
}

constexpr JumpSense opposite(JumpSense sense)
{
    return sense == JumpSense::if_true ? JumpSense::if_false : JumpSense::if_true;
}

constexpr Op dual(Op connective)
{
    return connective == Op::logical_and ? Op::logical_or : Op::logical_and;
}

// Pushes negations down to the leaves.
BackendNode* fold_jump_condition(SourcePosition position, JumpSense sense, BackendNode* value)
{
    check_stack_depth();
    if (value->op == Op::logical_not)
        return fold_jump_condition(position, opposite(sense), value->left);
    if (value->op == Op::logical_and || value->op == Op::logical_or) {
        if (sense == JumpSense::if_false)
            value->op = dual(value->op);
        value->left = fold_jump_condition(position, sense, value->left);
        value->right = fold_jump_condition(position, sense, value->right);
        return value;
    }
    Statement* leaf = make_statement_of(Op::condition_leaf, position, value);
    leaf->type = value->type;
    if (sense == JumpSense::if_false)
        negate_condition(leaf);
    return leaf;
}

Statement* begin_loop(Op op, SourcePosition position, BackendNode* condition)
{
    auto* loop = new_statement<LoopStatement>(op, position);
    loop->condition = condition;
    loop->body = make_statement_list();
    loop->increment = make_statement_list();
    builder.loop_stack.push_back(loop);
    return loop;
}

void end_loop(Statement* loop, Statement* continue_label)
{
    // After a syntax error the front end may have left inner loops open.
    auto open = std::find(builder.loop_stack.rbegin(), builder.loop_stack.rend(), loop);
    if (open == builder.loop_stack.rend())
        internal_error();
    builder.loop_stack.erase(open.base(), builder.loop_stack.end());
    append_statement(continue_label);
    builder.loop_stack.pop_back();
    append_statement(loop);
}

// A switch on a byte that was widened tests the byte; cases that no byte can reach are dropped.
std::span<CaseRange> make_case_ranges(Statement& selector, std::span<const SwitchCase> cases)
{
    const BackendType* declared = selector.type;
    if (selector.left->op == Op::convert && selector.left->left->type->kind == ValueKind::byte &&
        declared->fits_register())
        selector.left = selector.left->left;
    const BackendType* type = selector.type = selector.left->type;

    std::span<CaseRange> ranges = memory.temp.make_array<CaseRange>(cases.size());
    size_t count = 0;
    for (const SwitchCase& entry : cases) {
        int64_t value = wrap_to_type(entry.value, type);
        if (wrap_to_type(value, declared) == wrap_to_type(entry.value, declared))
            ranges[count++] = {value, value, use_label(entry.label)};
    }
    ranges = ranges.first(count);
    std::stable_sort(ranges.begin(), ranges.end(), [type](const CaseRange& first, const CaseRange& second) {
        return type->is_signed ? first.low < second.low
                               : static_cast<uint64_t>(first.low) < static_cast<uint64_t>(second.low);
    });
    return ranges;
}

void keep_named_variables_in_memory(std::string_view text)
{
    for (size_t mark; (mark = text.find(asm_symbol_mark)) != text.npos;) {
        text.remove_prefix(mark);
        SymbolRecord* symbol = decode_asm_symbol_reference(text);
        mark_address_taken(symbol->is_automatic() ? frame_leaf(symbol) : symbol_leaf_node(symbol));
    }
}

} // namespace

void StatementList::append(Statement* statement)
{
    while (last && last->next)
        last = last->next;
    statement->prev = last;
    statement->next = nullptr;
    (last ? last->next : first) = statement;
    last = statement;
}

void StatementList::insert_before(Statement* statement, Statement* existing)
{
    if (!existing)
        return append(statement);
    insert_statement_before(statement, existing);
    if (first == existing)
        first = statement;
}

void StatementList::remove(Statement* statement)
{
    (statement->prev ? statement->prev->next : first) = statement->next;
    (statement->next ? statement->next->prev : last) = statement->prev;
}

StatementList* StatementList::split_off(Statement* after, Statement* before)
{
    StatementList* part = make_statement_list();
    if (after->next == before)
        return part;
    while (last->next)
        last = last->next;
    part->first = after->next;
    part->last = before ? before->prev : last;
    part->first->prev = part->last->next = nullptr;
    after->next = before;
    (before ? before->prev : last) = after;
    return part;
}

StatementList* make_statement_list()
{
    return new_statement<StatementList>(Op::statement_list);
}

Statement* make_statement_of(Op op, SourcePosition position, BackendNode* expression)
{
    Statement* statement = new_statement(op, position);
    statement->left = expression;
    return statement;
}

IfStatement* make_if_statement(SourcePosition position, BackendNode* condition, JumpSense sense)
{
    auto* statement = new_statement<IfStatement>(Op::if_statement, position);
    statement->condition = fold_jump_condition(position, sense, condition);
    statement->then_part = make_statement_list();
    return statement;
}

void negate_condition(BackendNode* condition)
{
    check_stack_depth();
    for (; condition->op != Op::condition_leaf; condition = condition->left) {
        condition->op = dual(condition->op);
        negate_condition(condition->right);
    }
    BackendNode*& value = condition->left;
    value = value->op == Op::logical_not ? value->left : make_unary_node(Op::logical_not, &types::int32, value);
}

void begin_statements()
{
    builder.function_body = make_statement_list();
    builder.loop_stack.clear();
    builder.label_counter = 0;
}

StatementList& end_statements()
{
    builder.loop_stack.clear();
    StatementList& body = current_statement_list();
    builder.function_body = nullptr;
    return body;
}

Statement* open_block_scope(BlockKind kind, ScopeRecord* scope)
{
    auto* mark = new_statement<ScopeMark>(Op::scope_mark);
    mark->begins = true;
    mark->outermost = kind == BlockKind::outermost;
    mark->scope = scope;
    current_function.scope_marks.push_back(mark);
    return mark;
}

Statement* close_block_scope(Statement* opening)
{
    auto* mark = new_statement<ScopeMark>(Op::scope_mark);
    mark->partner = &opening->as<ScopeMark>();
    mark->partner->partner = mark;
    mark->outermost = mark->partner->outermost;
    mark->scope = mark->partner->scope;
    current_function.scope_marks.push_back(mark);
    return mark;
}

void append_statement(Statement* statement)
{
    if (statement)
        current_statement_list().append(note_placed(statement));
}

Statement* insert_statement_before(Statement* statement, Statement* existing)
{
    statement->prev = std::exchange(existing->prev, statement);
    statement->next = existing;
    if (statement->prev)
        statement->prev->next = statement;
    return note_placed(statement);
}

Statement* insert_statement_after(Statement* statement, Statement* existing)
{
    statement->next = std::exchange(existing->next, statement);
    statement->prev = existing;
    if (statement->next)
        statement->next->prev = statement;
    return note_placed(statement);
}

Statement* make_expression_statement(SourcePosition position, ExprNode* expression)
{
    BackendNode* tree = expression ? translate_expression(expression) : new_node(Op::nothing);
    return make_statement_of(Op::expression_statement, position, tree);
}

Statement* make_return(SourcePosition position, ExprNode* value)
{
    Statement* statement = new_statement(Op::return_statement, position);
    if (value) {
        statement->left = translate_expression(value);
        statement->type = statement->left->type;
    }
    return statement;
}

Statement* make_asm_statement(SourcePosition position, std::string_view text, bool is_short)
{
    auto* statement = new_statement<AsmStatement>(Op::asm_statement, position);
    statement->text = memory.temp.copy_text(text);
    statement->is_short = is_short;
    statement->need = RegisterNeed::destroying(std::exchange(builder.asm_registers, {}));
    keep_named_variables_in_memory(text);
    current_function.has_inline_assembler = true;
    return statement;
}

Statement* make_label()
{
    return new_label(new_node<LabelRecord>(Op::code_label));
}

Statement* make_persistent_label(SymbolRecord* code_label)
{
    LabelRecord* label = persistent_label_of(code_label);
    current_function.persistent_labels.push_back(label);
    current_function.frame_flags.set(FrameFlag::frame_pointer | FrameFlag::persistent_labels);
    return new_label(label);
}

Statement* make_goto(SourcePosition position, Statement* label)
{
    auto* statement = new_statement<LabelStatement>(Op::goto_statement, position);
    statement->label = use_label(label);
    return statement;
}

Statement* make_conditional_goto(SourcePosition position, Statement* label, ExprNode* condition, JumpSense sense)
{
    IfStatement* statement = make_if_statement(position, translate_condition(condition), sense);
    statement->then_part->append(make_goto({}, label));
    return statement;
}

Statement* make_subroutine_return(SourcePosition position)
{
    return new_statement(Op::subroutine_return, position);
}

Statement* make_subroutine_return_value(SourcePosition position, ExprNode* value)
{
    return make_statement_of(Op::subroutine_return, position, translate_as_type(&types::int32, value));
}

Statement* begin_while_loop(SourcePosition position, ExprNode* condition)
{
    BackendNode* test = fold_jump_condition(position, JumpSense::if_true, translate_condition(condition));
    return begin_loop(Op::while_loop, position, test);
}

void end_while_loop(Statement* loop, Statement* continue_label)
{
    end_loop(loop, continue_label);
}

Statement* begin_for_loop(SourcePosition position, Statement* condition)
{
    BackendNode* value = condition ? make_condition_value(condition->left) : make_constant_node(1);
    SourcePosition test_position = condition && condition->position.known() ? condition->position : position;
    return begin_loop(Op::for_loop, position, fold_jump_condition(test_position, JumpSense::if_true, value));
}

void end_for_loop(Statement* loop, Statement* increment, Statement* continue_label)
{
    if (increment)
        loop->as<LoopStatement>().increment->append(increment);
    end_loop(loop, continue_label);
}

Statement* make_switch(SourcePosition position, ExprNode* selector)
{
    auto* statement = new_statement<SwitchStatement>(Op::switch_statement, position);
    statement->selector = make_statement_of(Op::condition_leaf, position, translate_expression(selector));
    statement->selector->type = statement->selector->left->type;
    return statement;
}

void end_switch(Statement* switch_statement, std::span<const SwitchCase> cases, Statement* default_label)
{
    if (diagnostics.errors_reported)
        return;
    auto& statement = switch_statement->as<SwitchStatement>();
    statement.body = current_statement_list().split_off(&statement, nullptr);
    statement.default_label = use_label(default_label);
    statement.cases = make_case_ranges(*statement.selector, cases);
}

void declare_local(SymbolRecord* symbol)
{
    if (!builder.function_body || !symbol->is_automatic())
        return;
    Leaf* leaf = frame_leaf(symbol);
    leaf->type = backend_type_of(symbol->type);
    leaf->traits.set(LeafFlag::declared);
    if (symbol->kind == SymbolKind::parameter)
        leaf->op = Op::parameter;
    if (is_this_symbol(symbol))
        current_function.this_leaf = leaf;
}

// A reference is the mark, the symbol's number in decimal, and the mark again.
SymbolRecord* decode_asm_symbol_reference(std::string_view& text)
{
    size_t number = 0;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), number);
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    if (error != std::errc{} || number >= builder.asm_symbols.size() || !text.starts_with(asm_symbol_mark))
        internal_error();
    text.remove_prefix(1);
    return builder.asm_symbols[number];
}

} // namespace qz::backend

namespace qz {

using namespace backend;

std::string encode_asm_symbol_reference(SymbolRecord* symbol)
{
    builder.asm_symbols.push_back(symbol->storage());
    return asm_symbol_mark + std::to_string(builder.asm_symbols.size() - 1) + asm_symbol_mark;
}

void note_asm_register_use(uint32_t register_bits)
{
    using enum Register;
    constexpr Register by_bit[] = {eax, eax, edx, edx, ebx, ebx, ecx, ecx, esi, edi};
    for (size_t bit = 0; bit < std::size(by_bit); ++bit)
        if (register_bits >> bit & 1)
            builder.asm_registers |= by_bit[bit];
}

void make_asm_jump_node(AsmJumpKind kind, CodeStatement goto_statement)
{
    constexpr auto code = [](Condition condition) { return static_cast<JumpCode>(condition); };
    using enum Condition;
    constexpr JumpCode by_kind[] = {
        JumpCode::always, JumpCode::always, code(l),         code(g),        code(b),  code(a),  code(le),
        code(ge),         code(be),         code(ae),        code(e),        code(ne), code(b),  code(ae),
        code(o),          code(no),         code(s),         code(ns),       code(p),  code(np), JumpCode::loope,
        JumpCode::loopne, JumpCode::jcxz,   JumpCode::jecxz, JumpCode::loop,
    };

    if (goto_statement->op != Op::goto_statement) // the placeholder of the empty handlers
        return;
    auto& jump = goto_statement->as<LabelStatement>();
    current_function.has_inline_assembler = true;
    if (kind == AsmJumpKind::none) {
        --jump.label->use_count;
        jump.op = Op::nothing;
        return;
    }
    jump.op = Op::asm_jump;
    jump.jump_code = by_kind[static_cast<size_t>(kind)];
}

} // namespace qz
