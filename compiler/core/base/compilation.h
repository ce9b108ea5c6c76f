// In what situation the compiler runs, and how any part of it gets back to the compile driver.
#pragma once

#include "compiler/core/base/state.h"

#include <cstdint>
#include <optional>

namespace qz {

enum class CompilerState : uint8_t { idle = 0, compiling = 1, evaluating = 3 };

// Browse and code-completion compiles generate no code and only mark errors.
enum class CompileMode : uint8_t { compile = 0, browse = 2, kibitz = 3 };

// Bounds which options may still change.
enum class CompilePhase : uint8_t { no_source = 0, source_open = 1, output_open = 2 };

enum class CompileResult : int32_t { clean = 0, warnings = 1, errors = 2, fatal = 3, needs_assembly = 4 };

extern CompilerState compiler_state;
extern CompileMode compile_mode;
extern CompilePhase compile_phase;
extern bool cplusplus_mode;

// The name of the source file that is being read, for messages and for the host; null outside a compile.
extern "C" [[gnu::visibility("default")]] const char* FILENAME;

inline bool in_evaluator()
{
    return compiler_state == CompilerState::evaluating;
}

enum class RecoveryCode : uint8_t {
    evaluation_abandoned = 1,
    stopped = 2, // too many messages, or the back end gave up
    restart_through_assembly = 3,
    fatal = 4,
    completion_point = 5,
    user_break = 6,
    out_of_memory = 7,
};

// The exception that carries a jump. Only catch_recovery catches it.
struct Recovery {
    RecoveryCode code;
};

[[noreturn]] void leave_compilation(RecoveryCode code);

// Runs `work` as a recovery point; the result is the code of the jump that ended it, if one did.
template <class Work>
std::optional<RecoveryCode> catch_recovery(Work&& work)
{
    try {
        work();
        return std::nullopt;
    } catch (const Recovery& recovery) {
        jump_in_progress = false;
        return recovery.code;
    }
}

// Reports F1008 and leaves.
[[noreturn]] void fatal_out_of_memory();

// The lowest address that the stack may reach; null where nobody has set one.
extern const char* stack_limit;

// Everything that recurses as deeply as the source nests calls this, so that absurd nesting ends in a message.
inline void check_stack_depth()
{
    if (static_cast<const char*>(__builtin_frame_address(0)) < stack_limit) [[unlikely]]
        fatal_out_of_memory();
}

} // namespace qz
