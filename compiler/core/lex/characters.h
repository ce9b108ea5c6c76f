// The kinds of source characters, and the code page that says which of them come in pairs.
#pragma once

#include <array>
#include <cstdint>

namespace qz {

// Ends a source wherever it stands, and is what every reader gets at the real end.
constexpr int end_of_source = 0x1A;

// Keeps two tokens of a macro text apart without being a blank of the program. See macro_text.h.
constexpr int token_separator = 0xFB;

// Each identifier character has a pseudo-random number, and a name's hash is their sum less its length. All other
// characters have zero, so the scanner tests and hashes a character with one lookup. The numbers fix the order in
// which names are listed, and precompiled headers store the buckets.
constexpr std::array<int16_t, 256> hash_coefficients = [] {
    std::array<int16_t, 256> table = {};
    uint32_t state = 1;
    auto draw = [&](char first, char last) {
        for (char c = first; c <= last; ++c)
            while (table[c] == 0) {
                state = state * 1664525 + 1;
                table[c] = static_cast<int16_t>(state >> 16);
            }
    };
    draw('0', '9');
    draw('A', 'Z');
    draw('a', 'z');
    draw('_', '_');
    return table;
}();

constexpr bool is_digit(int c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_letter(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_identifier_char(int c)
{
    return hash_coefficients[static_cast<uint8_t>(c)] != 0;
}
constexpr bool is_identifier_start(int c)
{
    return is_identifier_char(c) && !is_digit(c);
}
constexpr bool is_quote(int c)
{
    return c == '"' || c == '\'';
}
constexpr bool is_blank(int c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
constexpr bool is_line_end(int c)
{
    return c == '\n' || c == '\r';
}
constexpr bool ends_line(int c)
{
    return is_line_end(c) || c == end_of_source;
}

// The value of a hexadecimal digit; 16 for any other character.
constexpr unsigned digit_value(int c)
{
    if (is_digit(c))
        return c - '0';
    int lower = c | ('a' - 'A');
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 16;
}

// Settles on the system's code page unless one has been chosen.
void init_code_page();

bool is_lead_byte(int c);

// `character` holds one to four bytes, the first one most significant. A surrogate pair has its first half on top.
uint32_t to_wide_char(uint32_t character);

// Takes the trail byte from the input when `c`, just read, is a lead byte.
void report_illegal_character(int c);

} // namespace qz
