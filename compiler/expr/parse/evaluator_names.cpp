// The syntax that only the debugger's evaluator has: names qualified by a module or redirected by `__scope`, and
// string arguments that must be copied into the program under test.
#include "compiler/core/base/evaluator.h"
#include "compiler/expr/cxx/member_selection.h"
#include "compiler/expr/parse/grammar.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/sema/lvalues.h"
#include "compiler/expr/tree/build.h"

namespace qz {
namespace {

constexpr size_t longest_module_text = 300;

ExprNode* consume_name(SymbolRecord* symbol)
{
    next_token();
    return dereference_if_reference(make_symbol_reference(symbol));
}

} // namespace

ExprNode* parse_overridden_name()
{
    if (at(TokenCode::identifier) && current_token.name->view() == "__scope") {
        evaluator->parse_eval_scope_override();
        // The expression that the override applies to follows in parentheses.
        if (accept(TokenCode::left_paren)) {
            ExprNode* expression = parse_expression();
            return accept(TokenCode::right_paren) ? expression : syntax_error();
        }
    }
    if (!at(TokenCode::identifier) || (evaluator->unit_override.empty() && !evaluator->function_override))
        return nullptr;

    NameRecord* name = current_token.name;
    SymbolRecord* symbol = evaluator->function_override
                               ? evaluator->eval_lookup_function_local(name, evaluator->function_override)
                               : evaluator->eval_lookup_in_named_module(name, evaluator->unit_override);
    return symbol ? consume_name(symbol) : error_expr(Message::undefined_symbol, name->view());
}

// #module#name, where the module is a source file or a loaded module and may have dots in its name.
ExprNode* parse_module_qualified_name()
{
    std::string module;
    while (next_token() == TokenCode::identifier) {
        module += current_token.name->view();
        if (next_token() != TokenCode::dot)
            break;
        module += '.';
    }
    if (module.empty() || module.size() > longest_module_text || !accept(TokenCode::hash) || !at(TokenCode::identifier))
        return syntax_error();

    SymbolRecord* symbol = nullptr;
    if (evaluator->eval_is_module_name(module))
        symbol = evaluator->eval_lookup_in_named_module(current_token.name, module);
    else if (int slot = evaluator->find_debug_module(module); slot >= 0)
        symbol = evaluator->eval_lookup_name_at(current_token.name, slot);
    return symbol ? consume_name(symbol) : syntax_error();
}

ExprNode* parse_eval_string_argument()
{
    ExprNode* address = evaluator->eval_string_literal();
    if (!at_any(TokenCode::comma, TokenCode::right_paren))
        return syntax_error(Message::string_literal_not_allowed);
    address->flags.set(NodeFlag::decayed | NodeFlag::evaluator_string);
    return address;
}

} // namespace qz
