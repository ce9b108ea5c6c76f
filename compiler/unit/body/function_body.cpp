// Opening and closing the body of a function.
#include "compiler/unit/body/function_body.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/names.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"
#include "compiler/core/target/output_segments.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/parse/parameters.h"
#include "compiler/decl/parse/profiling.h"
#include "compiler/decl/symbols/lookup.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/eh/exceptions.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/tree/build.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>

namespace qz {

FunctionBodyState function_body;
const StateRegion function_body_region{function_body};

namespace {

// A friend that is defined in a class sees that class's names too.
void enter_class_of(const SymbolRecord* function)
{
    ScopeRecord* scope = function->owner ? function->owner->class_scope() : function->inner_scope;
    symbol_table.member_context_scope = scope;
    symbol_table.current_class = scope ? scope->owner_class : nullptr;
}

void open_function_in_back_end(SymbolRecord* function)
{
    function_body.saved_code_segment = current_segments.active_code;
    current_segments.active_code = function->segment > 0 ? function->segment : current_segments.code;
    if (function_body.start_position.known())
        set_current_source_file(function_body.start_position.file);

    codegen_entry_table.backend_begin_function(
        {function, current_segments.active_code, function_body.start_position, function_body.source_echo_handle});
    function_body.outer_block = codegen_entry_table.open_block_scope(BlockKind::outermost, function_body.body_scope);
    codegen_entry_table.append_statement(function_body.outer_block);
}

// The start-up code prepares the arguments and the environment only for a `main` that takes them.
void check_main_function(const SymbolRecord* function, int parameter_count)
{
    if (!is_main_name(function->name) || function->is_class_member() || function->namespace_scope)
        return;
    if (CONFIG.is_ansi() && function->type->return_type()->kind != TypeKind::int_type)
        report_error(Message::main_must_return_int);
    if (parameter_count >= 1)
        reference_runtime_variable(CONFIG.underscores ? "_setargv__" : "__setargv__");
    if (parameter_count >= 3)
        reference_runtime_variable(CONFIG.underscores ? "_setenvp__" : "__setenvp__");
}

} // namespace

void begin_function_body(SymbolRecord* function, ParameterNode* parameters, BodyUse use)
{
    function_body = {.function = function,
                     .return_type = function->type->return_type(),
                     .body_scope = symbol_table.current_scope,
                     .start_position = function_body.start_position,
                     .source_echo_handle = function_body.source_echo_handle};
    enter_class_of(function);
    if (use == BodyUse::generate)
        open_function_in_back_end(function);

    check_main_function(function, declare_function_parameters(parameters));
    if (function->owner)
        function_body.this_symbol = find_parameter(this_name());
}

void end_function_body(BodyUse use)
{
    if (use == BodyUse::generate && function_body.outer_block) {
        codegen_entry_table.append_statement(codegen_entry_table.close_block_scope(function_body.outer_block));
        bool from_source = function_body.start_position.known();
        codegen_entry_table.backend_end_function(from_source ? current_token.position : SourcePosition{});
        current_segments.active_code = function_body.saved_code_segment;
    }
    function_body = {};
    pragma_options.args_used = false;
    symbol_table.current_class = nullptr;
    symbol_table.member_context_scope = nullptr;
    symbol_table.current_scope = symbol_table.file_scope;
    template_state.explicit_arguments = {};
}

ExprNode* make_this_expression()
{
    return make_symbol_leaf(function_body.this_symbol, O_PARAM);
}

SymbolRecord* find_parameter(NameRecord* name)
{
    return lookup_in_scope_without_using(function_body.body_scope, name);
}

std::vector<SymbolRecord*> parameter_symbols()
{
    std::vector<SymbolRecord*> parameters;
    for (SymbolRecord* symbol = function_body.body_scope->symbols; symbol; symbol = symbol->chain) {
        if (symbol->kind == SymbolKind::parameter)
            parameters.push_back(symbol);
    }
    std::ranges::sort(parameters, {}, &SymbolRecord::value);
    return parameters;
}

void begin_generated_function(SymbolRecord* function)
{
    function_body = {};
    function->flags.set(SymbolFlag::defined);
    open_function_scope();
    begin_function_body(function, function->type->parameters);
    for (SymbolRecord* parameter : parameter_symbols())
        parameter->flags.set(SymbolFlag::used);
    begin_function_eh();
    gen_profiling_call(function);
}

void end_generated_function(ExprNode* value)
{
    if (value && !value->type->is_void()) {
        value = fold_tree(value);
        mark_expr_uses(value);
        emit_return(lowering_hooks.lower_tree(value));
        finish_function_eh(BodyEnd::unreachable);
    } else {
        emit_generated_statement(value);
        finish_function_eh(BodyEnd::reachable);
    }
    end_scope();
    end_function_body();
    recycle_function_scopes();
    reset_temp_pool();
    reset_expr_node_pools();
}

} // namespace qz
