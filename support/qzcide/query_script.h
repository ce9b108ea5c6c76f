// The IDE's side of the browser and completion call-backs, as a script: each query names what the IDE would ask, and
// its answer comes back as a line of text. The exports are found by name in the loaded compiler library, as the IDE
// finds them.
//
//     kind                  the completion kind, and the argument index after a blank
//     complete              the names that fit, "N: a, b*, c" (* reached through an element or member)
//     overloads             the functions that the call may reach, as declarations
//     unrequest             clears the request for names of file scope
//     list FLAGS [PATH]     BROWSERGETSYMBOLS counted and fetched with the same flags, "N: a, b"
//     text FLAGS PATH       BROWSERGETSYMBOLTEXT
//     flags PATH            BROWSERGETSYMBOLFLAGS in hexadecimal; `code PATH` the type code
//     where PATH            the declaration's "file:line"; `refs PATH` every reference so
//
// A PATH is a name looked up at file scope (or at the completion point), or an included file's name, then "/member",
// "/parameter" or "/included file" as often as needed; "-" is no handle at all. Unknown queries and names answer "?".
#pragma once

#include <string>
#include <vector>

#pragma GCC visibility push(default)

namespace qz::ide {

// Runs the script against the record that the completion call-back received, or null in the browser's.
std::vector<std::string> run_queries(const std::vector<std::string>& script, void* completion_record);

} // namespace qz::ide

#pragma GCC visibility pop
