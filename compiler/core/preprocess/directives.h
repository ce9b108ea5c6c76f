// Lines that begin with `#`. Each handler starts at the first character behind the directive's name and its blanks,
// and leaves the line end to the scanner.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

enum class Directive : uint8_t {
    none, // a `#` alone
    unknown,
    define,
    if_condition,
    if_defined,
    if_not_defined,
    end_if,
    else_group,
    else_if,
    line,
    pragma,
    undefine,
    include,
    error,
};

// These two start behind the `#`. Identifying reads the name and reports nothing.
void do_directive();
Directive identify_directive();

// Passes empty lines. When the next line is a directive, its `#` is consumed and the result is true.
bool skip_to_directive();

// The first directive of an include file, where a conditional may turn out to guard the file.
void do_first_directive();

// Reports E2047 and skips the line.
void reject_directive(std::string_view name);

// The rest of the line as it stands, but for splices.
std::string read_raw_line();

void define_macro();
void do_include();

// Defined with the pragmas.
void do_pragma();

} // namespace qz
