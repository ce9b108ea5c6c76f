// One translation unit, from the opening of its source to the end of its output.
#pragma once

#include "compiler/core/driver/compile_driver.h"

namespace qz {

// The part of the set-up that the evaluator shares: types, keywords and an empty file scope for the current options.
void init_front_end();

// Opens the main source and defines the macros that it starts with.
void open_unit(std::string_view file_name, CompileClient& client);

// Reads the first token, opens the output and declares what generated code refers to.
void start_unit();

// Reads all declarations and generates what they leave pending.
void compile_unit();

// Completes the output, unless there are errors or no code is wanted: then it is removed.
void finish_compilation();

// Closes whatever a jump has left open, and removes the output.
void abandon_unit();

} // namespace qz
