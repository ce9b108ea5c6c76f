// The answers of code completion: which names fit at the point where the completion compile stopped, and which
// functions a call there may reach. Both follow the counting call, fetching call protocol of the exports.
#pragma once

#include "compiler/core/base/kibitz.h"
#include "compiler/ide/browse/handles.h"

namespace qz::browse {

// With null handles: computes and remembers the answer and returns its size. With handles: writes at most
// `max_count` of them (and their reach bytes when `reach` is not null), scoped names first, forgets the answer and
// returns the number written. The record must come from the completion call-back and not be of kind none.
int32_t valid_symbols(int32_t max_count, uint8_t* reach, Handle* handles, KibitzRecord& record);

// The same for the functions that a call may resolve to; only for a record of kind call_arguments.
int32_t overloads(int32_t max_count, Handle* handles, KibitzRecord& record);

} // namespace qz::browse
