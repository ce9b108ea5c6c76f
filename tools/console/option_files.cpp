#include "tools/console/option_files.h"

#include <algorithm>

namespace qz {
namespace {

enum class Dialect { response, configuration };

bool is_line_end(char c)
{
    return c == '\r' || c == '\n';
}
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\0' || is_line_end(c);
}

std::string take_word(std::string_view& text, Dialect dialect)
{
    bool keeps_quotes = dialect == Dialect::configuration && text.starts_with("-H\"");
    bool quoted = false;
    std::string word;
    for (; !text.empty() && !is_line_end(text[0]) && (quoted || !is_blank(text[0])); text.remove_prefix(1)) {
        if (dialect == Dialect::configuration && text.starts_with("\\\"")) {
            text.remove_prefix(1);
        } else if (text[0] == '"') {
            quoted = !quoted;
            if (!keeps_quotes)
                continue;
        }
        word += text[0];
    }
    return word;
}

std::vector<std::string> split_words(std::string_view text, Dialect dialect)
{
    text = text.substr(0, text.find('\x1A'));
    std::vector<std::string> words;
    while (!text.empty()) {
        if (is_blank(text[0]))
            text.remove_prefix(1);
        else if (text[0] == ';')
            text.remove_prefix(std::min(text.find_first_of("\r\n"), text.size()));
        else
            words.push_back(take_word(text, dialect));
    }
    return words;
}

} // namespace

std::vector<std::string> split_response_file(std::string_view text)
{
    return split_words(text, Dialect::response);
}

std::vector<std::string> split_configuration_file(std::string_view text)
{
    return split_words(text, Dialect::configuration);
}

} // namespace qz
