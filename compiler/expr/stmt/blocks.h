// What the parsers of the single statements share: block scopes, sub-statements and conditions.
#pragma once

#include "compiler/core/lex/token.h"
#include "compiler/expr/eh/frame.h"
#include "compiler/expr/stmt/labels.h"

namespace qz {

// A stretch of statements whose declarations end with it. Its scope is only opened by the first of them.
class Block {
public:
    Block();

    // Destroys the block's objects, if its end can be reached, and closes its scope.
    void close();

private:
    BlockEntry entry_;
    LiveObjects live_;
    StatementHandle outer_handle_;
    bool outer_scope_opened_;
};

void ensure_block_scope();

// Stops on the `;`.
void parse_declaration_statement();

// Whether the current token begins a declaration. It may fold a qualified name.
bool at_declaration();

// Parses the statement after the current token. In C++ it is a block of its own.
void parse_substatement();

// Steps to the next token, which must be the `(` of the named statement; the second checks the current one.
bool expect_opening_parenthesis(const char* statement);
bool expect_closing_parenthesis(const char* statement);
bool expect_semicolon(const char* statement);

// The value of the expression or, in C++, of the declared variable at the current token. The caller has a Block open
// for that variable. Null after an error that has been resynchronized.
struct ConditionValue {
    ExprNode* tree = nullptr;
    ExprNode* initializer = nullptr;    // of the declared variable
    CleanupNode* temporaries = nullptr; // the mark above which the expression's temporaries lie
    bool declares = false;
};

enum class ConditionForm : bool { expression, expression_or_declaration };

ConditionValue parse_condition_value(ConditionForm form);

// The value as a test whose temporaries die before it is acted on, folded and marked but not lowered.
ExprNode* make_statement_condition(const ConditionValue& value);

// The same for a value that the caller has converted.
ExprNode* finish_condition(const ConditionValue& value, ExprNode* converted);

enum class Truth : uint8_t { never, unknown, always };

Truth constant_condition_value(const ExprNode* condition);

// Parses an expression whose value is not used, and emits it with the destruction of its temporaries.
void parse_and_emit_expression(SourcePosition start);

void parse_if_statement();
void parse_while_statement();
void parse_do_statement();
void parse_for_statement();
void parse_switch_statement();
void parse_break_statement();
void parse_continue_statement();
void parse_return_statement();

// Both stop on the colon. False when the statement has ended in an error.
bool parse_case_label();
bool parse_default_label();

} // namespace qz
