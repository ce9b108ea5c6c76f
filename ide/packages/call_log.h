// The IDE packages record every call that they do not answer from state of their own, one line each, so that a test
// can read what the program asked of them and in which order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ide::packages {

void log_call(std::string_view line);
const std::vector<std::string>& call_log();
void clear_call_log();
// The index of the first line at or after `from` that starts with `prefix`; -1 when none does.
int find_call(std::string_view prefix, int from = 0);

} // namespace ide::packages
