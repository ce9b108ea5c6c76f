// A macro is expanded by pushing its stored text on the input stack; the ordinary scanner then reads it in place, and
// a parameter mark pushes the argument in turn. Nothing is copied but the arguments.
#pragma once

#include "compiler/core/lex/names.h"

#include <string>

namespace qz {

struct InputSource;

// The quick test that spares nearly all identifiers the call of recognize_macro.
inline bool may_be_macro(const NameRecord* name)
{
    return name->macro || name->is_reserved;
}

// For a name that has just been read. True when it has been consumed as a macro call, a built-in macro or `defined`:
// what it stands for is read next.
bool recognize_macro(NameRecord* name);

// The rest of a directive line with its macros expanded, as source text without blanks at its ends.
std::string scan_expanded_line();

// For the input stack: a mark of a macro text has just been read, or the replacement of a macro has ended.
void follow_macro_mark(int mark);
void end_macro_expansion(const InputSource& source);

} // namespace qz
