// Reads `A::B<int>::c` and folds it into the current token, so that the other parsers see one token.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"

#include <string>

namespace qz {

enum class NameMode : uint8_t {
    global = 0x01,       // the name followed `::`, which the caller has consumed
    prefer_types = 0x02, // tags are looked up first
    is_type = 0x04,      // as after `typename`
    destructor = 0x08,   // a type that is no class may qualify `~`
    namespaces = 0x10,   // a namespace is wanted
};
QZ_FLAGS(NameMode);
using NameModes = Flags<NameMode>;

// Starts at an identifier; does nothing at a name that is already folded. Afterwards the current token is a qualified
// identifier that stands for the whole name, with the name, symbol and qualifier of its last component:
//  - `final_kind` is `identifier` for a name, also a constructor's or destructor's; the symbol is null if there is
//  none;
//  - it is `operator` or `*` when the name goes on with that token, which the folded token then stands for;
//  - it is `no_token` after an error, which has been reported.
// A plain identifier, with neither `::` nor template arguments, stays an identifier token; its symbol is filled in.
void parse_qualified_name(NameModes mode = {});

// Consumes a name that must be a class. Null after an error.
TypeRecord* parse_base_class_name(NameModes mode);

// The name in the current, folded token with its qualifier, for messages.
std::string folded_name_text();

// What `class name` refers to: a tag, or in a template a type parameter. Null if there is none.
SymbolRecord* lookup_elaborated_name(NameRecord* name);

// Reports the current token if it uses the class template `tag` as a type without giving it arguments.
void check_template_has_arguments(SymbolRecord* tag);

// "Is not a member of", for a namespace or the file scope.
void report_not_in_namespace(std::string_view name, const ScopeRecord* scope);

// At the name of a template that `<` follows: reads the arguments and stops on the `>`. See parse_template_id().
SymbolRecord* parse_template_id_after_name(SymbolRecord* name);

// Whether the current identifier names the type, as it must after `~`. It stops on the last token of the name.
bool read_name_of_type(TypeRecord* type);

// Inside a class, its own name and those of its bases are known wherever those were declared. Null for other names.
SymbolRecord* find_injected_class_name(const NameRecord* name);

} // namespace qz
