// A precompiled header holds the SAVE region and the globals that lead into it, its roots. A state struct that has any
// names them in a member `visit_roots`, which serves both to write them and to read them back:
//
//     void visit_roots(RootVisitor& visit)
//     {
//         visit(first_global, last_global);
//         visit.values(last_scope_id);
//     }
#pragma once

#include "compiler/core/memory/save_region.h"

namespace qz {

class RootVisitor : public PointerVisitor {
public:
    // Things without pointers.
    template <class... Values>
    void values(Values&... values)
    {
        static_assert((std::is_trivially_copyable_v<Values> && ...));
        (visit_bytes(&values, sizeof values), ...);
    }

    // An array of pointers.
    void pointers(auto& array)
    {
        for (auto*& pointer : array)
            (*this)(pointer);
    }

    // A vector, and through `visit_element` what its elements hold.
    void list(auto& vector, auto visit_element)
    {
        auto size = static_cast<uint32_t>(vector.size());
        values(size);
        vector.resize(size);
        for (auto& element : vector)
            visit_element(element);
    }

    // For state that cannot be kept: unless the condition holds, the headers are not precompiled.
    virtual void require(bool condition) = 0;

protected:
    ~RootVisitor() = default;

    virtual void visit_bytes(void* bytes, size_t size) = 0;
};

} // namespace qz
