// The last steps in the definition of a variable.
#pragma once

#include "compiler/core/diagnostics/messages.h"
#include "compiler/decl/parse/declaration_state.h"

namespace qz {

struct ExprContext;

// The object that a definition with a qualified name defines; null after an error. `flags` are the definition's.
SymbolRecord* find_static_member_definition(const Declarator& declarator, SymbolKind storage_class, SymbolFlags flags);
SymbolRecord* find_namespace_member_definition(const Declarator& declarator, SymbolKind storage_class,
                                               SymbolFlags flags);

// Records the initializer, if one follows, for the instances of the member's class template.
void define_template_static_member(SymbolRecord* member);

// The initializer of a variable with static storage, from its `=` or `(` to the token after it. That is also how the
// definition of a class template's static member is recorded.
void parse_variable_initializer(SymbolRecord* variable);

// The same for an automatic variable.
void parse_automatic_initializer(SymbolRecord* variable);

// A C++ definition without initializer: storage, default construction and destruction.
void complete_variable_definition(SymbolRecord* variable);

// While it lives, code completion knows the type that is being initialized.
class InitializerCompletionContext {
public:
    explicit InitializerCompletionContext(TypeRecord* type);
    InitializerCompletionContext(const InitializerCompletionContext&) = delete;
    ~InitializerCompletionContext();

private:
    ExprContext* outer_;
};

// "Assigned a value that is never used" and "possible use before definition" are given once for an automatic variable.
void report_local_warning_once(Message warning, SymbolRecord* symbol);

} // namespace qz
