// What code without debug information does from one of its instructions until it returns, read from its bytes: where
// its return address lies, how many bytes of arguments the return removes, and where the caller's EBX, EDI, ESI and
// EBP lie meanwhile. The compiler's helpers, the linker's jumps into a DLL and the library's small routines keep no
// frame and tell nothing of what they saved; their callers' register variables are found only this way.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace qz::ide {

struct CodeExit {
    enum class Source : uint8_t {
        unchanged, // the register still holds the caller's value
        on_stack,  // the code saved it and restores it from there
        lost,      // the code changes it and does not restore it, or the paths to the return disagree
    };
    struct Register {
        Source source = Source::unchanged;
        uint32_t offset = 0; // from ESP at the instruction, for `on_stack`
    };
    uint32_t return_offset = 0;     // of the return address, from ESP at the instruction
    uint32_t arguments_removed = 0; // by the return, beyond the return address
    // The code leaves by a jump through memory, such as the linker's jump into a DLL: the return address is the
    // one that the code jumped to will use, and what that removes is not known.
    bool leaves_by_jump = false;
    std::array<Register, 4> registers{}; // EBX, EDI, ESI, EBP, the order of a frame's saved registers
};

// Reads up to `count` bytes of the program at `address` and gives how many it read.
using CodeReader = std::function<uint32_t(uint32_t address, void* destination, uint32_t count)>;

// Follows every path from the instruction at `address` to a return, through jumps and into the routines that it
// calls directly. Nothing when it meets an instruction that it does not know, a stack pointer that it cannot follow
// (one set from a register, a frame pointer taken down), a call through memory or a register, or paths that disagree
// on where the return address lies.
std::optional<CodeExit> read_code_exit(uint32_t address, const CodeReader& read);

} // namespace qz::ide
