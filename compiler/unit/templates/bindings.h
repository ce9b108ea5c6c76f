// Inside the engine: giving template parameters their values, and setting the parsers aside for an instantiation.
#pragma once

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/saved_tokens.h"
#include "compiler/decl/classes/class_context.h"
#include "compiler/decl/classes/member_scope.h"
#include "compiler/decl/parse/translation_unit.h"
#include "compiler/expr/cxx/access.h"
#include "compiler/expr/parse/parser.h"
#include "compiler/expr/tree/expr_state.h"
#include "compiler/unit/body/function_body.h"
#include "compiler/unit/inline/inline.h"
#include "compiler/unit/templates/substitution.h"

namespace qz {

// Undoes, at the end of its life, every binding that was made during it.
class BindingScope {
public:
    BindingScope() = default;
    BindingScope(const BindingScope&) = delete;
    ~BindingScope();

private:
    size_t mark_ = template_binding_mark();
};

void bind_type(ParameterNode* parameter, QualifiedType type);
void bind_value(ParameterNode* parameter, ExprNode* saved_value);
void bind_argument(ParameterNode* parameter, const TemplateArg* argument);
// Pairwise, as far as both lists go.
void bind_template_args(ParameterNode* parameters, const TemplateArg* arguments);
// `flags` is empty or `deducible`.
void unbind_template_params(ParameterNode* parameters, ParameterFlags flags = {});

// Binds the parameters of the templates around the entity, and its own if it is an instance.
void bind_enclosing_templates(SymbolRecord* entity);

// Opens a scope in which the names of those parameters that are bound stand for their bindings.
void open_scope_of_bound_parameters(const ParameterNode* parameters);

// A saved tree that names a value parameter.
ExprNode* make_parameter_leaf(ParameterNode* parameter);

// An instantiation may be needed at any point of any construct. While this object lives the parsers are as between two
// declarations, and names are looked up as the entity's own definition sees them.
class InstanceContext {
public:
    explicit InstanceContext(SymbolRecord* entity);
    InstanceContext(const InstanceContext&) = delete;
    ~InstanceContext() noexcept(false);

private:
    ScopedValue<DeclarationState> declaration_{declaration, {}};
    ScopedValue<TemplateState> templates_{template_state, {}};
    OutsideClassBodies classes_;
    ScopedValue<Language> linkage_{linkage.current_linkage, Language::none};
    ScopedValue<FunctionBodyState> function_{function_body, {}};
    ScopedValue<InlineState> inlining_{inlining, {}};
    ScopedValue<ExprState> expressions_{expr_state};
    ScopedValue<bool> deferring_{access_state.defer_failures, false};
    ScopedValue<SymbolRecord*> friend_context_{access_state.friend_context, nullptr};
    ScopedValue<uint32_t> message_line_;
    ScopedValue<const char*> file_name_{FILENAME};
    SavedMemberScope outer_scope_;
};

// Shows no message while it lives, and leaves no trace of the errors that it has hidden.
class QuietCheck {
public:
    QuietCheck() = default;
    QuietCheck(const QuietCheck&) = delete;
    ~QuietCheck() { diagnostics.errors_reported = had_errors_ || diagnostics.error_count != 0; }

    bool failed() const { return diagnostics.errors_reported; }

private:
    bool had_errors_ = std::exchange(diagnostics.errors_reported, false);
    ScopedValue<bool> suppressed_{diagnostics.messages_suppressed, true};
};

// Messages name the instance for as long as this object lives, and are shown even inside a quiet check.
class InstanceUnderConstruction {
public:
    explicit InstanceUnderConstruction(SymbolRecord* instance);
    InstanceUnderConstruction(const InstanceUnderConstruction&) = delete;
    ~InstanceUnderConstruction();

private:
    ScopedValue<bool> suppressed_{diagnostics.messages_suppressed, false};
};

// How many instances are under construction.
size_t instantiation_depth();

// Runs `parse` on recorded tokens, in the current scope, and returns what it does.
template <class Parse>
auto parse_recorded(const SavedTokens* tokens, const Parse& parse)
{
    const ScannerState scanner = save_scanner_state();
    replay_token_buffer(tokens);
    const auto result = parse();
    restore_scanner_state(scanner);
    return result;
}

ConstantValue evaluate_recorded_constant(const SavedTokens* tokens, ConstantUse use);

} // namespace qz
