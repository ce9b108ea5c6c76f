// The links between templates, their specializations and their instances. Few symbols and classes have any, so they
// live in a record of their own. A class keeps them in its ClassInfo, everything else in its symbol.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/memory/save_region.h"

namespace qz {

struct SymbolListNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::symbol_list_node;

    SymbolListNode* next = nullptr;
    SymbolRecord* symbol = nullptr;

    void visit_pointers(PointerVisitor& visit) { visit(next, symbol); }
};

struct NameListNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::name_list_node;

    NameListNode* next = nullptr;
    NameRecord* name = nullptr;

    void visit_pointers(PointerVisitor& visit) { visit(next, name); }
};

// Classes are named by their tag symbols here.
struct TemplateLinks {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::template_links;

    SymbolRecord* origin = nullptr;      // what an instance, a member of one or a partial specialization was made from
    ParameterNode* parameters = nullptr; // of a template
    ParameterNode* arguments = nullptr;  // of an instance; the argument pattern of a partial specialization
    SymbolRecord* first_instance = nullptr;
    SymbolRecord* next_instance = nullptr;
    SymbolRecord* next_specialization = nullptr; // the primary template heads the chain of partial specializations
    SymbolListNode* more_specialized = nullptr;  // the templates strictly more specialized than this one
    NameListNode* captured_names = nullptr;      // what the recorded definition calls the template parameters
    TypeRecord* current_instance = nullptr;      // of a class template, while that instance's body is being built
    SymbolRecord* naming_typedef = nullptr;      // the first typedef of a class instance, which messages prefer

    void visit_pointers(PointerVisitor& visit)
    {
        visit(origin, parameters, arguments, first_instance, next_instance, next_specialization, more_specialized,
              captured_names, current_instance, naming_typedef);
    }
};

inline constexpr TemplateLinks no_template_links{};

} // namespace qz
