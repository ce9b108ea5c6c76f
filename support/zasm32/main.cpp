// zasm32 source[/option...] [,object] [;]
//
// The arguments are one text, which may also come from "@file". The source's extension defaults to ".asm". Of the
// options only /Dname[=number] has an effect; names are always case-sensitive.
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/zasm32/assembler.h"
#include "support/zasm32/tokens.h"

#include <cstdio>

namespace qz::zasm32 {
namespace {

struct Command {
    std::string source;
    std::string object;
    std::vector<std::string> definitions;
};

std::string read_text(const std::string& path)
{
    auto text = platform::read_text_file(path);
    if (!text)
        throw std::runtime_error("Cannot read " + path);
    return std::move(*text);
}

std::string_view unquoted(std::string_view name)
{
    name = platform::trim(name);
    return name.size() > 1 && name.starts_with('"') && name.ends_with('"') ? name.substr(1, name.size() - 2) : name;
}

std::optional<std::string> find_source(std::string_view name)
{
    const auto path = platform::resolve_path(std::string(name) + ".asm");
    return path || platform::extension_of(name).empty() ? path : platform::resolve_path(name);
}

// A slash may start an option or separate directories: the source is the longest start of the text that names a file.
Command parse_command(std::string_view text)
{
    text = platform::trim(text.substr(0, text.find_last_not_of("; \t\r\n") + 1));
    const size_t after_quotes = text.starts_with('"') ? text.find('"', 1) : 0;
    const size_t spaced_comma = text.find(" ,", after_quotes);
    const size_t comma = spaced_comma != text.npos ? spaced_comma + 1 : text.find(',', after_quotes);
    const std::string_view front = text.substr(0, comma);

    size_t end = front.size();
    std::optional<std::string> source;
    while (!(source = find_source(unquoted(front.substr(0, end))))) {
        end = end == 0 ? front.npos : front.rfind('/', end - 1);
        if (end == front.npos)
            throw std::runtime_error("Cannot find the source file in '" + std::string(front) + "'");
    }
    Command command{*source, std::string(platform::base_name_of(*source)), {}};
    if (comma != text.npos)
        command.object = unquoted(text.substr(comma + 1));
    command.object = platform::add_default_extension(command.object, ".obj");
    for (std::string_view option : platform::split(front.substr(end), '/'))
        if (option.starts_with('D') || option.starts_with('d'))
            command.definitions.emplace_back(platform::trim(option.substr(1)));
    return command;
}

int run(std::string_view text)
{
    if (text.empty())
        throw std::runtime_error("usage: zasm32 source[/option...] [,object]");
    const Command command =
        text.starts_with('@') ? parse_command(read_text(std::string(text.substr(1)))) : parse_command(text);
    try {
        const platform::Bytes object = assemble(read_text(command.source), command.source, command.definitions);
        if (!platform::write_file(command.object, object))
            throw std::runtime_error("Cannot write " + command.object);
        return 0;
    } catch (const SourceError& error) {
        platform::delete_file(command.object);
        std::printf("Error %s %u: %s\n", command.source.c_str(), error.line, error.what());
        return 1;
    }
}

} // namespace
} // namespace qz::zasm32

int main(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; ++i)
        text += std::string(argv[i]) + ' ';
    try {
        return qz::zasm32::run(qz::platform::trim(text));
    } catch (const std::exception& error) {
        std::printf("Error: %s\n", error.what());
        return 1;
    }
}
