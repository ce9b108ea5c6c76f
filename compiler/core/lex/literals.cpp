// A quoted literal is read in two steps: first its spelling, which is all that the preprocessor wants of it, and then
// the characters that the spelling stands for.
#include "compiler/core/lex/literals.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/memory/memory.h"
#include "compiler/core/options/options.h"

#include <algorithm>

namespace qz {
namespace {

constexpr uint32_t largest_escape = 255; // in wide literals too
constexpr size_t longest_octal_escape = 3;
constexpr size_t longest_quiet_hex_escape = 3;
constexpr size_t longest_char_constant = 4;

constexpr bool is_plain_char(char c)
{
    return static_cast<signed char>(c) >= ' ';
}

// Most literals can be used where they stand. Null when this one cannot.
const char* find_plain_closing_quote(int quote)
{
    for (const char* position = input.position;; ++position) {
        position = end_of_plain_run<'"', '\'', '\\'>(position);
        if (*position == quote)
            return position;
        if (*position == '\\')
            ++position;
        if (!is_plain_char(*position))
            return nullptr;
    }
}

int read_spliced_char()
{
    int c = read_char();
    while (c == '\\' && skip_splice(LineBreak::in_literal))
        c = read_char();
    return c;
}

QuotedText gather_quoted_text(int quote)
{
    std::string& text = input.spelling_buffer;
    text.clear();
    for (bool is_escaped = false;;) {
        int c = read_spliced_char();
        if (c == quote && !is_escaped)
            return {text, true};
        if (ends_line(c)) {
            unread_char();
            if (is_escaped)
                text.pop_back();
            return {text, false};
        }
        text += static_cast<char>(c);
        if (int trail = read_trail_byte(c))
            text += static_cast<char>(trail);
        is_escaped = c == '\\' && !is_escaped;
    }
}

class LiteralDecoder {
public:
    LiteralDecoder(std::string_view text, int quote) : text_(text), is_char_constant_(quote == '\'') {}

    // Valid until the next literal is decoded.
    std::span<const LiteralCharacter> decode()
    {
        characters_.clear();
        while (!text_.empty()) {
            LiteralCharacter c = take_character();
            if (c == '\\' && !text_.empty())
                decode_escape();
            else
                characters_.push_back(c);
        }
        return characters_;
    }

private:
    uint8_t take_byte()
    {
        uint8_t byte = text_.front();
        text_.remove_prefix(1);
        return byte;
    }

    LiteralCharacter take_character()
    {
        LiteralCharacter c = take_byte();
        return c >= 0x80 && is_lead_byte(c) && !text_.empty() ? c << 8 | take_byte() : c;
    }

    size_t count_digits(unsigned radix) const
    {
        auto is_other = [radix](char c) { return digit_value(c) >= radix; };
        return std::find_if(text_.begin(), text_.end(), is_other) - text_.begin();
    }

    void decode_digits(size_t count, unsigned radix)
    {
        uint32_t value = 0;
        for (; count > 0; --count)
            value = std::min(value * radix + digit_value(take_byte()), largest_escape + 1);
        if (value > largest_escape) {
            report_error(Message::numeric_constant_too_large);
            value = 0;
        }
        characters_.push_back(value);
    }

    void decode_hex_escape()
    {
        size_t count = count_digits(16);
        if (is_char_constant_ && (count == 0 || (count < text_.size() && text_[count] != '\\'))) {
            report_error(Message::incorrect_number_format);
            text_ = {};
        } else if (count == 0) {
            characters_.push_back('x');
        } else {
            decode_digits(count, 16);
            if (count > longest_quiet_hex_escape)
                report_warning(Message::hex_escape_too_long);
        }
    }

    void decode_escape()
    {
        if (digit_value(text_.front()) < 8)
            return decode_digits(std::min(count_digits(8), longest_octal_escape), 8);

        LiteralCharacter c = take_character();
        switch (c) {
        case 'a': c = '\a'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'v': c = '\v'; break;
        case 'x': return decode_hex_escape();
        }
        characters_.push_back(c);
    }

