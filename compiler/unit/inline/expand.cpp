// Parsing a recorded body in the middle of something else: once to find its errors and whether it can be expanded, and
// again for each call that it replaces.
#include "compiler/core/base/header_roots.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/core/options/options.h"
#include "compiler/core/pragmas/pragma_state.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/parse/declaration_state.h"
#include "compiler/decl/parse/function_definitions.h"
#include "compiler/decl/symbols/references.h"
#include "compiler/decl/symbols/scopes.h"
#include "compiler/decl/symbols/symbol.h"
#include "compiler/decl/symbols/types.h"
#include "compiler/expr/eh/frame.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/sema/operators.h"
#include "compiler/expr/sema/use_marking.h"
#include "compiler/expr/stmt/statements.h"
#include "compiler/expr/tree/build.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/expr/tree/walk.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/body/pending_items.h"
#include "compiler/unit/body/special_members.h"
#include "compiler/unit/inline/bind_arguments.h"
#include "compiler/unit/inline/body_expression.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/lowering/lowering.h"
#include "compiler/unit/templates/template_state.h"

#include <algorithm>
#include <vector>

namespace qz {

InlineState inlining;
const StateRegion inlining_region{inlining};

namespace {

// Inline functions that each call the next twice would grow without bound.
constexpr int most_expansions_in_one_call = 1000;

// Expansions inside expansions multiply: in a chain of classes with virtual bases each constructor holds all those
// below it. Once this many nodes have been added to one function, its further calls stay calls.
constexpr size_t most_nodes_added_to_one_function = 20'000;

struct ExpansionState {
    int nested_expansions = 0; // since the outermost one began
    const SymbolRecord* growing_function = nullptr;
    size_t nodes_added = 0; // to the growing function
    std::vector<const SymbolRecord*> being_expanded;
    std::vector<SymbolRecord*> pending_bodies;

    void visit_roots(RootVisitor& visit)
    {
        visit.list(pending_bodies, [&](SymbolRecord*& function) { visit(function); });
    }
};

ExpansionState expansion;
const StateRegion expansion_region{expansion};

// Sets aside whatever is being parsed, and opens the function's body in its own surroundings.
class NestedBody {
public:
    NestedBody(SymbolRecord* function, InlineState mode) : inlining_(inlining, mode)
    {
        ++inlining.depth;
        scope_ = enter_member_scope(function);
        if (function->recorded_tokens)
            replay_token_buffer(function->recorded_tokens);
        open_function_scope();
        begin_function_body(function, function->type->parameters, BodyUse::parse_only);
    }

