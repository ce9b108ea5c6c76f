// The form in which replacement lists and macro arguments are kept. It is source text with blanks and comments reduced
// to one blank, and with marks above 0x7F, on which the input stack acts when the scanner reaches them:
//
//   0x80 + i   parameter i             0xFD p   #p
//   0xFB       token separator         0xFE     ##, without blanks around it
//   0xFC       do not expand the       0xFF b   the source byte b, above 0x7F
//              next identifier
//
// Pasting is nothing but adjacency. Everywhere else a separator stands between two pieces of text that meet, so that
// their tokens cannot join.
#pragma once

#include "compiler/core/lex/byte_runs.h"
#include "compiler/core/lex/characters.h"
#include "compiler/core/memory/save_region.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace qz {

constexpr int first_parameter_mark = 0x80;
constexpr int no_expand_mark = 0xFC;
constexpr int stringize_mark = 0xFD;
constexpr int paste_mark = 0xFE;
constexpr int escape_mark = 0xFF;

constexpr size_t most_macro_parameters = token_separator - first_parameter_mark;

constexpr bool is_parameter_mark(int c)
{
    return c >= first_parameter_mark && c < token_separator;
}

// Behind the record come the replacement, a separator and a zero; under strict ANSI, where they count in a
// redefinition, the parameter names follow.
struct MacroText {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::macro;

    // A bit for each parameter that occurs in this way; the last bit stands for all later ones too.
    uint32_t operand_parameters = 0; // of # or ##, which take the argument as it was written
    uint32_t expanded_parameters = 0;
    uint32_t parameter_names_length = 0;
    uint16_t length = 0; // of the replacement
    uint8_t parameter_count = 0;
    bool is_function_like = false;

    static constexpr uint32_t parameter_bit(size_t index) { return 1u << (index < 31 ? index : 31); }

    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
    std::string_view replacement() const { return {text(), length}; }
    std::string_view parameter_names() const { return {text() + length + 2, parameter_names_length}; }

    void visit_pointers(PointerVisitor&) {}
};

// Collects a text in this encoding. A gap is written only when something follows it, so the text comes out trimmed.
class MacroTextBuilder {
public:
    static constexpr size_t capacity = 16383;

    // What does not fit is dropped; a builder that is full has lost text or is about to.
    bool is_full() const { return length_ == room_limit_; }
    bool empty() const { return length_ == 0; }
    std::string_view text() const { return {bytes_, length_}; }

    void put_blank() { gap_ = Gap::blank; }

    void put_separator()
    {
        if (gap_ == Gap::none)
            gap_ = Gap::separator;
    }

    // Nothing may stand on either side of the mark.
    void put_paste_mark()
    {
        gap_ = Gap::none;
        put_mark(paste_mark);
    }

    // Something that is encoded already and must not be torn apart.
    void put_encoded(std::string_view piece)
    {
        if (char* place = make_room(piece.front(), piece.size()))
            piece.copy(place, piece.size());
    }

    // The same for a piece of a source or of the word buffer. Thanks to the room behind those, it is moved in whole
    // steps.
    void put_source_text(std::string_view piece)
    {
        if (char* place = make_room(piece.front(), piece.size()))
            for (size_t done = 0; done < piece.size(); done += run_width)
                std::memcpy(place + done, piece.data() + done, run_width);
    }

    void put_mark(int mark)
    {
        if (char* place = make_room(static_cast<char>(mark), 1))
            *place = static_cast<char>(mark);
    }

    void put_char(int c)
    {
        if (c > 0 && c < 0x80)
            return put_mark(c);
        const char pair[] = {static_cast<char>(escape_mark), static_cast<char>(c)};
        put_encoded({pair, 2});
    }

    void put_chars(std::string_view chars)
    {
        for (uint8_t c : chars)
            put_char(c);
    }

private:
    enum class Gap : uint8_t { none, separator, blank };

    static constexpr bool joins_nothing(char c)
    {
        return c == '(' || c == ')' || c == ',' || c == ';' || c == '[' || c == ']' || c == '{' || c == '}';
    }

    void close_gap(char next)
    {
        Gap gap = std::exchange(gap_, Gap::none);
        if (length_ == 0 || is_full())
            return;
        if (gap == Gap::blank)
            bytes_[length_++] = ' ';
        else if (!joins_nothing(next) && !joins_nothing(bytes_[length_ - 1]))
            bytes_[length_++] = static_cast<char>(token_separator);
    }

    // Null once something has not fitted.
    char* make_room(char first, size_t size)
    {
        if (gap_ != Gap::none)
            close_gap(first);
        if (size > room_limit_ - length_) [[unlikely]] {
            room_limit_ = length_;
            return nullptr;
        }
        return bytes_ + std::exchange(length_, length_ + size);
    }

    size_t length_ = 0;
    size_t room_limit_ = capacity;
    Gap gap_ = Gap::none;
    char bytes_[capacity + run_width];
};

// Copies a number whose first digit is next, with the sign of an exponent, as far as the language's preprocessing
// number reaches. Its form is not judged, and no letter in it is an identifier: in 1e+x, x is neither a parameter nor a
// macro.
void copy_number(MacroTextBuilder& builder);

// The source characters of a text without parameters or operators.
std::string decode_macro_text(std::string_view text);

} // namespace qz
