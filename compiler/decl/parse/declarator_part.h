// A declarator is read from the name outwards, but its type is built from the specifiers inwards. The parts in between
// form a list in the order of building, which ends with the name.
#pragma once

#include "compiler/decl/parse/declaration_state.h"

#include <string_view>

namespace qz {

enum class PartKind : uint8_t { name, pointer, reference, member_pointer, closure, array, function };

struct DeclaratorPart {
    PartKind kind = PartKind::name;
    ModifierWord modifiers = {}; // written at this level of the declarator
    Qualifiers qualifiers = {};  // after the `*`, or after the parameter list
    DeclaratorPart* next = nullptr;

    TypeRecord* member_class = nullptr;
    std::string_view closure_signature = {}; // saved text

    uint32_t count = 0;
    bool bound_given = false;
    SavedTokens* bound_tokens = nullptr;      // a bound that only an instance can evaluate
    ParameterNode* bound_parameter = nullptr; // a bound that is just a template parameter

    FunctionFlags function_flags = {};
    ParameterNode* parameters = nullptr;
    ExceptionSpecNode* exception_spec = nullptr;
    bool has_default_arguments = false;
};

// Fills in the type, the qualifiers and the modifiers of `declarator`, and frees the parts. Errors in the type are
// reported, and the building goes on.
void build_declarator_type(const DeclSpecifiers& specifiers, DeclaratorPart* parts, Declarator& declarator);

// At the `(` of a closure's parameter list: the parameters as they are published, or nothing if there are none or they
// cannot be put in that form. Consumes no token.
std::string_view record_closure_signature();

} // namespace qz
