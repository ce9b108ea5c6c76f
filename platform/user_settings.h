// The user's registry and language.
//
// The user's settings are the current user's hive of registry.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::platform {

// A string value of the current user's hive; absent when the key or value is missing or holds no string.
std::optional<std::string> read_user_registry(std::string_view key, std::string_view value_name);

// The three-letter abbreviation of the user's language, such as "DEU"; empty when none is set.
std::string language_abbreviation();

} // namespace qz::platform
