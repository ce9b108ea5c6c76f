// The one table through which the front end builds the statements of a function. It is filled either with the back
// end's handlers or with empty ones, so the parsers run unchanged when no code is wanted.
//
// Statements and labels are handles that the front end only passes back; they are never null. A `make_` slot builds a
// statement without placing it. Expressions must be lowered and folded, and are not needed once the slot returns.
#pragma once

#include "compiler/backend/object/segment_id.h"
#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace qz {

namespace backend {
struct Statement;
}

using CodeStatement = backend::Statement*;

enum class BlockKind : uint8_t { outermost, nested };
enum class JumpSense : uint8_t { if_false, if_true };
enum class InitializerTarget : uint8_t { current_segment, string_pool };

struct SwitchCase {
    int64_t value;
    CodeStatement label;
};

struct FunctionStart {
    SymbolRecord* symbol = nullptr;
    SegmentId segment = no_segment_id;
    SourcePosition position;
    int32_t source_echo = 0; // for begin_source_echo
};

struct CodegenEntryTable {
    // Functions. They do not nest.
    void (*backend_begin_function)(const FunctionStart& start);
    void (*backend_end_function)(SourcePosition end);

    // The two marks that bracket a block, for the debug information. Both have to be appended.
    CodeStatement (*open_block_scope)(BlockKind kind, ScopeRecord* scope);
    CodeStatement (*close_block_scope)(CodeStatement opening);

    // Placing statements and labels. Appending null does nothing; the others return `statement`.
    void (*append_statement)(CodeStatement statement);
    CodeStatement (*insert_statement_before)(CodeStatement statement, CodeStatement existing);
    CodeStatement (*insert_statement_after)(CodeStatement statement, CodeStatement existing);

    CodeStatement (*make_expression_statement)(SourcePosition position, ExprNode* expression);
    CodeStatement (*make_return)(SourcePosition position, ExprNode* value_or_null);
    // `is_short` promises that the statement assembles to no more than 16 bytes.
    CodeStatement (*make_asm_statement)(SourcePosition position, std::string_view text, bool is_short);

    CodeStatement (*make_label)();
    // A label whose address goes into a table: the code-label symbol stands for it in expressions, even after the end
    // of the function.
    CodeStatement (*make_persistent_label)(SymbolRecord* code_label);
    void (*release_label)(CodeStatement label);
    CodeStatement (*make_goto)(SourcePosition position, CodeStatement label);
    CodeStatement (*make_conditional_goto)(SourcePosition position, CodeStatement label, ExprNode* condition,
                                           JumpSense sense);

    // The return from a filter or a `__finally` block, which the run-time library calls like a subroutine.
    CodeStatement (*make_subroutine_return)(SourcePosition position);
    CodeStatement (*make_subroutine_return_value)(SourcePosition position, ExprNode* value);

    // What is appended between the beginning and the end is the body. The end places the loop and its continue label;
    // the label for `break` is the caller's to append. A for loop takes expression statements, either of which may be
    // null.
    CodeStatement (*begin_while_loop)(SourcePosition position, ExprNode* condition);
    void (*end_while_loop)(CodeStatement loop, CodeStatement continue_label);
    CodeStatement (*begin_for_loop)(SourcePosition position, CodeStatement condition);
    void (*end_for_loop)(CodeStatement loop, CodeStatement increment, CodeStatement continue_label);

    // The switch is appended, then its body with the case labels and the default label. The cases may be in any order.
    CodeStatement (*make_switch)(SourcePosition position, ExprNode* selector);
    void (*end_switch)(CodeStatement switch_statement, std::span<const SwitchCase> cases, CodeStatement default_label);

    // Gives a parameter or an automatic variable its leaf, which is stored in the symbol. Parameters are passed in the
    // order in which they are declared here. Declaring a variable again brings its size up to date.
    void (*declare_local)(SymbolRecord* symbol);

    // Static data. The value is a constant or an address, and is as wide as its type; for the pool it is one byte.
    void (*emit_initializer_value)(ExprNode* value, InitializerTarget target);
    void (*define_symbol_label)(SymbolRecord* symbol);
};

// The empty filling until the compile driver chooses one.
extern CodegenEntryTable codegen_entry_table;

extern const CodegenEntryTable codegen_entry_list;
extern const CodegenEntryTable codegen_stub_list;

// Takes the slots that build functions from `source` and leaves the last three, which declare and emit, as they are.
// A body that is compiled only for inline expansion runs with the empty ones.
void fill_statement_entries(const CodegenEntryTable& source);

} // namespace qz
