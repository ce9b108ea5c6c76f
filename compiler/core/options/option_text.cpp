// The project override: switches separated by blanks, where "@name" or "+name" stands for the switches in a file.
#include "compiler/core/base/host.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"

namespace qz {
namespace {

constexpr char end_of_file_mark = 0x1A;

bool is_line_end(char c)
{
    return c == '\r' || c == '\n' || c == end_of_file_mark;
}
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || is_line_end(c);
}

// Blanks inside double quotes belong to the word, and so do the quotes.
std::vector<std::string_view> words_of(std::string_view text)
{
    std::vector<std::string_view> words;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t start = i;
        for (bool quoted = false; i < text.size() && (quoted || !is_blank(text[i])); ++i)
            quoted ^= text[i] == '"';
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

// A semicolon outside quotes starts a comment that runs to the end of the line.
void blank_out_comments(std::string& text)
{
    bool quoted = false, in_comment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        in_comment = !is_line_end(text[i]) && (in_comment || (text[i] == ';' && !quoted));
        if (in_comment)
            text[i] = ' ';
        else if (text[i] == '"')
            quoted = !quoted;
        else if (quoted && text[i] == '\\')
            ++i;
    }
}

std::optional<std::string> read_option_file(std::string_view name)
{
    HostFile file = host->open_file(std::string(name));
    if (file == no_host_file)
        return std::nullopt;
    std::string text;
    char chunk[1024];
    int32_t count = 0;
    while ((count = host->read_file(file, chunk, sizeof chunk)) > 0)
        text.append(chunk, count);
    host->close_file(file);
    if (count < 0)
        return std::nullopt;
    blank_out_comments(text);
    return text;
}

// The first character of the word is not looked at.
void apply_word(OptionLevel level, std::string_view word)
{
    if (!apply_option(level, word.substr(1)) && !CONFIG.is_ansi())
        report_error(Message::incorrect_option, Text::project_override, word);
}

} // namespace

void parse_option_string(OptionLevel level, std::string_view text)
{
    for (std::string_view word : words_of(text)) {
        bool names_file = word.starts_with('@') || word.starts_with('+');
        if (auto file = names_file ? read_option_file(word.substr(1)) : std::nullopt) {
            for (std::string_view inner : words_of(*file))
                apply_word(level, inner);
        } else {
            apply_word(level, word);
        }
    }
}

} // namespace qz
