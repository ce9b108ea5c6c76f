// The parameter lists of functions and templates, and the parameters as symbols of a function's body.
#pragma once

#include "compiler/core/diagnostics/messages.h"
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

// Declares the parameters of `function_body.function` in the current scope and to the back end, and sets the body's
// hidden result parameter. Returns how many there are, that one included.
int declare_function_parameters(ParameterNode* parameters);

// ---- Shared by the three kinds of parameter list

// Gives the node the adjusted type.
void set_parameter_type(ParameterNode& parameter, TypeRecord* type, Qualifiers qualifiers);

// Checks the specifiers of a parameter, which may have failed, and reads its declarator.
Declarator parse_parameter_declarator(const DeclSpecifiers& specifiers);

// What to say when no parameter follows a comma.
Message missing_parameter_message(TokenCode close);

// From the token after `=` to the `,` or `close`.
void record_default_argument(TokenCode close, ParameterNode& parameter);

// In a class until it is complete, and in a template until it is instantiated.
bool defaults_must_wait();

} // namespace qz
