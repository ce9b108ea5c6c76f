// #include: the three forms of the name, and the search for the file. The search has two fall-backs from the days of
// short file names: a standard header's name gets ".h", and any name is tried again cut to eight and three characters.
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/lex/skipping.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "compiler/core/preprocess/directives.h"
#include "compiler/core/preprocess/macro_expansion.h"
#include "compiler/core/preprocess/source_files.h"
#include "platform/paths.h"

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

class IncludeSearch {
public:
    IncludeSearch(std::string_view name, IncludeForm form) : name_(name), form_(form) {}

    OpenResult run()
    {
        if (!search()) {
            name_ = shortened(name_, platform::extension_of(name_));
            search();
        }
        return result_;
    }

    bool added_extension() const { return added_extension_; }

private:
    bool found(OpenResult result) { return (result_ = result) != OpenResult::not_found; }

    // In the directory of the current file, then in that of each file that includes it.
    bool search_includer_directories()
    {
        if (is_absolute(name_))
            return false;
        std::string_view searched = "?";
        for (const SourceFile* file = input.file; file; file = file->includer) {
            std::string_view directory = platform::directory_of(file->path);
            if (directory != std::exchange(searched, directory) &&
                found(open_source_file(std::string(directory) + name_)))
                return true;
        }
        return false;
    }

    bool search_as_standard_header()
    {
        if (CONFIG.replaced_header && CONFIG.replacement_header && name_ == CONFIG.replaced_header.text())
            name_ = CONFIG.replacement_header.text();
        if (CONFIG.foreign_library != ForeignLibrary::none && search_includer_directories())
            return true;
        if (found(find_include_file(name_)))
            return true;
        if (!platform::extension_of(name_).empty())
            return false;

        added_extension_ = true;
        name_ = shortened(name_, ".h");
        return found(find_include_file(name_));
    }

    bool search()
    {
        bool is_quoted = form_ == IncludeForm::quoted;
        if (is_quoted && CONFIG.search_includer_directories && search_includer_directories())
            return true;
        if ((is_quoted || is_absolute(name_) || CONFIG.include_path.text().empty()) && found(open_source_file(name_)))
            return true;
        return is_quoted ? found(find_include_file(name_)) : search_as_standard_header();
    }

    std::string name_;
    IncludeForm form_;
    OpenResult result_ = OpenResult::not_found;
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
    for (const std::string& directory : include_search_directories())
        if (directory.size() + name.size() <= longest_file_name)
            if (OpenResult result = open_source_file(directory + std::string(name)); result != OpenResult::not_found)
                return result;
    return OpenResult::not_found;
}

OpenResult include_file(std::string_view name, IncludeForm form)
{
    IncludeSearch search(name, form);
    OpenResult result = search.run();
    if (result == OpenResult::not_found) {
        report_error(Message::cannot_open_include_file, name);
        return result;
    }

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
