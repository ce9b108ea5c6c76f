// The response file and the module-definition file that it may name.
#include "support/vlink32/link_request.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/vlink32/link_error.h"

#include <algorithm>
#include <charconv>

namespace qz::vlink32 {
namespace {

// The non-empty pieces between separators, with their quotes removed. Quotes hide separators.
std::vector<std::string> split_outside_quotes(std::string_view text, std::string_view separators)
{
    std::vector<std::string> pieces(1);
    bool is_quoted = false;
    for (char c : text) {
        if (c == '"')
            is_quoted = !is_quoted;
        else if (is_quoted || separators.find(c) == separators.npos)
            pieces.back() += c;
        else
            pieces.emplace_back();
    }
    std::erase(pieces, "");
    return pieces;
}

// Takes the next line and those that continue it, joined by blanks.
std::string take_line(std::string_view& text)
{
    std::string line;
    for (;;) {
        const std::string_view physical = text.substr(0, text.find('\n'));
        text.remove_prefix(std::min(physical.size() + 1, text.size()));
        line += physical.substr(0, physical.find_last_not_of("\r \t") + 1);
        if (!line.ends_with('+'))
            return line;
        line.back() = ' ';
    }
}

// Between the names stand switches that turn debug information and overlays on and off: "/v+" and "/v-" say whether
// the files after them bring debug information.
std::vector<std::string> file_names(std::string_view line, std::vector<bool>& debug_info, bool& wanted)
{
    std::vector<std::string> names;
    for (std::string& piece : split_outside_quotes(line, " \t")) {
        if (!piece.starts_with('/') || piece.find_first_not_of("/vo+-") != piece.npos) {
            names.push_back(std::move(piece));
            debug_info.push_back(wanted);
            continue;
        }
        for (size_t at = piece.find("/v"); at != piece.npos; at = piece.find("/v", at + 1))
            wanted = piece.compare(at, 3, "/v-") != 0;
    }
    return names;
}

uint32_t parse_number(std::string_view text)
{
    const bool is_hexadecimal = text.starts_with("0x") || text.starts_with("0X");
    const char* const end = text.data() + text.size();
    uint32_t value = 0;
    const auto result = std::from_chars(text.data() + (is_hexadecimal ? 2 : 0), end, value, is_hexadecimal ? 16 : 10);
    if (result.ec != std::errc{} || result.ptr != end)
        throw LinkError("Invalid number '" + std::string(text) + "'");
    return value;
}

void apply_switch(LinkRequest& request, std::string_view text)
{
    if (text.starts_with('L'))
        for (std::string_view directory : platform::split(text.substr(1), ';'))
            request.library_directories.push_back(platform::make_dir_prefix(directory));
    else if (text == "Tpd" || text == "Tpp" || text == "Tpe")
        request.is_dll = text != "Tpe";
    else if (text == "aa" || text == "ap")
        request.subsystem = text == "aa" ? pe::Subsystem::windows : pe::Subsystem::console;
    else if (text == "m" || text == "s")
        request.writes_map = true;
    else if (text == "Gi")
        request.writes_import_library = true;
    else if (text == "v")
        request.writes_debug_info = true;
    else if (text.starts_with("B:"))
        request.image_base = parse_number(text.substr(2));
    else if (text.starts_with("S:"))
        request.stack_size = parse_number(text.substr(2));
}

// EXPORTS lists `name [= internal name]` or `name = dll.name`, a forwarder; IMPORTS `[symbol =] dll.name`.
void add_definition(LinkRequest& request, std::string_view statement, const std::vector<std::string>& words)
{
    const bool has_two_names = words.size() >= 3 && words[1] == "=";
    const std::string& target = has_two_names ? words[2] : words[0];
    if (statement == "STACKSIZE") {
        request.stack_size = parse_number(words[0]);
    } else if (statement == "EXPORTS") {
        if (has_two_names && target.find('.') != target.npos)
            request.exports.push_back({words[0], {}, 0, target});
        else
            request.exports.push_back({words[0], target, 0, {}});
    } else if (statement == "IMPORTS") {
        const size_t dot = target.rfind('.');
        if (dot == target.npos)
            throw LinkError("The import '" + target + "' names no DLL");
        const std::string name = target.substr(dot + 1);
        request.imports.push_back(
            {has_two_names ? words[0] : name, platform::add_default_extension(target.substr(0, dot), ".DLL"), name});
    }
}

std::vector<std::string> definition_words(std::string_view line)
{
    std::string spaced;
    for (char c : line.substr(0, line.find(';')))
        spaced += c == '=' ? std::string(" = ") : std::string{c};
    return split_outside_quotes(spaced, " \t\r,");
}

void read_definitions(LinkRequest& request, const std::string& path)
{
    constexpr std::string_view statements[] = {"NAME",      "LIBRARY", "DESCRIPTION", "CODE",      "DATA",
                                               "SEGMENTS",  "EXETYPE", "STUB",        "SUBSYSTEM", "HEAPSIZE",
                                               "STACKSIZE", "EXPORTS", "IMPORTS"};
    const auto text = platform::read_text_file(path);
    if (!text)
        throw LinkError("Unable to open file '" + path + "'");
    std::string statement;
    for (std::string_view line : platform::split(*text, '\n')) {
        std::vector<std::string> words = definition_words(line);
        if (!words.empty() && std::ranges::count(statements, words[0])) {
            statement = words[0];
            words.erase(words.begin());
        }
        if (!words.empty())
            add_definition(request, statement, words);
    }
}

} // namespace

LinkRequest parse_response_file(std::string_view text)
{
    LinkRequest request;
    const std::string objects = take_line(text);
    const std::vector<std::string> output = split_outside_quotes(take_line(text), "");
    for (const std::string& option : split_outside_quotes(take_line(text), "/ \t"))
        apply_switch(request, option);
    bool wanted = request.writes_debug_info;
    request.objects = file_names(objects, request.object_debug_info, wanted);
    request.libraries = file_names(take_line(text), request.library_debug_info, wanted);
    request.writes_debug_info =
        std::ranges::count(request.object_debug_info, true) + std::ranges::count(request.library_debug_info, true) != 0;
    for (const std::string& path : split_outside_quotes(take_line(text), ""))
        read_definitions(request, path);

    if (request.objects.empty() || output.empty())
        throw LinkError("The response file names no objects or no output");
    request.output = output[0];
    return request;
}

} // namespace qz::vlink32
