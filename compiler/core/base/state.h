// The compiler keeps its state in globals, yet the compile driver and the debugger's evaluators take turns with it.
// Each component therefore gathers its globals in one struct and registers it:
//
//     LexerState lexer;
//     const StateRegion lexer_region{lexer};
//
// A new compile puts every registered struct back to `T{}`, and a context switch moves them all out and in.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace qz {

class RootVisitor;

class StateRegion {
public:
    // What outlives a unit (the memory that holds a cached precompiled header) is switched, but not reset.
    enum class Lifetime { unit, context };

    template <class T>
    explicit StateRegion(T& state, Lifetime lifetime = Lifetime::unit)
        : live(&state), size(sizeof(T)), lifetime(lifetime), next(first)
    {
        construct = [](void* place) { new (place) T{}; };
        destroy = [](void* place) { static_cast<T*>(place)->~T(); };
        move = [](void* to, void* from) { *static_cast<T*>(to) = std::move(*static_cast<T*>(from)); };
        if constexpr (requires { &T::visit_roots; })
            visit_roots = [](void* place, RootVisitor& visit) { static_cast<T*>(place)->visit_roots(visit); };
        first = this;
    }

    static inline const StateRegion* first = nullptr;

    void* live;
    size_t size;
    Lifetime lifetime;
    const StateRegion* next;
    void (*construct)(void* place);
    void (*destroy)(void* place);
    void (*move)(void* to, void* from);
    void (*visit_roots)(void* place, RootVisitor& visit) = nullptr; // see header_roots.h
};

// Puts every struct that lasts for one unit back to its initial value.
void reset_compile_state();

// Gives a variable its old value back when the scope is left normally. A jump to the compile driver leaves it alone,
// because the host then inspects the state as it was at the completion point.
template <class T>
class ScopedValue {
public:
    explicit ScopedValue(T& variable) : variable_(variable), saved_(variable) {}
    ScopedValue(T& variable, std::type_identity_t<T> value)
        : variable_(variable), saved_(std::exchange(variable, std::move(value)))
    {
    }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    ~ScopedValue();

    const T& saved() const { return saved_; }

private:
    T& variable_;
    T saved_;
};

// True from leave_compilation until the jump has been caught.
extern bool jump_in_progress;

template <class T>
ScopedValue<T>::~ScopedValue()
{
    if (!jump_in_progress)
        variable_ = std::move(saved_);
}

} // namespace qz
