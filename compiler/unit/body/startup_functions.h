// The functions that build the unit's static objects before `main` and destroy them after it.
#pragma once

namespace qz {

// Generates the start-up function and the exit function with this number, each only if it has something to do.
void generate_startup_and_exit_functions(int number);

bool static_objects_pending();

} // namespace qz
