// The name table, and the slow way of reading a word.
#include "compiler/core/lex/names.h"

#include "compiler/core/base/state.h"
#include "compiler/core/lex/words.h"

#include <cstring>
#include <limits>

namespace qz {

NameTable name_table;
const StateRegion name_table_region{name_table};

namespace {

bool is_reserved_name(std::string_view text)
{
    return text.starts_with("__") || text.starts_with("_W") || text == "defined";
}

template <class Chunk>
Chunk difference(const char* left, const char* right)
{
    Chunk a, b;
    std::memcpy(&a, left, sizeof a);
    std::memcpy(&b, right, sizeof b);
    return a ^ b;
}

// Names are too short for memcmp to earn its call. The last chunk may overlap the one before it.
bool are_equal(const char* left, const char* right, size_t length)
{
    if (length >= 8) {
        uint64_t bits = difference<uint64_t>(left + length - 8, right + length - 8);
        for (size_t index = 0; index < length - 8; index += 8)
            bits |= difference<uint64_t>(left + index, right + index);
        return bits == 0;
    }
    if (length >= 4)
        return (difference<uint32_t>(left, right) | difference<uint32_t>(left + length - 4, right + length - 4)) == 0;
    return length == 0 ||
           (left[0] == right[0] && left[length / 2] == right[length / 2] && left[length - 1] == right[length - 1]);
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
        if (name->hash == hash && name->length == text.size() && are_equal(name->text(), text.data(), text.size()))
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
