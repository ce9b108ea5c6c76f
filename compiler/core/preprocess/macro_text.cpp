// What the readers of replacement lists and of arguments have in common.
#include "compiler/core/preprocess/macro_text.h"

#include "compiler/core/lex/input.h"

namespace qz {

void copy_number(MacroTextBuilder& builder)
{
    bool is_hexadecimal = false;
    auto is_exponent_sign = [&](int c, int before) {
        return (c == '+' || c == '-') && (before | 0x20) == 'e' && !is_hexadecimal;
    };
    for (int c = peek_char(), before = 0; is_identifier_char(c) || c == '.' || is_exponent_sign(c, before);
         before = c, c = peek_char()) {
        is_hexadecimal |= (c | 0x20) == 'x' && before == '0';
        builder.put_char(c);
        skip_char();
    }
}

std::string decode_macro_text(std::string_view text)
{
    std::string characters;
    for (size_t index = 0; index < text.size(); ++index) {
        int c = static_cast<uint8_t>(text[index]);
        if (c == escape_mark && index + 1 < text.size())
            characters += text[++index];
        else if (c < first_parameter_mark)
            characters += text[index];
    }
    return characters;
}

} // namespace qz
