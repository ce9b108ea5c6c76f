// The name table, and the slow way of reading a word.
#include "compiler/core/lex/names.h"

#include "compiler/core/base/state.h"
#include "compiler/core/lex/words.h"

#include <limits>

namespace qz {

NameTable name_table;
const StateRegion name_table_region{name_table};

namespace {

bool is_reserved_name(std::string_view text)
{
    return text.starts_with("__") || text.starts_with("_W") || text == "defined";
}

[[gnu::noinline]] NameRecord* add_name(NameRecord*& bucket, std::string_view text, uint32_t hash)
{
    NameRecord* name = new_saved_with_tail<NameRecord>(text.size() + 1);
    name->next = bucket;
    name->hash = hash;
    name->length = static_cast<uint16_t>(text.size());
    name->is_reserved = is_reserved_name(text);
    text.copy(reinterpret_cast<char*>(name + 1), text.size());
    return bucket = name;
}

} // namespace

uint32_t hash_name(std::string_view text)
{
    uint32_t hash = 0;
    for (uint8_t c : text)
        hash += hash_coefficients[c] - 1;
    return hash;
}

NameRecord* find_or_add_name(std::string_view text, uint32_t hash)
{
    NameRecord*& bucket = name_table.identifier_hash_table[hash % name_bucket_count];
    for (NameRecord* name = bucket; name; name = name->next)
        if (name->hash == hash && name->view() == text)
            return name;
    return add_name(bucket, text, hash);
}

NameRecord* intern_name(std::string_view text)
{
    text = text.substr(0, std::numeric_limits<decltype(NameRecord::length)>::max());
    return find_or_add_name(text, hash_name(text));
}

Word read_broken_word()
{
    // Pasting makes a new word, which may be expanded whatever its parts were.
    bool is_unexpandable = static_cast<uint8_t>(input.position[-1]) == no_expand_mark;
    const char* contiguous = input.position;

    size_t length = 0;
    for (int c = peek_char(); is_identifier_char(c); c = peek_char()) {
        if (input.position != contiguous)
            is_unexpandable = false;
        if (length < lexer.identifier_limit)
            input.word_buffer[length++] = static_cast<char>(c);
        contiguous = ++input.position;
    }
    std::string_view text(input.word_buffer, length);
    return {text, hash_name(text), is_unexpandable};
}

} // namespace qz
