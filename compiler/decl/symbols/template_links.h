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

    // What it is made from: for an instance the template or partial specialization, for a member or friend of an
    // instance the declaration in the template. Null for an explicitly specialized class.
    SymbolRecord* origin = nullptr;
    SymbolRecord* primary = nullptr;        // the template that an instance or a partial specialization is named after
    ParameterNode* parameters = nullptr;    // of a template or partial specialization
    ParameterNode* arguments = nullptr;     // for the parameters of `primary`
    ParameterNode* bindings = nullptr;      // for the parameters of `origin`
    SymbolRecord* first_instance = nullptr; // of the functions and static members whose origin this is
    SymbolRecord* next_instance = nullptr;
    SymbolRecord* next_specialization = nullptr; // the primary template heads the chain of partial specializations
    NameListNode* captured_names = nullptr;      // what the recorded definition calls the template parameters
    SymbolRecord* parameter_symbols = nullptr;   // of an instance: what those names mean in its recorded tokens
    TypeRecord* current_instance = nullptr;      // what a class of a template stands for under the current bindings
    SymbolRecord* naming_typedef = nullptr;      // the first typedef of a class instance, which messages prefer

    void visit_pointers(PointerVisitor& visit)
    {
        visit(origin, primary, parameters, arguments, bindings, first_instance, next_instance, next_specialization,
              captured_names, parameter_symbols, current_instance, naming_typedef);
    }
};

inline constexpr TemplateLinks no_template_links{};

} // namespace qz
