// A scope. File, namespace and class scopes do not hold their symbols: those hang on their names or in the class's
// member table and carry the scope's id. The short-lived scopes keep a list of their own.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/memory/save_region.h"
#include "compiler/decl/symbols/template_links.h"

namespace qz {

enum class ScopeKind : uint8_t {
    file = 0,
    class_scope = 1,
    namespace_scope = 2,
    template_parameters = 3,
    block = 4,
    prototype = 5,
};

struct ScopeRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::scope;

    ScopeKind kind = ScopeKind::file;
    // A block directly inside this scope may not redeclare its names: parameters, or the variable of a condition.
    bool guards_nested_block = false;
    bool being_searched = false;    // ends cycles of using-directives
    bool outlives_function = false; // a block that debug information or a local class still needs afterwards
    uint32_t id = 0;                // file, namespace and class scopes
    uint32_t symbol_count = 0;
    ScopeRecord* parent = nullptr;

    SymbolRecord* symbols = nullptr;   // of the other kinds: newest first, through `chain`
    SymbolRecord** index = nullptr;    // of a long list, while the scope is open
    TypeRecord* owner_class = nullptr; // class: itself. Block with a local class: the class of the function, if any
    SymbolRecord* owner_namespace = nullptr;
    // Namespace: the namespaces that it nominates and its using-declarations. Closed block: its using-directives.
    SymbolListNode* using_list = nullptr;
    SymbolListNode* using_marker = nullptr;  // open block: where its directives begin in the active list
    SymbolListNode* local_classes = nullptr; // block: the tags of the classes defined in it

    ParameterNode* template_parameters = nullptr;
    ScopeRecord* next_template_scope = nullptr; // the next parameter clause of the same declaration

    bool is_file() const { return kind == ScopeKind::file; }
    bool is_class() const { return kind == ScopeKind::class_scope; }
    bool is_namespace() const { return kind == ScopeKind::namespace_scope; }
    bool is_template_parameters() const { return kind == ScopeKind::template_parameters; }
    bool is_block() const { return kind == ScopeKind::block; }
    bool is_prototype() const { return kind == ScopeKind::prototype; }
    bool has_own_list() const { return kind >= ScopeKind::template_parameters; }

    void visit_pointers(PointerVisitor& visit)
    {
        visit(parent, symbols, owner_class, owner_namespace, using_list, using_marker, local_classes,
              template_parameters, next_template_scope);
    }
};

inline ScopeRecord* skip_template_scopes(ScopeRecord* scope)
{
    while (scope && scope->is_template_parameters())
        scope = scope->parent;
    return scope;
}

} // namespace qz
