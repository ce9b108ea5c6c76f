// Keeps the list of live objects while trees are lowered. Each change answers with the stores, already lowered, that
// bring the frame up to date, or with null when it needs none.
#pragma once

#include "compiler/expr/eh/frame.h"

namespace qz {

// Whether the function being compiled counts its objects at all.
bool counts_destructors();

// `flags` and `units_built` are those of the marker.
ExprNode* register_dtor_object(SymbolRecord* object, DtorFlags flags, int32_t units_built = 0);
ExprNode* release_dtor_object(const SymbolRecord* object);

// What it takes to continue after a choice between two paths. An object that only one of them has built is from then on
// reached through a pointer that the other leaves null.
struct PathJoin {
    ExprNode* before_choice = nullptr;
    ExprNode* after_first = nullptr;
    ExprNode* after_second = nullptr;
    ExprNode* after_join = nullptr;
};

PathJoin join_paths(const LiveObjects& start, const LiveObjects& first, const LiveObjects& second);

} // namespace qz
