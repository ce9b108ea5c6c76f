// Hashing and comparing the names of debug symbols. A mangled name ("@" first) is hashed and compared by its base,
// the part before its signature, so that all overloads of a function meet in one bucket.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz::debuginfo {

struct NameHash {
    uint16_t hash;
    size_t base_length;
};

NameHash debug_name_hash(std::string_view text);

inline std::string_view name_base(std::string_view text)
{
    return text.substr(0, debug_name_hash(text).base_length);
}

bool equal_ignoring_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// A debug name as the user reads it: each "::" part that is mangled ("@" first, or "~@" for a destructor) made
// readable, the others kept. A name without "@" is returned unchanged.
std::string display_qualified_name(std::string_view text);

} // namespace qz::debuginfo
