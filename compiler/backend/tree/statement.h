// The statements of a function. Loops, switches and `if` hold lists of statements; the rest of the control flow is
// labels and gotos. An expression is never a statement by itself: an expression statement always stands over it.
//
// A condition is a tree of `logical_and` and `logical_or` nodes over condition leaves. Each leaf is a `Statement`, so
// that it has a source position and live sets of its own. What it tests is a comparison, a constant, a value that fits
// a register, or the `logical_not` of one of these.
#pragma once

#include "compiler/backend/tree/node.h"
#include "compiler/core/base/source_position.h"

#include <span>

namespace qz::backend {

struct CodeLabel;

// Used as it is for expression statements, condition leaves, returns and subroutine returns: `left` is the expression,
// null in a return without a value. A return has the type of its value.
struct Statement : BackendNode {
    Statement* prev = nullptr;
    Statement* next = nullptr;
    SourcePosition position;
    StatementSets sets;
};

struct StatementList : Statement {
    Statement* first = nullptr;
    Statement* last = nullptr;

    struct Iterator {
        Statement* statement;
        Statement& operator*() const { return *statement; }
        void operator++() { statement = statement->next; }
        bool operator==(const Iterator&) const = default;
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {nullptr}; }
    bool empty() const { return first == nullptr; }

    void append(Statement* statement);
    void insert_before(Statement* statement, Statement* existing); // null is the end
    void remove(Statement* statement); // its own links stay, so that a walk can go on from it

    // Moves the statements between `after` and `before` into a new list. A null `before` is the end.
    StatementList* split_off(Statement* after, Statement* before);
};

// A place in the code. A persistent label is one whose address is kept in data, such as the entry of an exception
// handler: control can arrive there from anywhere in the function, and the record lasts for the compile.
struct LabelRecord : BackendNode {
    bool persistent = false;
    bool placed = false;
    bool visiting = false;     // on the chain of gotos that is being followed
    uint32_t use_count = 0;    // gotos, cases and defaults; a persistent label has one more
    uint32_t number = 0;       // from 1 in its function
    uint32_t uses_in_loop = 0; // belongs to the optimizer
    CandidateSet live = 0;
    bool liveness_consulted = false; // a jump has asked for `live`, so adding to it calls for another round
    Statement* statement = nullptr;
    LabelRecord* same_place = nullptr; // the last of the labels that directly follow this one
    CodeLabel* code_label = nullptr;
    uint32_t listing_number = 0; // n of its name "@n" in assembler text, 0 until it is first printed
    Leaf* function = nullptr;    // once a persistent label's function is generated; `offset` then counts from its start
};

// The code of an inline assembler jump: an x86 condition code below 16, or one of these.
enum class JumpCode : uint8_t { always = 16, loopne = 0xE0, loope, loop, jecxz, jcxz };

// A label, a goto, or an inline assembler jump to a label of the program.
struct LabelStatement : Statement {
    LabelRecord* label = nullptr;
    JumpCode jump_code = JumpCode::always;
};

struct IfStatement : Statement {
    BackendNode* condition = nullptr;
    StatementList* then_part = nullptr;
    StatementList* else_part = nullptr; // may be null
};

// A `while` or `for` loop. Only its condition leaves it by itself: `break` and `continue` are gotos.
struct LoopStatement : Statement {
    BackendNode* condition = nullptr;
    StatementList* body = nullptr;
    StatementList* increment = nullptr; // empty in a while loop
    bool holds_at_entry = false;        // the condition has no effects and is known to be true the first time
};

// The values low to high of a switch, extended by the sign of the selector's type.
struct CaseRange {
    int64_t low;
    int64_t high;
    LabelRecord* label;
};

// Every target is a label inside the body, so cases fall through; there is always a default.
struct SwitchStatement : Statement {
    Statement* selector = nullptr; // a condition leaf
    StatementList* body = nullptr;
    std::span<CaseRange> cases; // ascending, as signed or unsigned values by the selector's type
    LabelRecord* default_label = nullptr;
};

// `need` holds the registers that the text names.
struct AsmStatement : Statement {
    std::string_view text;
    bool is_short = false; // the code reserves 16 bytes for it, not 128
};

// Where a block with declarations begins or ends, for the debug information.
struct ScopeMark : Statement {
    bool begins = false;
    bool outermost = false;
    ScopeRecord* scope = nullptr;
    ScopeMark* partner = nullptr;
    CodeLabel* code_label = nullptr; // placed by the code generator
};

inline bool is_loop(const Statement& statement)
{
    return statement.op == Op::while_loop || statement.op == Op::for_loop;
}

// The expression, condition or selector that the statement itself evaluates; null when there is none.
inline BackendNode* expression_of(Statement& statement)
{
    if (is_loop(statement))
        return statement.as<LoopStatement>().condition;
    if (statement.op == Op::switch_statement)
        return statement.as<SwitchStatement>().selector;
    return statement.op == Op::if_statement ? statement.as<IfStatement>().condition : statement.left;
}

// Calls `visit` with each list that is directly inside the statement, in the order of the code.
template <typename Visit>
void for_each_nested_list(Statement& statement, Visit&& visit)
{
    if (statement.op == Op::if_statement) {
        visit(*statement.as<IfStatement>().then_part);
        if (StatementList* else_part = statement.as<IfStatement>().else_part)
            visit(*else_part);
    } else if (is_loop(statement)) {
        visit(*statement.as<LoopStatement>().body);
        visit(*statement.as<LoopStatement>().increment);
    } else if (statement.op == Op::switch_statement) {
        visit(*statement.as<SwitchStatement>().body);
    }
}

} // namespace qz::backend
