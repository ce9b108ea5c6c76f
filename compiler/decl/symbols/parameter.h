// One record serves as function parameter, template parameter and template argument, because argument deduction walks
// a list of one against a list of another.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/memory/save_region.h"
#include "compiler/decl/symbols/qualifiers.h"

namespace qz {

struct SavedTokens;

enum class ParameterFlag : uint16_t {
    // Template parameters and arguments. Such a record has `template_record` and one of the next three.
    template_record = 0x01,
    type_parameter = 0x02,
    value_parameter = 0x04,
    template_parameter = 0x08,
    declared_parameter = 0x10, // a parameter of a template, not an argument
    bound = 0x20,              // the bound_ fields hold its current binding
    deducible = 0x40,          // the deduction under way may bind it
    being_recreated = 0x80,    // guards the re-creation of a saved tree against a parameter bound to itself

    // Function parameters.
    hidden = 0x100,            // `this`, `$delflag` or the virtual-base flag
    is_register = 0x200,       // declared `register`
    default_recorded = 0x400,  // `default_tokens` waits to be parsed
    default_converted = 0x800, // the default has been parsed into `value`
    default_shared = 0x1000,   // the default came from an earlier declaration

    loosely_bound = 0x2000, // its qualifiers came from an argument passed by value, and yield to any others
};
QZ_FLAGS(ParameterFlag);
using ParameterFlags = Flags<ParameterFlag>;

struct ParameterNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::parameter;

    ParameterNode* next = nullptr;
    NameRecord* name = nullptr; // null when unnamed
    TypeRecord* type = nullptr; // adjusted; null in an old-style identifier list until it is declared

    SavedTokens* default_tokens = nullptr; // the recorded default argument
    ExprNode* value = nullptr;             // a saved tree: the parsed default argument, or a value argument
    TypeRecord* default_type = nullptr;    // the default of a type or template template parameter
    TypeRecord* bound_type = nullptr;
    ExprNode* bound_value = nullptr; // a saved tree

    uint16_t index = 0; // a template parameter's position, from 1; 0 in an argument
    ParameterFlags flags;
    Qualifiers qualifiers;
    Qualifiers default_qualifiers; // of `default_type`
    Qualifiers bound_qualifiers;   // of `bound_type`

    bool is_hidden() const { return flags.has(ParameterFlag::hidden); }
    bool is_register() const { return flags.has(ParameterFlag::is_register); }
    bool is_type_parameter() const { return flags.has(ParameterFlag::type_parameter); }
    bool is_value_parameter() const { return flags.has(ParameterFlag::value_parameter); }
    bool is_template_parameter() const { return flags.has(ParameterFlag::template_parameter); }
    bool is_bound() const { return flags.has(ParameterFlag::bound); }
    // For a parameter of a function or a template.
    bool has_default() const { return default_tokens || value || default_type; }

    void visit_pointers(PointerVisitor& visit)
    {
        visit(next, name, type, default_tokens, value, default_type, bound_type, bound_value);
    }
};

using TemplateArg = ParameterNode;

// The first parameter that the source spells out.
inline ParameterNode* skip_hidden_parameters(ParameterNode* list)
{
    while (list && list->is_hidden())
        list = list->next;
    return list;
}

inline int count_parameters(const ParameterNode* list)
{
    int count = 0;
    for (; list; list = list->next)
        ++count;
    return count;
}

} // namespace qz
