// Entering names: the symbol table's state, the declaration of a symbol with its redeclaration checks, and the list of
// file-level symbols that the end of the unit visits.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/decl/symbols/scope.h"
#include "compiler/decl/symbols/symbol.h"

#include <string_view>

namespace qz {

struct SymbolTableState {
    ScopeRecord* current_scope = nullptr; // never a namespace scope: an open namespace is `current_namespace_scope`
    ScopeRecord* file_scope = nullptr;
    ScopeRecord* current_namespace_scope = nullptr; // null at file level
    ScopeRecord* member_context_scope = nullptr;    // the class scope of the member being compiled
    TypeRecord* current_class = nullptr;            // and its class
    SymbolRecord* first_global = nullptr;
    SymbolRecord* last_global = nullptr;
    uint32_t last_scope_id = 0;
    uint32_t temporary_count = 0; // the number that the next temporary gets

    void visit_roots(RootVisitor& visit)
    {
        visit.require(current_scope == file_scope && !current_namespace_scope);
        visit(current_scope, file_scope, first_global, last_global);
        visit.values(last_scope_id, temporary_count);
    }
};

extern SymbolTableState symbol_table;

inline constexpr uint32_t file_scope_id = 1;

// Opens the file scope of a new compile.
void init_symbol_table();

// Declares `name` in `scope` (the open namespace, if that is the file scope) and reports conflicts with earlier
// declarations. The result is the new symbol or the earlier one that it merged into; for an `extern` in a block it is
// the file-level symbol. Never null.
SymbolRecord* declare_symbol(NameRecord* name, ScopeRecord* scope, SymbolKind kind, TypeRecord* type,
                             SymbolFlags flags = {}, int16_t segment = 0, NameSpace name_space = NameSpace::ordinary);

// A saved symbol of a file or namespace scope that is in no chain yet: the caller links it. `scope` may be null.
SymbolRecord* new_symbol(NameRecord* name, ScopeRecord* scope, SymbolKind kind, TypeRecord* type,
                         SymbolFlags flags = {}, int16_t segment = 0);

// An empty record that lasts for the unit, and a copy that is in no chain and on no list.
SymbolRecord* allocate_symbol();
SymbolRecord* copy_symbol(const SymbolRecord* symbol);

// Makes a block, prototype or template-parameter scope hold `symbol`, as its newest.
void add_to_scope_list(ScopeRecord* scope, SymbolRecord* symbol);

// Notes the current token's file and line as where the symbol was declared.
void record_declaration_position(SymbolRecord* symbol);

// The members of a C structure while its body is read.
struct StructMembers {
    TypeRecord* type = nullptr;
    uint32_t scope_id = 0;
    SymbolRecord* first = nullptr;
    SymbolRecord* last = nullptr;
};

// Null when the structure has a member of that name already, which is reported.
SymbolRecord* declare_struct_member(StructMembers& members, NameRecord* name, TypeRecord* type, SymbolFlags flags,
                                    uint32_t offset, uint8_t bit_offset = 0, uint8_t bit_width = 0);

// A numbered temporary in the current scope: automatic in a block, static elsewhere. Reports an abstract class.
SymbolRecord* create_temporary(TypeRecord* type);
// An unnamed variable in the current scope.
SymbolRecord* declare_temporary_variable(TypeRecord* type);

enum class RuntimeNaming { c_style, pascal_style };

// Makes the unit refer to a name of the run-time library, so that the linker brings it in.
void reference_runtime_variable(std::string_view text, RuntimeNaming naming = RuntimeNaming::c_style);

// The type that a compatible redeclaration leaves: the one that says more.
TypeRecord* composite_type(TypeRecord* earlier, TypeRecord* later);

// Does nothing when the symbol is on the list already.
void append_global_symbol(SymbolRecord* symbol);
void remove_global_symbol(SymbolRecord* symbol);

// Calls `visit(symbol)` for the listed symbols that are real entities: no templates and no using-declarations.
template <class Visit>
void for_each_global_symbol(Visit&& visit)
{
    for (SymbolRecord* symbol = symbol_table.first_global; symbol; symbol = symbol->next_global) {
        if (symbol->scope_id != 0 && symbol->kind != SymbolKind::using_declaration &&
            !symbol->has(SymbolFlag::declared_in_template) && !(symbol->type && symbol->type->is_dependent()))
            visit(symbol);
    }
}

// The namespace in which a symbol, or for a member its outermost class, was declared; null for the file scope.
ScopeRecord* enclosing_namespace(const SymbolRecord* symbol);

} // namespace qz
