// Decides whether a function declaration is a new overload or declares an existing function again.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

struct FunctionDeclaration {
    const Declarator& declarator; // the name, its qualifier and the type
    SymbolKind storage_class;
    SymbolFlags flags;
    ScopeRecord* scope;
    Language language = Language::none; // none: that of the enclosing linkage specification
    bool return_type_written = true;
    bool is_friend = false;
};

// The function that the declaration stands for, or null if it has to be dropped.
SymbolRecord* declare_function(const FunctionDeclaration& function);

// Declares a function with the name and language of `model`, as a using-declaration or an instance's friend does.
SymbolRecord* declare_function(const SymbolRecord* model, TypeRecord* type, SymbolKind storage_class, SymbolFlags flags,
                               ScopeRecord* scope);

// Whether the visible parameters have the same types.
bool compare_parameter_lists(ParameterNode* a, ParameterNode* b);

enum class SignatureMatch : uint8_t {
    different,
    other_qualifiers,  // the same but for the qualifiers of `this`
    indistinguishable, // likewise, and one of the two functions is static
    same,
};

// `template_parameters` are those of the function being declared, if it is a template.
SignatureMatch signature_matches(Qualifiers qualifiers, TypeRecord* type, SymbolRecord* candidate,
                                 const ParameterNode* template_parameters = nullptr);

// Those of the template that is being declared, or null.
const ParameterNode* declared_template_parameters();

// Gives the earlier list the defaults of the later one.
void merge_default_arguments(ParameterNode* later, ParameterNode* earlier);

// For an `extern` declaration in a block: the file-level function of that signature among the overloads, or a new one
// that ordinary lookup does not see.
SymbolRecord* declare_hidden_function(SymbolFlags flags, TypeRecord* type, SymbolRecord* overloads);

bool throw_lists_equal(const ExceptionSpecNode* a, const ExceptionSpecNode* b);

// Whether `allowed` permits everything that `thrown` does.
bool throw_list_covers(const ExceptionSpecNode* allowed, const ExceptionSpecNode* thrown);

// The flags that a function's symbol takes from its declarator and from the options.
SymbolFlags function_symbol_flags(const Declarator& declarator);

} // namespace qz
