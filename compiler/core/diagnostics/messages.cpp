// The built-in texts, and the language module that may replace them.
//
// A language module lies beside the compiler and has the user's language for its extension: "qzc32.DEU". Each of its
// lines is a number, a blank and the text, in which "\n" and "\r" stand for line ends.
#include "compiler/core/diagnostics/messages.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/user_settings.h"

#include <charconv>
#include <optional>
#include <unordered_map>

namespace qz {
namespace {

struct ResourceText {
    int id;
    const char* text;
};

constexpr ResourceText built_in_texts[] = {
#define MESSAGE(code, name, text) {static_cast<int>(Message::name), #code " " text},
#include "compiler/core/diagnostics/messages.def"
#undef MESSAGE
#define TEXT(id, name, text) {id, text},
#include "compiler/core/diagnostics/texts.def"
#undef TEXT
};

static_assert(static_cast<int>(first_error) == 15 && static_cast<int>(first_warning) == 508 && warning_count == 86);

using ResourceModule = std::unordered_map<int, std::string>;

// Found at the first use of a text, and kept for the life of the process.
std::optional<ResourceModule> resource_module;

std::string with_line_ends(std::string_view text)
{
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        bool is_line_end = text.substr(i, 2) == "\\n" || text.substr(i, 2) == "\\r";
        result += !is_line_end ? text[i] : text[++i] == 'n' ? '\n' : '\r';
    }
    return result;
}

ResourceModule parse_resource_module(std::string_view contents)
{
    ResourceModule texts;
    for (std::string_view line : platform::split(contents, '\n')) {
        int id = 0;
        const char* end = line.data() + line.size() - line.ends_with('\r');
        auto [blank, error] = std::from_chars(line.data(), end, id);
        if (error == std::errc() && blank != end)
            texts[id] = with_line_ends({blank + 1, end});
    }
    return texts;
}

std::string configured_language()
{
    constexpr std::string_view key = "Software\\Vestrio\\Locales";
    auto language = platform::read_user_registry(key, platform::program_path());
    return (language ? *language : platform::read_user_registry(key, "").value_or("")).substr(0, 4);
}

ResourceModule find_resource_module()
{
    std::string compiler = platform::module_path(built_in_texts);
    std::string abbreviation = platform::language_abbreviation();
    for (const std::string& language : {configured_language(), abbreviation, abbreviation.substr(0, 2)})
        if (!language.empty())
            if (auto contents = platform::read_text_file(platform::replace_extension(compiler, '.' + language)))
                return parse_resource_module(*contents);
    return {};
}

std::string load_text(int id)
{
    if (!resource_module)
        resource_module = find_resource_module();
    if (auto found = resource_module->find(id); found != resource_module->end())
        return found->second;
    for (const ResourceText& entry : built_in_texts)
        if (entry.id == id)
            return entry.text;
    return {};
}

} // namespace

std::string load_resource_text(Message message)
{
    return load_text(static_cast<int>(message));
}
std::string load_resource_text(Text text)
{
    return load_text(static_cast<int>(text));
}
std::string load_resource_text_indexed(Text base, int index)
{
    return load_text(static_cast<int>(base) + index);
}

} // namespace qz
