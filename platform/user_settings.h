// The user's registry and language.
//
// HKEY_CURRENT_USER is the text file qz/registry in the user's configuration directory ($XDG_CONFIG_HOME, else
// ~/.config). A line "[Software\Vestrio\Locales]" opens a key, "name=value" is one of its values, and "=value" its
// unnamed value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qz::platform {

std::optional<std::string> read_user_registry(std::string_view key, std::string_view value_name);

// The three-letter abbreviation of the user's language, such as "DEU"; empty when none is set.
std::string language_abbreviation();

} // namespace qz::platform
