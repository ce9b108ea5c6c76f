// The parameter lists of functions and templates, and the parameters as symbols of a function's body.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

namespace qz {

struct ParameterList {
    ParameterNode* first = nullptr; // with the old style: the names, without types
    ParameterForm form = ParameterForm::error;
    bool has_default_arguments = false;
};

enum class IdentifierList : uint8_t { refused, allowed };

// Both start after the opening token and stop on the closing one.
ParameterList parse_parameter_list(IdentifierList identifier_list);

// Opens a template-parameter scope and declares the parameters in it, newest first. The scope stays open, even after
// an error.
ParameterList parse_template_parameter_list();

// Builds a list of parameters from its front to its back.
class ParameterListBuilder {
public:
    // Arrays and functions become pointers. A repeated name is reported, and the earlier node is the result.
    ParameterNode* add_parameter_node(NameRecord* name, TypeRecord* type, Qualifiers qualifiers,
                                      ParameterFlags flags = {});

    ParameterNode* first() const { return first_; }

private:
    ParameterNode* first_ = nullptr;
    ParameterNode* last_ = nullptr;
};

// A copy of the function type with a hidden parameter in front of the others.
TypeRecord* add_parameter(TypeRecord* parameter_type, NameRecord* name, TypeRecord* function);

enum class ParameterUse : uint8_t { function_body, template_scope };

// Declares the parameters in the current scope, for a body also to the back end, and sets the body's hidden result
// parameter. Returns how many there are, that one included.
int declare_function_parameters(ParameterUse use, ParameterNode* parameters);

} // namespace qz
