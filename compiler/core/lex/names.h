// Every distinct identifier text has exactly one NameRecord, so names are compared by pointer. The record also says
// whether the word is a macro or a keyword and leads to its file-level symbols: one lookup tells the scanner all.
#pragma once

#include "compiler/core/base/header_roots.h"
#include "compiler/core/lex/token.h"
#include "compiler/core/memory/save_region.h"

#include <array>
#include <string_view>

namespace qz {

struct MacroText;

// The text follows the record.
struct NameRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::name;

    NameRecord* next = nullptr;     // in the bucket
    SymbolRecord* symbol = nullptr; // the first file-level symbol of this name
    MacroText* macro = nullptr;
    uint32_t hash = 0; // of the text alone; for tables keyed by name
    uint16_t length = 0;
    TokenCode code = TokenCode::identifier; // or that of the keyword or operator which the text spells
    bool is_reserved : 1 = false;           // begins with __ or _W, or is `defined`: the preprocessor looks closer
    bool is_expanding : 1 = false;          // the scanner is inside this macro's replacement

    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view view() const { return {text(), length}; }
    bool is_special() const { return code != TokenCode::identifier; } // keyword, operator, constructor ...

    void visit_pointers(PointerVisitor& visit) { visit(next, symbol, macro); }
};

constexpr uint32_t name_bucket_count = 32768;

struct NameTable {
    std::array<NameRecord*, name_bucket_count> identifier_hash_table = {};
    std::array<NameRecord*, token_code_count> keyword_names = {};

    void visit_roots(RootVisitor& visit)
    {
        visit.pointers(identifier_hash_table);
        visit.pointers(keyword_names);
    }
};

extern NameTable name_table;

// Creates the record when the text is new.
NameRecord* intern_name(std::string_view text);

// The same for a caller that has summed the hash while reading the text.
NameRecord* find_or_add_name(std::string_view text, uint32_t hash);

uint32_t hash_name(std::string_view text);

// Enters the keywords of the current language and language level, and in C++ the operator texts.
void install_keywords();

// The record of a keyword or operator text, which is also the name of that operator function. Null when the current
// language lacks the word.
inline NameRecord* keyword_name(TokenCode code)
{
    return name_table.keyword_names[static_cast<size_t>(code)];
}

// Names that no declaration can spell stand for the things that have no name of their own (C++ only).
constexpr TokenCode constructor_name_code = TokenCode::left_brace;
constexpr TokenCode destructor_name_code = TokenCode::right_brace;
constexpr TokenCode conversion_name_code = TokenCode::kw_typedef;

inline NameRecord* constructor_name()
{
    return keyword_name(constructor_name_code);
}
inline NameRecord* destructor_name()
{
    return keyword_name(destructor_name_code);
}
inline NameRecord* conversion_name()
{
    return keyword_name(conversion_name_code);
}
inline NameRecord* this_name()
{
    return keyword_name(TokenCode::kw_this);
}
inline NameRecord* result_parameter_name()
{
    return keyword_name(TokenCode::kw_return);
} // in C as well

// Of the hidden table-pointer member and the hidden virtual-base flag parameter.
inline NameRecord* hidden_virtual_name()
{
    return keyword_name(TokenCode::kw_virtual);
}

} // namespace qz
