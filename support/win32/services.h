// The functions that the host implements for the guest. Each is an ordinary C++ function whose parameters after the
// process stand for the guest's stack arguments. Its table entry is all that the build needs to write the guest's
// side, a trap and a return, into the DLL that exports it.
#pragma once

#include "support/win32/address_space.h"

#include <bit>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace qz::win32 {

class Process;

// A parameter that must point to a zero-terminated text. The view ends before the zero.
struct String : std::string_view {
    Address address;

    const char* c_str() const { return data(); }
    Address address_of(size_t position) const { return position == npos ? 0 : address + position; }
};

// Walks arguments on the guest's stack. As a last parameter it stands for "...".
class Arguments {
public:
    Arguments(const AddressSpace& memory, Address first) : memory_(&memory), next_(first) {}

    template <typename T>
    T take()
    {
        if constexpr (std::is_same_v<T, Arguments>) {
            return *this;
        } else if constexpr (std::is_same_v<T, String>) {
            const auto address = take<Address>();
            return {memory_->string(address), address};
        } else {
            T value{};
            std::memcpy(&value, memory_->readable(next_, guest_size<T>).data(), guest_size<T>);
            next_ += round_up(guest_size<T>, 4);
            return value;
        }
    }

    // The host's `long double` is the guest's x87 format with more padding.
    template <typename T>
    static constexpr uint32_t guest_size = std::is_same_v<T, long double> ? 10 : sizeof(T);

private:
    const AddressSpace* memory_;
    Address next_;
};

// Where the guest expects the result. The host leaves the bits of a real in EDX:EAX for the stub to load.
enum class ResultKind { none, integer, real };

struct Service {
    std::string_view name;
    uint32_t argument_count;
    ResultKind result;
    uint64_t (*invoke)(Process& process, Arguments arguments);
};

template <typename Result>
constexpr ResultKind result_kind = std::is_void_v<Result>           ? ResultKind::none
                                   : std::is_same_v<Result, double> ? ResultKind::real
                                                                    : ResultKind::integer;

template <auto function, typename Result, typename... Parameters>
constexpr Service describe_service(std::string_view name, Result (*)(Process&, Parameters...))
{
    const auto invoke = [](Process& process, [[maybe_unused]] Arguments arguments) -> uint64_t {
        // Braces take the arguments from left to right.
        const std::tuple<Process&, Parameters...> values{process, arguments.take<Parameters>()...};
        if constexpr (result_kind<Result> == ResultKind::none)
            return std::apply(function, values), 0;
        else if constexpr (result_kind<Result> == ResultKind::real)
            return std::bit_cast<uint64_t>(std::apply(function, values));
        else
            return static_cast<uint64_t>(std::apply(function, values));
    };
    return {name, sizeof...(Parameters), result_kind<Result>, invoke};
}

template <auto function>
constexpr Service service(std::string_view name)
{
    return describe_service<function>(name, function);
}

enum class Library { ntdll, kernel32, crt, user32 };

// System services are `__stdcall` and run with the processor stopped, so they may change or park their thread. Those of
// the C library are `__cdecl` and run while the processor waits; they touch only memory.
struct ServiceTable {
    Library library;
    std::span<const Service> services;
};

extern const ServiceTable ntdll_services, kernel32_services, clock_services;
extern const ServiceTable stdio_services, stdlib_services, string_services, string_extension_services, math_services,
    time_services;
extern const ServiceTable low_level_io_services, system_message_services, debug_services, user32_services;

constexpr const ServiceTable* service_tables[] = {
    &ntdll_services, &kernel32_services, &stdio_services,        &stdlib_services,           &string_services,
    &math_services,  &time_services,     &low_level_io_services, &string_extension_services, &system_message_services,
    &clock_services, &debug_services,    &user32_services, // the debugger's stay last
};

// The number that a stub passes in EAX is `table * services_per_table + position`.
constexpr uint32_t services_per_table = 256;

} // namespace qz::win32
