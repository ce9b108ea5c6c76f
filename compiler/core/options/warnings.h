// The table through which the host and the -w switch know the warnings.
#pragma once

#include "compiler/core/diagnostics/messages.h"

namespace qz {

struct WarningEntry {
    char id[3];     // not unique: a switch by id acts on every entry that has it
    char number[4]; // "8000" to "8085"
    bool on;        // at the start of the compile
};

struct WarningTable {
    WarningEntry entries[warning_count];
    char terminator;
};

extern "C" [[gnu::visibility("default")]] WarningTable WARNINGS;

void restore_default_warnings(); // the built-in states go into WARNINGS
void reset_current_warnings();   // those of WARNINGS come into force
void publish_current_warnings(); // those in force go into WARNINGS

} // namespace qz
