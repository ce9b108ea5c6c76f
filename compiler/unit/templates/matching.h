// Inside the engine: binding a template's parameters so that its types come out as given ones, and ordering templates
// by how much they match.
#pragma once

#include "compiler/unit/templates/substitution.h"

namespace qz {

enum class Leeway {
    none,       // a template argument
    qualifiers, // the pattern may be more qualified
    derived,    // also, the actual class may derive from the one that the pattern names
};

// Binds the `deducible` parameters in the pattern. It is quick rather than strict: what cannot be deduced is passed
// over, and the caller verifies the result by substitution or by overload resolution. Bindings stay after a failure.
bool match_template_type(QualifiedType pattern, QualifiedType actual, Leeway leeway);
bool match_function_types(const TypeRecord* pattern, const TypeRecord* actual);

bool has_deducible_parameter(const TypeRecord* pattern);

// The bindings as an argument list, each value converted to its parameter's type. Null if one is missing or invalid.
TemplateArg* instance_argument_list(ParameterNode* parameters);

// For two function templates, or two partial specializations of one class template.
bool is_more_specialized(SymbolRecord* a, SymbolRecord* b);

struct ChosenTemplate {
    SymbolRecord* pattern = nullptr; // null after a message
    TemplateArg* bindings = nullptr;
};

// The most specialized partial specialization that matches the arguments, or else the primary template.
ChosenTemplate choose_class_template(SymbolRecord* primary, TemplateArg* arguments);

} // namespace qz
