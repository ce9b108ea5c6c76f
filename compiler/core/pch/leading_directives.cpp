#include "compiler/core/pch/leading_directives.h"

#include "compiler/core/lex/characters.h"
#include "compiler/core/options/options.h"
#include "platform/paths.h"
#include "platform/text.h"

#include <algorithm>
#include <optional>

namespace qz {
namespace {

// Yields the source line by line, with splices joined and each comment reduced to a blank.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text.substr(0, text.find(end_of_source))) {}

    std::optional<std::string> next_line();
    uint32_t line_number() const { return line_; }

private:
    bool skip(std::string_view text);
    bool skip_line_end();
    char take();
    void skip_block_comment();
    void copy_quoted(char closer, std::string& line);
    bool at_line_end() const { return rest_.empty() || is_line_end(rest_[0]); }

    std::string_view rest_;
    uint32_t line_ = 1;
};

bool LineReader::skip(std::string_view text)
{
    bool found = rest_.starts_with(text);
    rest_.remove_prefix(found ? text.size() : 0);
    return found;
}

bool LineReader::skip_line_end()
{
    bool found = skip("\r\n") || skip("\n\r") || skip("\n") || skip("\r");
    line_ += found;
    return found;
}

// Zero for a splice.
char LineReader::take()
{
    char c = rest_[0];
    rest_.remove_prefix(1);
    return c == '\\' && skip_line_end() ? '\0' : c;
}

void LineReader::skip_block_comment()
{
    for (int depth = 1; depth > 0 && !rest_.empty();) {
        if (skip("*/"))
            --depth;
        else if (CONFIG.nested_comments && skip("/*"))
            ++depth;
        else if (!skip_line_end())
            take();
    }
}

void LineReader::copy_quoted(char closer, std::string& line)
{
    for (bool escaped = false; !at_line_end();) {
        if (char c = take()) {
            line += c;
            if (c == closer && !escaped)
                return;
            escaped = c == '\\' && !escaped;
        }
    }
}

std::optional<std::string> LineReader::next_line()
{
    if (rest_.empty())
        return std::nullopt;
    std::string line;
    while (!at_line_end()) {
        if (skip("/*")) {
            skip_block_comment();
            line += ' ';
        } else if (skip("//")) {
            while (!at_line_end())
                take();
        } else if (char c = take()) {
            line += c;
            if (is_quote(c))
                copy_quoted(c, line);
        }
    }
    if (!skip_line_end())
        ++line_; // the scanner ends the last line too
    return line;
}

std::string_view take_word(std::string_view& text)
{
    size_t length = std::find_if_not(text.begin(), text.end(), is_identifier_char) - text.begin();
    std::string_view word = text.substr(0, length);
    text = platform::trim(text.substr(length));
    return word;
}

// What stands between the delimiters, when the text is nothing else.
std::optional<std::string_view> enclosed(std::string_view text, char opener, char closer)
{
    if (text.size() < 2 || text[0] != opener || text.find(closer, 1) != text.size() - 1)
        return std::nullopt;
    return text.substr(1, text.size() - 2);
}

// Each `take_` function says whether the pre-scan goes on. Whatever it does not take is left to the scanner.
class Prescan {
public:
    explicit Prescan(std::string_view source) : lines_(source) {}

    LeadingDirectives run();

private:
    bool take_line(std::string_view line);
    bool take_linkage(std::string_view line);
    bool take_include(std::string_view operand);
    bool take_pragma(std::string_view text);
    bool add(DirectiveType type, std::string_view text = {});
    bool open(DirectiveType type, std::string_view text, DirectiveType closer);
    bool close(DirectiveType closer);

    LineReader lines_;
    LeadingDirectives result_;
    std::vector<DirectiveType> awaited_; // the closers of the open groups and blocks
    size_t prefix_length_ = 0;
};

LeadingDirectives Prescan::run()
{
    while (std::optional<std::string> line = lines_.next_line())
        if (!take_line(platform::trim(*line)))
            break;
    result_.prefix.resize(prefix_length_);
    result_.end_line = lines_.line_number();
    return std::move(result_);
}

bool Prescan::take_line(std::string_view line)
{
    if (!line.starts_with('#'))
        return line.empty() || take_linkage(line);
    line = platform::trim(line.substr(1));
    std::string_view name = take_word(line);
    if (name == "include")
        return take_include(line);
    if (name == "pragma")
        return take_pragma(line);
    if (name == "define")
        return add(DirectiveType::define, line);
    if (name == "if")
        return open(DirectiveType::if_condition, line, DirectiveType::end_if);
    if (name == "ifdef" || name == "ifndef")
        return open(name == "ifdef" ? DirectiveType::if_defined : DirectiveType::if_not_defined, line,
                    DirectiveType::end_if);
    return name == "endif" && close(DirectiveType::end_if);
}

bool Prescan::take_linkage(std::string_view line)
{
    if (line == "}")
        return close(DirectiveType::close_linkage);
    if (take_word(line) != "extern" || !line.ends_with('{'))
        return false;
    auto language = enclosed(platform::trim(line.substr(0, line.size() - 1)), '"', '"');
    return language && open(DirectiveType::open_linkage, *language, DirectiveType::close_linkage);
}

bool Prescan::take_include(std::string_view operand)
{
    bool is_quoted = operand.starts_with('"');
    auto name = is_quoted ? enclosed(operand, '"', '"') : enclosed(operand, '<', '>');
    if (!name)
        return false;
    if (!is_quoted && CONFIG.replacement_header && *name == CONFIG.replaced_header.text())
        name = CONFIG.replacement_header.text();
    add(is_quoted ? DirectiveType::include_quoted : DirectiveType::include_angled, platform::to_backslashes(*name));
    return !platform::equal_ignoring_case(platform::file_name_of(*name),
                                          platform::file_name_of(CONFIG.pch_stop_file.text()));
}

bool Prescan::take_pragma(std::string_view text)
{
    std::string_view name = take_word(text);
    if (name == "hdrfile" && !text.empty()) {
        result_.file_name = enclosed(text, '"', '"').value_or(text);
        return true;
    }
    std::string_view macro = take_word(text);
    if (name != "hdrignore" || macro.empty() || !text.empty())
        return false;
    result_.ignored_macros.emplace_back(macro);
    return true;
}

bool Prescan::add(DirectiveType type, std::string_view text)
{
    result_.prefix.push_back({type, std::string(text), lines_.line_number()});
    if (awaited_.empty() && type != DirectiveType::define)
        prefix_length_ = result_.prefix.size();
    return true;
}

bool Prescan::open(DirectiveType type, std::string_view text, DirectiveType closer)
{
    awaited_.push_back(closer);
    return add(type, text);
}

bool Prescan::close(DirectiveType closer)
{
    if (awaited_.empty() || awaited_.back() != closer)
        return false;
    awaited_.pop_back();
    return add(closer);
}

} // namespace

LeadingDirectives prescan(std::string_view source)
{
    return Prescan(source).run();
}

} // namespace qz