    std::string_view text_;
    bool is_char_constant_;
    std::vector<LiteralCharacter>& characters_ = input.literal_buffer;
};

void append_narrow_bytes(std::string& bytes, std::span<const LiteralCharacter> characters)
{
    for (LiteralCharacter c : characters) {
        if (c > 0xFF)
            bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c);
    }
}

uint32_t widen(uint32_t character)
{
    return CONFIG.convert_wide_literals ? to_wide_char(character) : character;
}

uint32_t wide_constant_value(std::string_view bytes)
{
    uint32_t value = 0;
    for (uint8_t byte : bytes)
        value = value << 8 | byte;
    value = widen(value);
    return bytes.size() <= sizeof(uint16_t) ? static_cast<uint16_t>(value) : value;
}

// Of several characters the first one is the lowest byte, so that they lie in memory as they were written.
uint32_t narrow_constant_value(std::string_view bytes)
{
    if (bytes.size() == 1 && !CONFIG.unsigned_char)
        return static_cast<int8_t>(bytes[0]);
    uint32_t value = 0;
    for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte)
        value = value << 8 | static_cast<uint8_t>(*byte);
    return value;
}

} // namespace

QuotedText read_quoted_text(int quote)
{
    const char* closing = find_plain_closing_quote(quote);
    if (!closing)
        return gather_quoted_text(quote);
    return {{std::exchange(input.position, closing + 1), closing}, true};
}

std::string_view read_closed_text(int quote)
{
    QuotedText quoted = read_quoted_text(quote);
    if (!quoted.is_closed)
        report_error(Message::unterminated_literal);
    return quoted.text;
}

std::string decode_string_text(std::string_view text)
{
    std::string bytes;
    append_narrow_bytes(bytes, LiteralDecoder(text, '"').decode());
    return bytes;
}

TokenCode scan_string_literal(bool is_wide)
{
    input.spelling = read_closed_text(input.spelling_quote = '"');
    std::span decoded = LiteralDecoder(input.spelling, '"').decode();
    std::span kept = memory.arena.make_array<LiteralCharacter>(decoded.size());
    std::copy(decoded.begin(), decoded.end(), kept.begin());

    current_token.characters = kept;
    current_token.is_wide = is_wide;
    return TokenCode::string_literal;
}

TokenCode scan_char_constant(bool is_wide)
{
    input.spelling = read_closed_text(input.spelling_quote = '\'');
    std::string bytes;
    append_narrow_bytes(bytes, LiteralDecoder(input.spelling, '\'').decode());
    if (bytes.empty() || bytes.size() > longest_char_constant)
        report_error(Message::bad_character_constant_length);

    bool is_single = bytes.size() == 1;
    bytes.resize(std::min(bytes.size(), longest_char_constant));
    current_token.is_wide = is_wide;
    current_token.suffix_bits = 0;
    if (is_wide) {
        current_token.integer = wide_constant_value(bytes);
        current_token.literal_type = LiteralType::wide_char;
    } else {
        current_token.integer = narrow_constant_value(bytes);
        current_token.literal_type = is_single && cplusplus_mode ? LiteralType::plain_char : LiteralType::signed_int;
    }
    return is_single ? TokenCode::char_constant : TokenCode::int_constant;
}

void append_string_literal(std::string& bytes, StringWidth width)
{
    if (width == StringWidth::narrow)
        return append_narrow_bytes(bytes, current_token.characters);
    for (LiteralCharacter c : current_token.characters) {
        uint32_t wide = widen(c);
        bytes += static_cast<char>(wide);
        bytes += static_cast<char>(wide >> 8);
    }
}

std::string string_literal_text()
{
    std::string bytes;
    append_string_literal(bytes, StringWidth::narrow);
    return bytes;
}

} // namespace qz
