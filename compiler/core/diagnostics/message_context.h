// What reporting needs to know of the layers above it. The compile driver defines these.
#pragma once

#include <string>

namespace qz {

// The function that is being compiled, as messages name it; empty outside functions.
std::string current_function_text();

// Inside a template instance, reports the chain of instantiations that led there.
void report_enclosing_instantiations();

// The compile is being given up: a precompiled header that is half written must go.
void note_fatal_message();

} // namespace qz