    // After end_function_body.
    void leave()
    {
        leave_member_scope(scope_);
        restore_scanner_state(scanner_);
    }

private:
    ScopedValue<InlineState> inlining_;
    ScopedValue<FunctionBodyState> body_{function_body, {}};
    ScopedValue<StatementState> statements_{statements, {}};
    ScopedValue<FunctionEhState> eh_{eh, {}};
    ScopedValue<DeclarationState> declaration_{declaration, {}};
    ScopedValue<TemplateState> templates_{template_state, {}};
    ScopedValue<bool> args_used_{pragma_options.args_used};
    ScopedValue<uint32_t> message_line_{lexer.message_line};
    OutsideClassBodies outside_classes_;
    ScannerState scanner_ = save_scanner_state();
    SavedMemberScope scope_;
};

struct BodyExpression {
    ExprNode* tree; // null if the body cannot be expanded
    std::vector<SymbolRecord*> parameters;
};

BodyExpression compile_as_expression(SymbolRecord* function, bool precompiling)
{
    NestedBody nested{function, {.depth = inlining.depth, .precompiling = precompiling, .as_expression = true}};
    if (function->type->exception_spec)
        refuse_inline_function("with exception specifications");

    BodyExpression body{nullptr, parameter_symbols()};
    body.tree =
        function->has(MemberFlag::compiler_generated) ? implicit_member_body_expression() : parse_body_as_expression();
    if (inlining.not_expandable)
        body.tree = nullptr;
    end_scope();
    end_function_body(BodyUse::parse_only);
    nested.leave();
    return body;
}

void compile_without_code(SymbolRecord* function)
{
    ScopedValue entries{codegen_entry_table};
    ScopedValue hook{lowering_hooks.lower_tree, pass_expr_through};
    fill_statement_entries(codegen_stub_list);
    NestedBody nested{function, {.depth = inlining.depth, .precompiling = true, .not_expandable = true}};
    compile_function_body();
    nested.leave();
}

void refuse(Message warning, MessageArgument reason)
{
    if (inlining.as_expression && !std::exchange(inlining.not_expandable, true) && CONFIG.inline_expansion)
        report_warning(warning, reason);
}

bool can_expand_now(const SymbolRecord* function)
{
    bool has_code = function->recorded_tokens || function->has(MemberFlag::compiler_generated);
    bool class_is_open = function->kind == SymbolKind::member && function->owner->size == 0;
    return has_code && expansion.nested_expansions < most_expansions_in_one_call &&
           expansion.nodes_added < most_nodes_added_to_one_function && !class_is_open && CONFIG.inline_expansion &&
           function->has(MemberFlag::inline_candidate) && !diagnostics.errors_reported &&
           std::ranges::count(expansion.being_expanded, function) == 0;
}

// Old-style C calls may pass anything, and a C function in the register convention takes its result pointer last.
bool arguments_match(const ExprNode* call, const SymbolRecord* function, size_t parameter_count)
{
    size_t count = 0;
    for (ExprNode* rest = call->right; rest; rest = remaining_arguments(rest))
        ++count;
    bool plain_result = function->type->convention != CallingConvention::fastcall || !call->type->is_class();
    return count == parameter_count &&
           (cplusplus_mode || (plain_result && (count == 0 || function->type->has_prototype())));
}

ExprNode* convert_to_call_type(ExprNode* body, const ExprNode* call, const SymbolRecord* function)
{
    TypeRecord* result = function->type->return_type();
    bool built_in_memory = !result->is_pointer_or_reference() && body->type->is_pointer();
    if (call->type->is_void() || built_in_memory)
        return has_side_effects(body) ? make_void_expr(discard_expr_value(body)) : make_void_constant();
    return body->type == call->type ? body : make_expr_node(O_CAST, call->type, body);
}

// Null when the function has to be called after all.
ExprNode* expand_call(const ExprNode* call, SymbolRecord* function)
{
    BodyExpression body{};
    {
        ScopedValue muted{diagnostics.warnings_muted, true};
        ScopedValue unrecorded{reference_state.recording_off, true};
        body = compile_as_expression(function, false);
    }
    if (!body.tree || diagnostics.errors_reported || !arguments_match(call, function, body.parameters.size()))
        return nullptr;

    ExprNode* tree = bind_arguments(body.tree, body.parameters, call->right, function->type);
    expansion.nodes_added += count_expr_nodes(tree, most_nodes_added_to_one_function);
    ScopedValue muted{diagnostics.warnings_muted, true};
    tree = fold_tree(convert_to_call_type(tree, call, function));
    expansion.being_expanded.push_back(function);
    mark_expr_uses(tree);
    expansion.being_expanded.pop_back();
    return fold_tree(tree);
}

} // namespace

void precompile_recorded_body(SymbolRecord* function)
{
    // A class that is defined in a body without code is defined again with the code.
    if (!function->recorded_tokens || function->has(MemberFlag::precompiled) || inlining.precompiling)
        return;
    function->member_flags.set(MemberFlag::precompiled);
    // The first parse notes the body's uses for the browser, once for all its compiles, whatever code the compiler
    // was generating when it needed the body.
    ScopedValue recorded{reference_state.recording_off, false};
    ScopedValue own_code{expr_state.generated_code_depth, 0};
    push_options();
    if (!function->has(MemberFlag::inline_candidate))
        compile_without_code(function);
    else if (!compile_as_expression(function, true).tree)
        function->member_flags.clear(MemberFlag::inline_candidate);
    pop_options();
}

void queue_pending_body(SymbolRecord* function)
{
    if (!inlining.precompiling)
        expansion.pending_bodies.push_back(function);
}

void drain_pending_bodies()
{
    while (!expansion.pending_bodies.empty() && !inlining.precompiling) {
        for (SymbolRecord* function : std::exchange(expansion.pending_bodies, {}))
            precompile_recorded_body(function);
    }
}

// A tree that is built inside another recorded body, or outside any function, is marked again where it ends up.
void expand_inline_call_node(ExprNode* call)
{
    if (inlining.depth > 0 || !function_body.function)
        return;
    SymbolRecord* function = call->left->symbol;
    if (expansion.growing_function != function_body.function) {
        expansion.growing_function = function_body.function;
        expansion.nodes_added = 0;
    }
    expansion.nested_expansions = expansion.being_expanded.empty() ? 0 : expansion.nested_expansions + 1;
    if (can_expand_now(function))
        precompile_recorded_body(function);

    if (ExprNode* expanded = can_expand_now(function) ? expand_call(call, function) : nullptr) {
        *call = *expanded;
        return;
    }
    call->flags.set(NodeFlag::not_expanded);
    function->flags.set(SymbolFlag::used);
    require_function_body(function);
}

void refuse_inline_expansion(MessageArgument reason)
{
    refuse(Message::functions_containing_not_inlined, reason);
}

void refuse_inline_function(MessageArgument reason)
{
    refuse(Message::functions_not_inlined, reason);
}

} // namespace qz
