// #if and its kin. Each file has a stack of the groups that it has taken and not yet closed; false groups are skipped
// on the spot and need no entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qz {

// Whether the conditional is the first thing in an include file, and so may be its include guard.
enum class GuardSearch : uint8_t { off, on };

void do_if_group(GuardSearch guard_search);
void do_ifdef();
void do_ifndef(GuardSearch guard_search);
void do_elif();
void do_else_group();
void do_endif();

size_t open_conditional_count();

// At the end of a file: drops the groups that it has left open. Returns the line of the innermost, or zero.
uint32_t drop_open_conditionals();

// Defined with the expression parser: the truth of the constant expression at the current token.
bool parse_directive_condition();

} // namespace qz
