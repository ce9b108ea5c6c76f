#include "platform/user_settings.h"

#include "platform/registry.h"

#include <cstdlib>
#include <utility>

namespace qz::platform {
namespace {

std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string_view locale_name()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (std::string_view name = environment(variable); !name.empty())
            return name;
    return {};
}

} // namespace

std::optional<std::string> read_user_registry(std::string_view key, std::string_view value_name)
{
    RegistryKey settings;
    std::string text;
    if (open_key(Hive::current_user, key, KeyAccess::read, settings) != RegistryStatus::ok ||
        read_string(settings, value_name, text) != RegistryStatus::ok)
        return std::nullopt;
    return text;
}

std::string language_abbreviation()
{
    constexpr std::pair<std::string_view, const char*> languages[] = {
        {"de", "DEU"}, {"en_GB", "ENG"}, {"en", "ENU"}, {"es", "ESP"},    {"fr", "FRA"},
        {"it", "ITA"}, {"ja", "JPN"},    {"ko", "KOR"}, {"nl", "NLD"},    {"pt_BR", "PTB"},
        {"pt", "PTG"}, {"ru", "RUS"},    {"sv", "SVE"}, {"zh_TW", "CHT"}, {"zh", "CHS"}};
    for (auto [prefix, abbreviation] : languages)
        if (locale_name().starts_with(prefix))
            return abbreviation;
    return {};
}

} // namespace qz::platform
