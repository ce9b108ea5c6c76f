// What makes two function declarations the same, and what a later declaration adds to an earlier one.
#pragma once

#include "compiler/decl/symbols/symbol.h"

namespace qz {

// Whether the visible parameters have the same types.
bool compare_parameter_lists(ParameterNode* a, ParameterNode* b);

enum class SignatureMatch : uint8_t {
    different,
    indistinguishable, // the same but for the qualifiers of `this`, and one of the two functions is static
    same,
};

// `template_parameters` are those of the function being declared, if it is a template.
SignatureMatch signature_matches(Qualifiers qualifiers, TypeRecord* type, SymbolRecord* candidate,
                                 const ParameterNode* template_parameters = nullptr);

// Those of the template that is being declared, or null.
const ParameterNode* declared_template_parameters();

// Both give the earlier list what the later one says.
void merge_default_arguments(ParameterNode* later, ParameterNode* earlier);
void copy_parameter_names(ParameterNode* later, ParameterNode* earlier);

bool throw_lists_equal(const ExceptionSpecNode* a, const ExceptionSpecNode* b);

// Whether `allowed` permits everything that `thrown` does.
bool throw_list_covers(const ExceptionSpecNode* allowed, const ExceptionSpecNode* thrown);

} // namespace qz
