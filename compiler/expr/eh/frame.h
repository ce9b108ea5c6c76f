// The exception state of the function being compiled: its frame, the contexts that the frame's index selects, and the
// objects that are alive at the current point. See table_layouts.h for what becomes of them.
#pragma once

#include "compiler/decl/symbols/type_kind.h"
#include "compiler/expr/eh/destructor_counts.h"
#include "compiler/expr/eh/table_layouts.h"
#include "compiler/expr/stmt/emit.h"

#include <cstdint>
#include <optional>

namespace qz {

struct DeferredReturn;
struct LiveObject;
struct TryContext;

// The offset of an entry in the context table; 0 is the function itself.
using ContextIndex = uint32_t;

// An entry of the destructor table.
struct DtorEntry {
    DtorEntry* next;
    SymbolRecord* variable; // the object, or a pointer to it
    TypeRecord* type;
    DtorFlags flags;
    int32_t units;
};

struct ContextEntry {
    ContextEntry* next = nullptr;
    layout::ContextKind kind = layout::context_cleanup;
    ContextIndex index = 0;
    ContextIndex outer_index = 0;

    SymbolRecord* catch_table = nullptr;
    SymbolRecord* filter = nullptr;
    int32_t filter_value = 0;
    SymbolRecord* handler = nullptr;

    // A cleanup region lists objects that were built one after the other, on top of `base_count` units.
    int32_t base_count = 0;
    DtorEntry* first_object = nullptr;
    DtorEntry* last_object = nullptr;
};

// What the unwinder must know at one point of the function. The list is never changed, only added to, so saving this
// value is all it takes to come back to a point after lowering another path.
struct LiveObjects {
    const LiveObject* newest = nullptr;
    ContextIndex context = 0;

    bool operator==(const LiveObjects&) const = default;
};

struct FunctionEhState {
    bool enabled = false;
    StatementHandle start_label = nullptr; // the frame's set-up goes before it
    ContextEntry* first_context = nullptr;
    ContextEntry* last_context = nullptr;
    TryContext* current_try = nullptr;
    LiveObjects live = {};
    std::optional<ContextIndex> stored_index = {}; // what the frame holds here, if every path agrees
    DeferredReturn* deferred_returns = nullptr;    // emitted before it was known that the function has a frame
    uint32_t store_count = 0; // of the stores into the frame, so that the lowering can tell where it has put some
    bool has_finally = false;
    bool inside_filter = false;
};

extern FunctionEhState eh;

inline void forget_stored_context_index()
{
    eh.stored_index.reset();
}

// A new context inside the current one.
ContextEntry& add_context(layout::ContextKind kind);

// The trees that these build need no lowering.
ExprNode* eh_frame_field(TypeKind kind, layout::FrameField offset);
ExprNode* eh_frame_address();
ExprNode* make_context_index_store(ContextIndex index);
ExprNode* make_count_store(int32_t count);

// A finished call of a run-time helper, whose value is not used.
ExprNode* make_helper_statement(SymbolRecord* helper, ExprNode* arguments);

// Has the frame unlinked before a `return` whose value can no longer throw, even if it is requested only later.
void unlink_frame_before(StatementHandle return_statement);

} // namespace qz
