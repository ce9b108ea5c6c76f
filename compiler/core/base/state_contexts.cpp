#include "compiler/core/base/state_contexts.h"

#include "compiler/core/base/evaluator.h"
#include "compiler/core/base/state.h"

#include <vector>

namespace qz {

// A copy of each registered struct, in the order of the list of regions.
struct StateContext {
    StateContext()
    {
        for (const StateRegion* region = StateRegion::first; region; region = region->next) {
            copies.push_back({region, operator new(region->size)});
            region->construct(copies.back().place);
        }
    }

    StateContext(const StateContext&) = delete;
    StateContext& operator=(const StateContext&) = delete;

    ~StateContext()
    {
        for (auto [region, place] : copies) {
            region->destroy(place);
            operator delete(place);
        }
    }

    void move_out()
    {
        for (auto [region, place] : copies)
            region->move(place, region->live);
    }

    void move_in()
    {
        for (auto [region, place] : copies)
            region->move(region->live, place);
    }

    struct Copy {
        const StateRegion* region;
        void* place;
    };

    std::vector<Copy> copies;
    bool active = false; // its client is running in it
    bool held_by_queries = false;
    bool held_by_evaluator = false;
};

namespace {

struct Contexts {
    StateContext* current = nullptr;
    StateContext* compile = nullptr;
    StateContext* shared = nullptr;
    std::vector<StateContext*> suspended;
} contexts;

void reset(const StateRegion& region)
{
    region.destroy(region.live);
    region.construct(region.live);
}

void make_current(StateContext* context)
{
    if (context != contexts.current) {
        if (contexts.current)
            contexts.current->move_out();
        context->move_in();
        contexts.current = context;
    }
    context->active = true;
}

StateContext* on_demand(StateContext*& context)
{
    if (!context)
        context = new StateContext;
    return context;
}

void free_state_context(StateContext*& context)
{
    if (context && context == contexts.current) {
        for (const StateRegion* region = StateRegion::first; region; region = region->next)
            reset(*region);
        contexts.current = nullptr;
    }
    std::erase(contexts.suspended, context);
    delete std::exchange(context, nullptr);
}

void free_shared_context_unless_held()
{
    if (!contexts.shared->held_by_queries && !contexts.shared->held_by_evaluator)
        free_state_context(contexts.shared);
}

} // namespace

void reset_compile_state()
{
    for (const StateRegion* region = StateRegion::first; region; region = region->next)
        if (region->lifetime == StateRegion::Lifetime::unit)
            reset(*region);
}

void switch_state_context(StateContext* context)
{
    StateContext* previous = contexts.current;
    bool was_active = previous && std::exchange(previous->active, false);
    if (context) {
        if (was_active && context != previous)
            contexts.suspended.push_back(previous);
        make_current(context);
    } else if (!contexts.suspended.empty()) {
        make_current(contexts.suspended.back());
        contexts.suspended.pop_back();
    }
}

StateContext* get_compile_context()
{
    return on_demand(contexts.compile);
}

StateContext* open_query_context()
{
    on_demand(contexts.shared)->held_by_queries = true;
    return contexts.shared;
}

StateContext* open_eval_context(ContextSharing sharing)
{
    bool can_share = sharing == ContextSharing::shared && !(contexts.shared && contexts.shared->held_by_evaluator);
    StateContext* context = can_share ? on_demand(contexts.shared) : new StateContext;
    context->held_by_evaluator = true;
    return context;
}

void enter_query_context()
{
    if (evaluator)
        evaluator->select_current_debug_module();
    switch_state_context(open_query_context());
}

void free_compile_context()
{
    free_state_context(contexts.compile);
}

void close_query_context()
{
    if (!contexts.shared)
        return;
    contexts.shared->held_by_queries = false;
    free_shared_context_unless_held();
}

void close_eval_context(StateContext* context)
{
    context->held_by_evaluator = false;
    if (context == contexts.shared)
        free_shared_context_unless_held();
    else
        free_state_context(context);
}

} // namespace qz
