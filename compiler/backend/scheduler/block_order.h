// Finds a better order for the instructions of one block.
#pragma once

#include "compiler/backend/scheduler/instruction.h"

#include <array>
#include <vector>

namespace qz::backend::pentium {

constexpr size_t longest_block = 255;

enum class MemoryOrder : uint8_t { by_kind, strict };

// One object serves many blocks, so that its lists keep their room.
class BlockScheduler {
public:
    explicit BlockScheduler(MemoryOrder memory_order) : memory_order_(memory_order) {}

    // The indexes of the instructions in their new order; empty unless the pipes lose fewer cycles that way. An
    // instruction that ends the block stays last.
    std::span<const uint8_t> schedule(std::span<const Instruction> block);

private:
    struct Node {
        uint32_t first_edge = 0;
        uint32_t edge_count = 0;
        uint32_t priority = 0; // the length of the longest path from here to the end of the block
        uint32_t waits_for = 0;
        int last_predecessor = -1;
    };

    // The later instructions that touch one resource, as far as an earlier one has to keep in front of them.
    struct Tracker {
        std::vector<uint8_t> readers;
        std::vector<uint8_t> writers; // only the first one's value is ever read
    };

    void build_graph(size_t movable);
    void add_dependencies(uint8_t from);
    void track_value(uint8_t from, Tracker& tracker, Resource resource);
    void track_memory(uint8_t from, Tracker& tracker, bool reads, bool writes);
    void add_edge(uint8_t from, uint8_t to);
    uint32_t choose_order(size_t movable);

    MemoryOrder memory_order_;
    std::span<const Instruction> block_;
    std::vector<Node> nodes_;
    std::vector<uint8_t> edges_;
    std::array<Tracker, 12> trackers_; // by the bit of the resource
    std::vector<uint8_t> ready_;
    std::vector<uint8_t> order_;
};

} // namespace qz::backend::pentium
