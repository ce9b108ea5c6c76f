// The state of the function being compiled. Every body, parsed, recorded or made by the compiler, is compiled between
// begin_function_body and end_function_body, the only place that opens and closes a function towards the back end.
#pragma once

#include "compiler/expr/stmt/emit.h"
#include "compiler/unit/body/object_guard.h"

#include <cstdint>
#include <vector>

namespace qz {

struct CleanupNode;

enum class ReturnKind : uint8_t { none, plain, with_value };

struct FunctionBodyState {
    SymbolRecord* function = nullptr;
    TypeRecord* return_type = nullptr; // void in a constructor
    ScopeRecord* body_scope = nullptr; // holds the parameters
    SymbolRecord* this_symbol = nullptr;
    SymbolRecord* result_pointer_param = nullptr; // set by declare_function_parameters
    SymbolRecord* eh_frame = nullptr;             // the exception frame variable, once it is needed
    CleanupNode* cleanup_list = nullptr;          // the automatic objects and temporaries still to be destroyed

    // Set by the caller of begin_function_body; empty for a body that the compiler makes.
    SourcePosition start_position;
    int32_t source_echo_handle = 0;

    StatementHandle outer_block = nullptr;
    int32_t saved_code_segment = 0;
    LabelHandle epilogue_label = nullptr; // where a `return` goes in a constructor or destructor
    LabelHandle exit_label = nullptr;     // where a destructor goes that has nothing to destroy
    ObjectGuard object_guard = {};
    ReturnKind return_kind_seen = ReturnKind::none;
    bool is_constructor = false;
    bool is_destructor = false;
};

extern FunctionBodyState function_body;

enum class BodyUse : bool { parse_only, generate };

// The body's block scope is open. Declares the parameters in it.
void begin_function_body(SymbolRecord* function, ParameterNode* parameters, BodyUse use = BodyUse::generate);

// Clears the state and makes the file scope current.
void end_function_body(BodyUse use = BodyUse::generate);

// The frames around the compound statement of a constructor or destructor. The first compiles the initializer list
// and stops at `{`. The closing ones take the place of finish_function_eh, and a constructor returns `this`.
void begin_constructor_body();
void end_constructor_body();
void begin_destructor_body();
void end_destructor_body();

// Returns a finished tree, or nothing, from the function; the exception frame is unlinked on the way.
void emit_return(ExprNode* value, SourcePosition position = {});

ExprNode* make_this_expression();

// The parameter of that name, or null; and all of them in the order of a call's arguments.
SymbolRecord* find_parameter(NameRecord* name);
std::vector<SymbolRecord*> parameter_symbols();

// Bracket the body of a function that the compiler makes, at file level. The second returns an unfinished value, or
// nothing, and releases the function's memory.
void begin_generated_function(SymbolRecord* function);
void end_generated_function(ExprNode* value = nullptr);

} // namespace qz
