#include "platform/user_settings.h"

#include "platform/files.h"
#include "platform/text.h"

#include <cstdlib>
#include <utility>

namespace qz::platform {
namespace {

std::string_view environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string registry_file()
{
    if (std::string_view directory = environment("XDG_CONFIG_HOME"); !directory.empty())
        return std::string(directory) + "/qz/registry";
    return std::string(environment("HOME")) + "/.config/qz/registry";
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
    std::string contents = read_text_file(registry_file()).value_or("");
    bool inside_key = false;
    for (std::string_view line : split(contents, '\n')) {
        size_t equals = line.find('=');
        if (line.starts_with('[') && line.ends_with(']'))
            inside_key = equal_ignoring_case(line.substr(1, line.size() - 2), key);
        else if (inside_key && equals != line.npos && equal_ignoring_case(line.substr(0, equals), value_name))
            return std::string(line.substr(equals + 1));
    }
    return std::nullopt;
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
