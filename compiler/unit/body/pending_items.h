// What a unit needs but can only generate once its whole source has been read: out-of-line copies of inline and
// implicit functions, thunks, virtual tables, type descriptors, and the functions that build and destroy its static
// objects. Generating one item may ask for others.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/header_roots.h"

#include <cstdint>
#include <string_view>

namespace qz {

struct SymbolListNode;

// Symbols in the order in which they were asked for. The nodes are in the saved region.
struct SymbolQueue {
    SymbolListNode* first = nullptr;
    SymbolListNode* last = nullptr;

    bool empty() const { return !first; }
    void push(SymbolRecord* symbol);
    SymbolRecord* pop(); // null when it is empty
};

// A precompiled header has to keep these.
struct PendingItems {
    SymbolQueue bodies;
    SymbolQueue virtual_tables;
    SymbolQueue type_descriptors; // written or not

    void visit_roots(RootVisitor& visit)
    {
        for (SymbolQueue* queue : {&bodies, &virtual_tables, &type_descriptors})
            visit(queue->first, queue->last);
    }
};

extern PendingItems pending_items;

// Generates everything that is pending until a pass adds nothing.
void generate_pending_items();

// Asks for the out-of-line copy of a function with a recorded or implicit body.
void require_function_body(SymbolRecord* function);

// For a function whose address goes into a table or a tree: marks it, and asks for its body or its instantiation.
void require_function_address(SymbolRecord* function);

bool function_has_body(const SymbolRecord* function);

// Gives the symbol a virtual segment of its own, based on `segment`, that the linker merges with its twins from other
// modules. False when it gets none.
bool assign_virdef(SymbolRecord* symbol, int32_t segment);

// The same under a given name, whatever the symbol's linkage.
bool assign_named_virdef(SymbolRecord* symbol, int32_t segment, std::string_view name);

// Every virtual segment of the unit is made here. After a message the result is `segment` itself.
int32_t make_virtual_segment(int32_t segment, std::string_view name);

} // namespace qz
