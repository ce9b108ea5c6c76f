// The expressions whose values have been computed on every path to the current point, and are still good.
#pragma once

#include "compiler/backend/tree/node.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qz::backend {

// What the value of an expression depends on.
struct Dependencies {
    uint64_t variables = 0; // several variables may share a bit; that only makes a store kill more than it has to
    uint32_t node_count = 0;
    bool reads_aliased = false;         // a variable that a pointer may point to
    bool reads_through_pointer = false; // so any such variable, or anything else
    bool is_unrepeatable = false;       // it has effects, or reads something that changes by itself

    Dependencies& operator|=(const Dependencies& other);

    // Of reading the leaf.
    static Dependencies of(const Leaf& leaf);
};

struct AvailableValue {
    BackendNode* expression;
    BackendNode** source; // the operand that computes it; for a place in memory, perhaps the value stored there
    Dependencies dependencies;
    uint32_t serial;
    Leaf* temporary = nullptr; // once it has been asked for a second time
};

// A small set that is copied at every branch. When it is full, further values are not remembered.
class AvailableValues {
public:
    void add(AvailableValue* value);
    AvailableValue* find(const BackendNode* expression) const;

    void clear() { count_ = 0; }
    void intersect(const AvailableValues& other);
    void kill_variable(const Leaf& variable);
    void kill_aliased_memory(); // whatever a call or a store through a pointer may change
    void kill_since(uint32_t serial);

private:
    template <typename Predicate>
    void kill_if(Predicate predicate)
    {
        count_ = std::remove_if(values_.begin(), values_.begin() + count_, predicate) - values_.begin();
    }

    std::array<AvailableValue*, 32> values_{}; // by rising serial
    std::ptrdiff_t count_ = 0;
};

} // namespace qz::backend
