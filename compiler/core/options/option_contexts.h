// A declaration remembers the options and warning states under which it was read, so that a body that is compiled
// later (a member defined in its class, a template instance) is compiled under them.
#pragma once

#include <cstdint>

namespace qz {

// serial << 16 | checksum; zero names no context.
using OptionContextId = uint32_t;

OptionContextId current_option_context();
void load_option_context(OptionContextId id);

// These bracket deferred work. Nesting beyond 256 is E2489.
void push_option_context(OptionContextId id);
void pop_option_context();

} // namespace qz
