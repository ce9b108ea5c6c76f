// A header that consists of one `#ifndef NAME` or `#if !defined NAME` group is remembered with that name. While the
// name is a macro, including the header again would yield nothing, so it is not even opened.
#pragma once

#include "compiler/core/lex/names.h"

#include <string_view>

namespace qz {

bool include_is_guarded(std::string_view path);

// At the #endif of a group that began the current file: records the guard if nothing follows.
void check_guard_end(NameRecord* macro, uint32_t first_line);

} // namespace qz
