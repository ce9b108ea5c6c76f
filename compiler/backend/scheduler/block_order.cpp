// List scheduling. A backward walk makes the graph of what must stay in front of what; then, of the instructions whose
// predecessors have all been placed, the one that keeps a model of the two pipes busiest goes next.
#include "compiler/backend/scheduler/block_order.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <utility>

namespace qz::backend::pentium {
namespace {

// The pipes settle the flags and the stack pointer of PUSH and POP between themselves.
constexpr Resources forwarded = Resource::flags | Resource::esp;
constexpr uint32_t interlock_cost = 2;

bool delays_address(Resources defs, const Instruction& next)
{
    return defs.without(forwarded).has_any(next.address_registers);
}

class PipeModel {
public:
    uint32_t cost() const { return cost_; } // the cycles in which a pipe idles

    void issue(const Instruction& next);

    // How much of the pipes' time the instruction would use if it came next, in 256ths.
    uint32_t efficiency(const Instruction& next) const;

private:
    bool pairs(const Instruction& next) const;
    uint32_t paired_cycles(const Instruction& next) const;
    void wait_for_address(const Instruction& next);

    const Instruction* waiting_ = nullptr; // in the U pipe, for a partner
    Resources last_defs_;
    uint32_t time_ = 0;
    uint32_t cost_ = 0;
    uint32_t x87_ready_ = 0;
};

bool PipeModel::pairs(const Instruction& next) const
{
    if (!waiting_ || !next.has(Property::pairs_in_v))
        return false;
    Resources written = waiting_->defs.without(forwarded);
    return !next.uses.has_any(written) && !next.defs.has_any(written.without(any_memory));
}

uint32_t PipeModel::paired_cycles(const Instruction& next) const
{
    bool shares_memory = waiting_->defs.has_any(any_memory) && next.uses.has_any(any_memory);
    return shares_memory ? next.cycles + waiting_->cycles - 1 : std::max(next.cycles, waiting_->cycles);
}

void PipeModel::wait_for_address(const Instruction& next)
{
    if (!delays_address(last_defs_, next))
        return;
    time_ += 1;
    cost_ += interlock_cost;
    last_defs_ = {};
}

void PipeModel::issue(const Instruction& next)
{
    if (pairs(next)) {
        wait_for_address(next);
        time_ += paired_cycles(next);
        cost_ += 2 * paired_cycles(next) - next.cycles - waiting_->cycles;
        last_defs_ = std::exchange(waiting_, nullptr)->defs | next.defs;
        return;
    }
    if (waiting_) {
        time_ += waiting_->cycles;
        cost_ += waiting_->cycles;
        last_defs_ = std::exchange(waiting_, nullptr)->defs;
    }
    wait_for_address(next);
    if (next.has(Property::pairs_in_u)) {
        waiting_ = &next;
        return;
    }
    if (next.has(Property::is_x87)) {
        cost_ += 2 * (std::max(x87_ready_, time_) - time_);
        time_ = std::max(x87_ready_, time_);
        x87_ready_ = time_ + next.cycles + next.latency;
    } else if (next.has(Property::pairs_in_v)) {
        cost_ += next.cycles;
    }
    last_defs_ = next.defs;
    time_ += next.cycles;
}

uint32_t PipeModel::efficiency(const Instruction& next) const
{
    if (pairs(next)) {
        uint32_t slots = 2 * paired_cycles(next) + (delays_address(last_defs_, next) ? interlock_cost : 0);
        return (next.cycles + waiting_->cycles) * 256 / slots;
    }
    uint32_t alone = waiting_ ? waiting_->cycles : 0;
    uint32_t slots = next.cycles + 2 * alone;
    if (delays_address(waiting_ ? waiting_->defs : last_defs_, next))
        slots += interlock_cost;
    if (next.has(Property::is_x87) && x87_ready_ > time_ + alone)
        slots += 2 * (x87_ready_ - time_ - alone);
    if ((next.properties & pairs_anywhere) == Property::pairs_in_v)
        slots += next.cycles;
    return next.cycles * 256 / slots;
}

size_t tracker_index(Resource resource)
{
    return std::countr_zero(static_cast<unsigned>(resource));
}

} // namespace

void BlockScheduler::add_edge(uint8_t from, uint8_t to)
{
    if (from == to || std::exchange(nodes_[to].last_predecessor, from) == from)
        return;
    edges_.push_back(to);
    ++nodes_[from].edge_count;
    ++nodes_[to].waits_for;
    bool interlocks = to < block_.size() && delays_address(block_[from].defs, block_[to]);
    nodes_[from].priority = std::max(nodes_[from].priority, nodes_[to].priority + (interlocks ? interlock_cost : 0));
}

// Writes whose values nobody reads, as most writes of the flags are, may come in any order among themselves.
void BlockScheduler::track_value(uint8_t from, Tracker& tracker, Resource resource)
{
    if (block_[from].defs.has(resource)) {
        for (uint8_t reader : tracker.readers)
            add_edge(from, reader);
        if (tracker.readers.empty())
            add_edge(from, tracker.writers.front());
        else
            tracker.writers.clear();
        tracker.readers.clear();
        tracker.writers.push_back(from);
    }
    if (block_[from].uses.has(resource)) {
        for (uint8_t writer : tracker.writers)
            add_edge(from, writer);
        tracker.readers.push_back(from);
    }
}

// Two stores may be to different places, so neither makes the other dead.
void BlockScheduler::track_memory(uint8_t from, Tracker& tracker, bool reads, bool writes)
{
    if (reads || writes)
        add_edge(from, tracker.writers.front());
    if (writes) {
        for (uint8_t reader : tracker.readers)
            add_edge(from, reader);
        tracker.readers.clear();
        tracker.writers.front() = from;
    } else if (reads) {
        tracker.readers.push_back(from);
    }
}

void BlockScheduler::add_dependencies(uint8_t from)
{
    const Instruction& instruction = block_[from];
    Resources touched = instruction.uses | instruction.defs;
    for (size_t bit = 0; bit <= tracker_index(Resource::flags); ++bit)
        if (auto resource = static_cast<Resource>(1 << bit); touched.has(resource))
            track_value(from, trackers_[bit], resource);

    bool keeps_place = memory_order_ == MemoryOrder::strict && touched.has_any(any_memory);
    for (Resource memory : {Resource::frame_memory, Resource::static_memory})
        track_memory(from, trackers_[tracker_index(memory)], instruction.uses.has(memory),
                     instruction.defs.has(memory) || keeps_place);
    track_memory(from, trackers_[tracker_index(Resource::x87)], false, touched.has(Resource::x87));
}

// Behind the movable instructions stands a node that reads and writes everything.
void BlockScheduler::build_graph(size_t movable)
{
    nodes_.assign(movable + 1, {});
    edges_.clear();
    for (Tracker& tracker : trackers_) {
        tracker.readers.assign(1, static_cast<uint8_t>(movable));
        tracker.writers.assign(1, static_cast<uint8_t>(movable));
    }
    for (size_t i = movable; i-- > 0;) {
        const Instruction& instruction = block_[i];
        nodes_[i].first_edge = static_cast<uint32_t>(edges_.size());
        add_dependencies(static_cast<uint8_t>(i));
        bool runs_alone = !instruction.properties.has_all(pairs_anywhere);
        nodes_[i].priority += instruction.cycles * (runs_alone ? 2 : 1) + instruction.latency;
    }
}

// Returns the cost of the order.
uint32_t BlockScheduler::choose_order(size_t movable)
{
    ready_.clear();
    order_.clear();
    for (size_t i = 0; i < movable; ++i)
        if (nodes_[i].waits_for == 0)
            ready_.push_back(static_cast<uint8_t>(i));

    PipeModel pipes;
    auto merit = [&](uint8_t index) {
        return std::tuple(pipes.efficiency(block_[index]), nodes_[index].priority, nodes_[index].edge_count);
    };
    while (!ready_.empty()) {
        auto best =
            std::max_element(ready_.begin(), ready_.end(), [&](uint8_t a, uint8_t b) { return merit(a) < merit(b); });
        const Node& node = nodes_[order_.emplace_back(*best)];
        pipes.issue(block_[*best]);
        ready_.erase(best);
        for (uint8_t successor : std::span(edges_).subspan(node.first_edge, node.edge_count))
            if (--nodes_[successor].waits_for == 0 && successor != movable)
                ready_.insert(ready_.begin(), successor);
    }
    if (movable < block_.size())
        pipes.issue(block_[order_.emplace_back(static_cast<uint8_t>(movable))]);
    return pipes.cost();
}

std::span<const uint8_t> BlockScheduler::schedule(std::span<const Instruction> block)
{
    size_t movable = block.size() - block.back().has(Property::ends_block);
    if (movable < 2)
        return {};
    PipeModel as_generated;
    for (const Instruction& instruction : block)
        as_generated.issue(instruction);
    if (as_generated.cost() == 0)
        return {};

    block_ = block;
    build_graph(movable);
    return choose_order(movable) < as_generated.cost() ? order_ : std::span<const uint8_t>{};
}

} // namespace qz::backend::pentium
