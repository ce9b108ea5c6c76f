// #include: the three forms of the name, and the search for the file. The search has two fall-backs from the days of
// short file names: a standard header's name gets ".h", and any name is tried again cut to eight and three characters.
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/pch/pch.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/macro_expansion.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/paths.h"

#include <span>
#include <vector>

namespace qz {
namespace {

constexpr size_t longest_file_name = 260;
constexpr size_t short_base_length = 8;
constexpr size_t short_extension_length = 4; // with the dot

bool is_absolute(std::string_view name)
{
    return (!name.empty() && platform::is_separator(name[0])) || (name.size() > 1 && name[1] == ':');
}

std::string shortened(std::string_view name, std::string_view extension)
{
    std::string result(platform::directory_of(name));
    result += platform::base_name_of(name).substr(0, short_base_length);
    return result += extension.substr(0, short_extension_length);
}

// Tries one name: opens it, or only tells whether it would open.
using IncludeProbe = OpenResult (*)(std::string_view name);

OpenResult probe_without_opening(std::string_view name)
{
    return can_open_source_file(name) ? OpenResult::opened : OpenResult::not_found;
}

// Whether `try_name` succeeds with the name in one of the directories of the include path, tried in order.
template <class TryName>
bool along_include_path(std::string_view name, TryName try_name)
{
    for (const std::string& directory : include_search_directories())
        if (directory.size() + name.size() <= longest_file_name && try_name(directory + std::string(name)))
            return true;
    return false;
}

class IncludeSearch {
public:
    // `includers`: the path of the including file, then those of the files that include it.
    IncludeSearch(std::string_view name, IncludeForm form, std::span<const std::string_view> includers,
                  IncludeProbe probe)
        : name_(name), form_(form), includers_(includers), probe_(probe)
    {
    }

    OpenResult run()
    {
        if (!search()) {
            name_ = shortened(name_, platform::extension_of(name_));
            search();
        }
        return result_;
    }

    bool added_extension() const { return added_extension_; }

    // The name under which the file was found; for one skipped by its guard, too.
    const std::string& found_name() const { return found_name_; }

private:
    bool found(std::string name)
    {
        result_ = probe_(name);
        if (result_ == OpenResult::not_found)
            return false;
        found_name_ = std::move(name);
        return true;
    }

    // In the directory of the current file, then in that of each file that includes it.
    bool search_includer_directories()
    {
        if (is_absolute(name_))
            return false;
        std::string_view searched = "?";
        for (std::string_view path : includers_) {
            std::string_view directory = platform::directory_of(path);
            if (directory != std::exchange(searched, directory) && found(std::string(directory) + name_))
                return true;
        }
        return false;
    }

    bool found_along_path()
    {
        return along_include_path(name_, [this](std::string candidate) { return found(std::move(candidate)); });
    }

    bool search_as_standard_header()
    {
        if (CONFIG.replaced_header && CONFIG.replacement_header && name_ == CONFIG.replaced_header.text())
            name_ = CONFIG.replacement_header.text();
        if (CONFIG.foreign_library != ForeignLibrary::none && search_includer_directories())
            return true;
        if (found_along_path())
            return true;
        if (!platform::extension_of(name_).empty())
            return false;

        added_extension_ = true;
        name_ = shortened(name_, ".h");
        return found_along_path();
    }

    bool search()
    {
        bool is_quoted = form_ == IncludeForm::quoted;
        if (is_quoted && CONFIG.search_includer_directories && search_includer_directories())
            return true;
        if ((is_quoted || is_absolute(name_) || CONFIG.include_path.text().empty()) && found(name_))
            return true;
        return is_quoted ? found_along_path() : search_as_standard_header();
    }

    std::string name_;
    IncludeForm form_;
    std::span<const std::string_view> includers_;
    IncludeProbe probe_;
    OpenResult result_ = OpenResult::not_found;
    std::string found_name_;
    bool added_extension_ = false;
};

// The name with its delimiters. Inside it, a backslash is a separator and nothing opens a comment.
std::string read_written_name()
{
    std::string name(1, static_cast<char>(read_char()));
    char closer = name[0] == '<' ? '>' : '"';
    while (!ends_line(peek_char())) {
        name += static_cast<char>(read_char());
        if (name.back() == closer)
            break;
    }
    return name;
}

// What follows a comma becomes an #include of its own, on a line that does not count.
bool continue_include_list()
{
    if (!input.observer || !input.observer->accepts_include_lists() || skip_blanks_and_comments() != ',')
        return false;
    skip_char();
    push_string_source("\r\n#include ");
    --lexer.current_line;
    --CUMLINENO;
    return true;
}

std::string read_include_operand()
{
    int first = peek_char();
    if (first != '<' && first != '"')
        return scan_expanded_line();
    std::string name = read_written_name();
    if (!continue_include_list())
        skip_directive_rest();
    return name;
}

} // namespace

OpenResult find_include_file(std::string_view name)
{
    OpenResult result = OpenResult::not_found;
    along_include_path(name, [&](const std::string& candidate) {
        return (result = open_source_file(candidate)) != OpenResult::not_found;
    });
    return result;
}

OpenResult include_file(std::string_view name, IncludeForm form)
{
    std::vector<std::string_view> includers;
    for (const SourceFile* file = input.file; file; file = file->includer)
        if (file->path)
            includers.emplace_back(file->path);
    size_t includer_depth = include_depth();
    IncludeSearch search(name, form, includers, open_source_file);
    OpenResult result = search.run();
    if (result == OpenResult::not_found) {
        report_error(Message::cannot_open_include_file, name);
        return result;
    }

    note_include_lookup({std::string(name), form, search.found_name(), {}}, includer_depth,
                        result == OpenResult::opened);
    note_dependency(FILENAME);
    if (result == OpenResult::opened) {
        input.file->uses_std_names = search.added_extension();
        update_std_names_macro();
        if (input.observer)
            input.observer->include_entered();
        if (skip_to_directive())
            do_first_directive();
    }
    return result;
}

std::string find_included_file(std::string_view name, IncludeForm form, std::span<const std::string_view> includers)
{
    IncludeSearch search(name, form, includers, probe_without_opening);
    return search.run() == OpenResult::not_found ? std::string() : search.found_name();
}

void do_include()
{
    std::string operand = read_include_operand();
    bool is_quoted = operand.starts_with('"');
    if (!is_quoted && !operand.starts_with('<'))
        return report_error(Message::bad_file_name_format, "include");
    if (operand.size() < 2 || operand.back() != (is_quoted ? '"' : '>'))
        return report_error(Message::no_file_name_ending);

    std::string_view name = std::string_view(operand).substr(1, operand.size() - 2);
    if (name.size() > longest_file_name)
        return report_error(Message::file_name_too_long);
    include_file(name, is_quoted ? IncludeForm::quoted : IncludeForm::angled);
}

} // namespace qz
