// Tells the unwinder which pieces of `*this` exist while a constructor or destructor runs. The virtual bases are an
// entry of their own, since only the most derived class's constructor and destructor answer for them. Nothing is
// entered before some piece would have to be destroyed, so simple classes need no exception frame.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz {

// Each function returns an unfinished tree to run at that point, or null.
class ObjectGuard {
public:
    // The units count the direct bases, then the members.
    ExprNode* own_part_holds(int32_t units);
    ExprNode* virtual_bases_hold(int32_t units);

    ExprNode* release_own_part();
    ExprNode* release();

private:
    SymbolRecord* own_part_ = nullptr; // copies of `this` that the unwinder can find
    SymbolRecord* virtual_bases_ = nullptr;
};

} // namespace qz
