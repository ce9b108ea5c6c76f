// Link names. A C++ name begins with "@" and encodes its scopes, template arguments, convention and parameter types.
// Names longer than 250 characters are cut and end in a hash of what was cut off.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/decl/symbols/qualifiers.h"

#include <string>
#include <string_view>

namespace qz {

// In C, and for a stdcall function of C or Pascal linkage, the plain name. Whether a symbol goes by this name at all,
// and the prefix of a C name, are the object writer's decisions.
std::string mangle_name(const SymbolRecord* symbol);
// As mangle_name(), but a plain name is decorated: "_name@8".
std::string mangle_name_stdcall(const SymbolRecord* symbol);
std::string mangle_name_with_suffix(const SymbolRecord* symbol, std::string_view suffix);
// "@", the prefix, and the symbol's "@" form.
std::string mangle_name_with_prefix(std::string_view prefix, const SymbolRecord* symbol);
std::string mangle_type_descriptor_name(std::string_view prefix, const TypeRecord* type, Qualifiers qualifiers);
// The "@" form, not cut.
std::string mangle_symbol(const SymbolRecord* symbol);

// The name of a class template's instance: "@N@%X$i%". It is the name of the instance's tag as well.
std::string mangle_instance_name(const SymbolRecord* primary_template, const ParameterNode* arguments);

// What tells one virtual-call thunk from another.
struct VcallThunkKey {
    int32_t vtable_pointer_offset = 0;
    int32_t table_index = 0;
    int32_t this_offset = 0;
    uint8_t convention = 0;
    bool fast_this = false;
    bool is_dynamic = false;

    bool operator==(const VcallThunkKey&) const = default;
};

// Defined by the maker of those thunks: the key of a symbol named "<vcall thunk>".
VcallThunkKey vcall_thunk_key(const SymbolRecord* thunk);

} // namespace qz
