// Reading identifiers. A word is hashed while it is read and looked up where it stands; only one that is broken by a
// splice, a paste or the end of a block is put together in a buffer.
#pragma once

#include "compiler/core/lex/input.h"
#include "compiler/core/lex/lexer.h"
#include "compiler/core/preprocess/macro_text.h"

namespace qz {

struct Word {
    std::string_view text; // cut to the significant length; valid until the next character is read
    uint32_t hash;
    bool is_unexpandable; // it names a macro inside that macro's own expansion, and must stay as it is

    NameRecord* name() const { return find_or_add_name(text, hash); }

    // The L of a wide literal is no identifier.
    bool is_wide_prefix() const { return text.size() == 1 && text[0] == 'L' && is_quote(*input.position); }
};

Word read_broken_word();

// Reads the identifier characters from the next one on, which has been peeked at.
inline Word read_word()
{
    const char* start = input.position;
    const char* position = start;
    uint32_t sum = 0;
    while (int coefficient = hash_coefficients[static_cast<uint8_t>(*position)]) {
        sum += coefficient;
        ++position;
    }

    auto length = static_cast<uint32_t>(position - start);
    int next = static_cast<signed char>(*position);
    bool may_go_on = (next <= 0 && static_cast<uint8_t>(next) != token_separator) || next == '\\';
    if (may_go_on || length > lexer.identifier_limit) [[unlikely]]
        return read_broken_word();

    input.position = position;
    return {{start, length}, sum - length, static_cast<uint8_t>(start[-1]) == no_expand_mark};
}

// The name in a directive or pragma; never expanded, and empty when there is none.
inline NameRecord* scan_directive_name()
{
    return is_identifier_char(peek_char()) ? read_word().name() : intern_name("");
}

} // namespace qz
