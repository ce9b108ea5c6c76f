// Names and numbers are runs of the same characters; a number is one that starts with a digit.
#include "support/zasm32/tokens.h"

#include "platform/text.h"

#include <charconv>
#include <utility>

namespace qz::zasm32 {
namespace {

bool is_word_character(char c)
{
    return platform::is_digit(c) || platform::is_lower(platform::to_lower(c)) || c == '_' || c == '@' || c == '$' ||
           c == '?' || c == '%' || static_cast<uint8_t>(c) > INT8_MAX;
}

size_t string_length(std::string_view text)
{
    size_t end = 0;
    do {
        end = text.find(text[0], end + 1);
        if (end++ == text.npos)
            throw SourceError("Missing end quote");
    } while (end < text.size() && text[end] == text[0]);
    return end;
}

// The name of a template instance spells its value arguments in decimal, each closed by "$": "@%f$i$i-3$%$qv".
bool is_sign_inside_name(std::string_view text, size_t at)
{
    if (text[at] != '-' || text.substr(0, at).find('%') == text.npos)
        return false;
    const size_t end = text.find_first_not_of("0123456789", at + 1);
    return end != text.npos && end > at + 1 && text[end] == '$';
}

// A dot starts a directive such as ".386p", and may end a decimal number.
size_t token_length(std::string_view text)
{
    if (Token{text}.is_string())
        return string_length(text);
    if (!is_word_character(text[0]) && text[0] != '.')
        return 1;
    size_t length = 1;
    while (length < text.size() && (is_word_character(text[length]) || is_sign_inside_name(text, length)))
        ++length;
    return length + (platform::is_digit(text[0]) && text.substr(length).starts_with('.'));
}

int radix_of(char suffix)
{
    switch (platform::to_lower(suffix)) {
    case 'h': return 16;
    case 'b': return 2;
    case 'o':
    case 'q': return 8;
    case 'd':
    case '.': return 10;
    default: return 0;
    }
}

} // namespace

bool Token::is_name() const
{
    return !text.empty() && is_word_character(text[0]) && !is_number();
}

bool Token::is_number() const
{
    return !text.empty() && platform::is_digit(text[0]);
}

bool Token::is(std::string_view keyword) const
{
    return text.size() == keyword.size() && platform::equal_ignoring_case(text, keyword);
}

uint64_t Token::number() const
{
    const int radix = radix_of(text.back());
    const char* const end = text.data() + text.size() - (radix != 0);
    uint64_t value = 0;
    const auto result = std::from_chars(text.data(), end, value, radix ? radix : 10);
    if (result.ec != std::errc{} || result.ptr != end)
        throw SourceError("Illegal number " + std::string(text));
    return value;
}

std::string Token::string() const
{
    std::string value;
    for (size_t i = 1; i + 1 < text.size(); i += text[i] == text[0] ? 2 : 1)
        value += text[i];
    return value;
}

std::vector<Token> split_into_tokens(std::string_view line)
{
    std::vector<Token> tokens;
    for (size_t start = 0; (start = line.find_first_not_of(" \t\r\f", start)) != line.npos && line[start] != ';';) {
        tokens.push_back({line.substr(start, token_length(line.substr(start)))});
        start += tokens.back().text.size();
    }
    return tokens;
}

Token TokenCursor::next()
{
    const Token token = peek();
    rest_ = rest_.subspan(!at_end());
    return token;
}

std::span<const Token> TokenCursor::take_rest()
{
    return std::exchange(rest_, {});
}

bool TokenCursor::accept(std::string_view keyword)
{
    return peek().is(keyword) && !next().text.empty();
}

void TokenCursor::expect(std::string_view keyword)
{
    if (!accept(keyword))
        throw expected("'" + std::string(keyword) + "'");
}

std::string_view TokenCursor::expect_name()
{
    if (!peek().is_name())
        throw expected("a name");
    return next().text;
}

std::string TokenCursor::expect_string()
{
    if (!peek().is_string())
        throw expected("a quoted text");
    return next().string();
}

void TokenCursor::expect_end() const
{
    if (!at_end())
        throw expected("the end of the line");
}

SourceError TokenCursor::expected(std::string_view what) const
{
    return SourceError("Expected " + std::string(what) +
                       (at_end() ? "" : ", found '" + std::string(peek().text) + "'"));
}

} // namespace qz::zasm32
