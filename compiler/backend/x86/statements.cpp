// Statements and the jumps between them. No value is in a scratch register from one statement to the next, and the
// stack pointer is where the prologue left it, so control can go from any statement to any other.
#include "compiler/backend/x86/statements.h"

#include "compiler/backend/registers/register_need.h"
#include "compiler/backend/tree/node_builder.h"
#include "compiler/backend/x86/expressions.h"
#include "compiler/core/base/compilation.h"

namespace qz::backend {
namespace {

// The assembler decides how long its statements are. The jumps around them are chosen as if they were this long.
constexpr uint32_t short_asm_reservation = 16, long_asm_reservation = 128;

void gen_expression_statement(const Statement& node)
{
    begin_statement_registers(node);
    const Leaf* target = root_store_target(node);
    if (target && target->home_register != Register::none)
        gen_root_store(*node.left, *target);
    else
        gen_side_effects(node.left);
}

// No variable lives on after a return, so the result may overwrite whatever is in its registers.
void gen_result(const Statement& node)
{
    begin_statement_registers(node);
    if (!node.left)
        return;
    const BackendType* type = node.left->type;
    if (type->is_void())
        return gen_side_effects(node.left);

    Operand value = gen_node(node.left, Register::eax);
    if (type->is_block() && type->size > 4)
        value = address_of_operand(value, type, Register::eax);
    else if (!type->fits_register())
        value = load_value(value, type, Register::eax);
    if (!value.is_pair() && !value.is_on_x87() && value.size > 0)
        emit_move(eax.resized(value.size), value);
}

// Such a condition is generated a second time in front of the loop, which is shorter than it looks: it saves a jump.
bool is_simple_comparison(const BackendNode& condition)
{
    if (condition.op != Op::condition_leaf)
        return false;
    const BackendNode& test = *condition.left;
    auto is_simple = [](const BackendNode* operand) { return operand->is_variable() || operand->is_constant(); };
    return test.is_constant() ||
           (is_between(test.op, Op::equal, Op::greater_equal) && is_simple(test.left) && is_simple(test.right));
}

void gen_label(const LabelStatement& node)
{
    // The run-time library arrives with the registers of some other function.
    if (node.label->persistent)
        scratch.touched |= general_registers;
    place_code_label(code_label_of(*node.label));
}

void gen_jump(const LabelStatement& node)
{
    note_statement_line(node);
    CodeLabel* label = code_label_of(*node.label);
    if (node.op == Op::goto_statement || node.jump_code == JumpCode::always)
        emit_jump(label);
    else if (node.jump_code >= JumpCode::loopne)
        emit_loop_jump(node.jump_code, label);
    else
        emit_conditional_jump(Condition(node.jump_code), label);
}

void gen_asm(const AsmStatement& node)
{
    note_statement_line(node);
    size_t item = begin_data_item(ItemKind::inline_asm, node.text);
    std::vector<uint8_t>& bytes = function_code().bytes;
    bytes.resize(bytes.size() + (node.is_short ? short_asm_reservation : long_asm_reservation), opcode::nop);
    end_data_item(item);
}

void gen_scope_mark(ScopeMark& mark)
{
    mark.code_label = new_code_label();
    mark.code_label->described = true;
    place_code_label(mark.code_label);
}

class StatementGenerator {
public:
    explicit StatementGenerator(CodeLabel* exit) : exit_(exit) {}

    void list(const StatementList& statements)
    {
        check_stack_depth();
        for (Statement& member : statements) {
            statement(member);
            if (encoder.esp_adjustment != 0)
                internal_error();
        }
    }

private:
    void statement(Statement& node)
    {
        switch (node.op) {
        case Op::expression_statement: return gen_expression_statement(node);
        case Op::statement_list: return list(node.as<StatementList>());
        case Op::if_statement: return if_statement(node.as<IfStatement>());
        case Op::while_loop:
        case Op::for_loop: return loop(node.as<LoopStatement>());
        case Op::switch_statement:
            gen_switch_dispatch(node.as<SwitchStatement>());
            return list(*node.as<SwitchStatement>().body);
        case Op::label_statement: return gen_label(node.as<LabelStatement>());
        case Op::goto_statement:
        case Op::asm_jump: return gen_jump(node.as<LabelStatement>());
        case Op::return_statement: gen_result(node); return emit_jump(exit_);
        case Op::subroutine_return:
            gen_result(node);
            scratch.touched |= general_registers;
            return emit_code(opcode::ret);
        case Op::asm_statement: return gen_asm(node.as<AsmStatement>());
        case Op::scope_mark: return gen_scope_mark(node.as<ScopeMark>());
        case Op::nothing: return;
        default: internal_error();
        }
    }

    void if_statement(const IfStatement& node)
    {
        CodeLabel* skip = new_code_label();
        jump_if_false(skip, node.condition);
        list(*node.then_part);
        if (node.else_part) {
            CodeLabel* otherwise = std::exchange(skip, new_code_label());
            emit_jump(skip);
            place_code_label(otherwise);
            list(*node.else_part);
        }
        place_code_label(skip);
    }

    // The condition stands at the bottom, so that a round takes one jump.
    void loop(const LoopStatement& node)
    {
        CodeLabel* top = new_code_label();
        CodeLabel* bottom = new_code_label();
        CodeLabel* exit = new_code_label();
        if (!is_simple_comparison(*node.condition))
            emit_jump(bottom);
        else if (!node.holds_at_entry)
            jump_if_false(exit, node.condition);

        place_code_label(top);
        list(*node.body);
        list(*node.increment);
        place_code_label(bottom);
        jump_if_true(top, node.condition);
        place_code_label(exit);
    }

    CodeLabel* exit_;
};

} // namespace

void gen_function_body(const StatementList& body, CodeLabel* exit)
{
    StatementGenerator(exit).list(body);
}

} // namespace qz::backend
