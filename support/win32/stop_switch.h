// Where the one Unicorn build whose internals the process model knows keeps its switch for stops between blocks.
// The build takes these places only where engine_check/probe.cpp has seen the linked library behave as they say.
#pragma once

#include <cstddef>

namespace qz::win32 {

// The byte of the engine's state that is the field `no_exit_request`, and the size of that state.
inline constexpr size_t stop_switch_offset = 0x78A;
inline constexpr size_t engine_state_size = 0x39B0;

} // namespace qz::win32
