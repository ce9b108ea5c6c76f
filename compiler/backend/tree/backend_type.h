// What the back end knows of a type: its class, its size and its sign. Descriptors are shared and never change, so
// nodes hold them by pointer.
#pragma once

#include "compiler/core/base/forward.h"

#include <cstdint>

namespace qz::backend {

// The order matters: everything up to `function` fits a general register.
enum class ValueKind : uint8_t {
    none = 0,
    byte = 2,
    integer = 4, // 16 or 32 bits
    pointer = 5,
    function = 8, // as a value, the address of the code
    int64 = 9,
    floating = 10, // float, double or long double, by the size
    array = 13,
    structure = 14,
};

// How a function receives its arguments and who removes them.
enum class CallProtocol : uint8_t {
    in_registers,  // __fastcall: EAX, EDX and ECX first, the rest pushed left to right; the callee removes them
    caller_pops,   // __cdecl and every variadic function: pushed right to left
    left_to_right, // __pascal: the callee removes them
    callee_pops,   // __stdcall: pushed right to left
};

struct BackendType {
    ValueKind kind = ValueKind::none;
    int32_t size = 0;
    bool is_signed = false;
    CallProtocol protocol = CallProtocol::caller_pops; // of a function

    constexpr bool is_void() const { return kind == ValueKind::none; }
    constexpr bool is_integer() const { return kind == ValueKind::byte || kind == ValueKind::integer; }
    constexpr bool is_pointer() const { return kind == ValueKind::pointer; }
    constexpr bool is_int64() const { return kind == ValueKind::int64; }
    constexpr bool is_floating() const { return kind == ValueKind::floating; }
    constexpr bool is_block() const { return kind >= ValueKind::array; }
    constexpr bool fits_register() const { return kind != ValueKind::none && kind <= ValueKind::function; }

    // In the frame, nothing is aligned to more than four bytes.
    constexpr int32_t alignment() const { return size > 2 ? 4 : size == 2 ? 2 : 1; }
};

namespace types {
inline constexpr BackendType none{};
inline constexpr BackendType int8{ValueKind::byte, 1, true};
inline constexpr BackendType uint8{ValueKind::byte, 1};
inline constexpr BackendType int16{ValueKind::integer, 2, true};
inline constexpr BackendType uint16{ValueKind::integer, 2};
inline constexpr BackendType int32{ValueKind::integer, 4, true};
inline constexpr BackendType uint32{ValueKind::integer, 4};
inline constexpr BackendType int64{ValueKind::int64, 8, true};
inline constexpr BackendType uint64{ValueKind::int64, 8};
inline constexpr BackendType float32{ValueKind::floating, 4, true};
inline constexpr BackendType float64{ValueKind::floating, 8, true};
inline constexpr BackendType float80{ValueKind::floating, 10, true};
inline constexpr BackendType pointer{ValueKind::pointer, 4};
} // namespace types

// The descriptor of a front-end type. That of a function tells its calling protocol.
const BackendType* backend_type_of(const TypeRecord* type);

// The one descriptor of the arrays or structures of a size; it lasts for the compile.
const BackendType* block_backend_type(int32_t size, ValueKind kind);

const BackendType* call_conv_backend_type(CallProtocol protocol);

} // namespace qz::backend
