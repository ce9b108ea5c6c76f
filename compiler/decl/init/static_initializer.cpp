// The initializer of a variable with static storage. In C++ a `const` integer whose value is known becomes a named
// constant, which takes up storage only if its address is needed or another module may refer to it.
#include "compiler/decl/init/static_initializer.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/init/initializer_parser.h"
#include "compiler/decl/symbols/symbol_table.h"
#include "compiler/expr/fold/fold.h"
#include "compiler/expr/objects/initialization.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/unit/body/cleanup_lists.h"

namespace qz {

namespace {

// Code that has been compiled refers to the variable's record, so that record must remain the object.
bool is_referred_to(const SymbolRecord* variable)
{
    return variable->leaf || variable->object_name || (variable->is_class_member() && variable->has(SymbolFlag::used));
}

// Hides the file-level variable behind a new named constant.
void add_named_constant_for(SymbolRecord* variable, int32_t value)
{
    SymbolRecord* constant = copy_symbol(variable);
    constant->kind = SymbolKind::named_constant;
    constant->value = value;
    constant->target = variable;
    constant->chain = std::exchange(variable->name->symbol, constant);
}

void define_named_constant(SymbolRecord* variable, int32_t value)
{
    if (is_referred_to(variable)) {
        if (variable->has_linkage())
            add_named_constant_for(variable, value);
        return emit_constant_storage(variable, value);
    }
    bool is_definition = variable->kind != SymbolKind::file_static && !in_own_class_body(variable);
    make_named_constant(variable, value);
    if (is_definition)
        emit_constant_storage(variable->target, value);
}

} // namespace

bool may_be_named_constant(const SymbolRecord* variable)
{
    const TypeRecord* type = variable->type;
    return cplusplus_mode && variable->qualifiers() == Qualifier::is_const && type->is_integral() &&
           !type->is_int64() && !type->is_error() && !at(TokenCode::left_brace);
}

ExprNode* parse_constant_member_initializer(const SymbolRecord* variable)
{
    ExprNode* value = parse_initializer_expression(variable->type, ParseMode::assignment);
    return fold_tree(initialize_object({.type = variable->type}, value).tree);
}

void make_named_constant(SymbolRecord* variable, int32_t value)
{
    SymbolRecord* object =
        variable->kind == SymbolKind::automatic ? new_temp<SymbolRecord>(*variable) : copy_symbol(variable);
    if (variable->kind != SymbolKind::automatic)
        object->flags.clear(SymbolFlag::defined | SymbolFlag::assigned | SymbolFlag::used);
    if (variable->is_class_member())
        object->target = variable;
    if (variable->has_linkage())
        append_global_symbol(variable);
    variable->kind = SymbolKind::named_constant;
    variable->value = value;
    variable->target = object;
}

void parse_static_initializer(DataPlace place, SymbolRecord* variable)
{
    CleanupNode* mark = current_cleanup_list();
    ExprNode* value = nullptr;
    if (may_be_named_constant(variable)) {
        value = parse_constant_member_initializer(variable);
        if (value->kind == O_ICON)
            return define_named_constant(variable, static_cast<int32_t>(value->value));
    }
    if (in_own_class_body(variable)) {
        if (!value || !value->is_error())
            resync_tokens(Message::member_initializer_not_constant);
        return free_cleanup_nodes(mark);
    }

    InitializerParser parser(variable, InitializerUse::static_variable);
    parser.parse(value, mark);
    variable->flags.set(SymbolFlag::defined | SymbolFlag::assigned);
    if (place == DataPlace::string_pool && parser.run_time().empty() && !is_referred_to(variable))
        parser.data().emit_to_string_pool(variable);
    else
        parser.data().emit(variable);
    parser.run_time().finish();
}

} // namespace qz
