// The kernel's assertion and warning boxes.
//
// When an invariant of the kernel breaks, the assertion box tells the user what and where, and asks whether to go
// on. Going on returns to the caller, which must then refuse the operation it was doing rather than use what is
// missing; not going on breaks into a debugger when one traces the process, and else ends the host process with a
// failure status. The box is one replaceable function: the embedding program shows it its own way, tests record it.
// Without a replacement the report goes to the standard error stream and execution goes on.
#pragma once

#include <functional>
#include <string>

namespace qz::dbk {

struct DbkAlert {
    enum class Kind { assertion, warning };
    Kind kind;
    std::string text;    // the whole message, as the box shows it
    std::string caption; // the host program's file name
};

// Answers true to go on. A warning's answer is not read.
using DbkAlertBox = std::function<bool(const DbkAlert&)>;

// Installs a box and returns the one it replaces; an empty one restores the default.
DbkAlertBox setDbkAlertBox(DbkAlertBox box);

// The switch that lets assertions show their box; it starts on. Off, a failed assertion only returns.
void setDbkAssertionsEnabled(bool enabled);

// "Assertion failure: "%s"\nin %s at line %d\nContinue execution?\n" with the file shown as "..\win32src\" and
// its name.
void dbkAssert(const char* expression, const char* file, int line);
// "Warning: "%s" in %s at line %d\n", and a break into a debugger when one is there. Callers show it only while
// tracing is on.
void dbkWarning(const char* expression, const char* file, int line);

// Raises the assertion box when `condition` is false, and returns `condition`, so that the caller can refuse:
// `if (!dbkCheck(thread != nullptr, "(thread)")) return error`.
bool dbkCheck(bool condition, const char* expression, const char* file = __builtin_FILE(), int line = __builtin_LINE());

} // namespace qz::dbk
