// Double-byte and wide characters, by the code page of the options.
#include "compiler/core/lex/characters.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/lex/input.h"
#include "compiler/core/options/options.h"
#include "platform/code_page.h"

namespace qz {
namespace {

// Under this code page wide characters have the values of their bytes.
constexpr uint32_t unconverted_code_page = 437;

// Most significant first, without leading zeros.
std::string bytes_of(uint32_t character)
{
    std::string bytes;
    for (; character != 0; character >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(character));
    return bytes;
}

} // namespace

void init_code_page()
{
    if (CONFIG.code_page == 0)
        CONFIG.code_page = platform::ansi_code_page;
}

bool is_lead_byte(int c)
{
    return c >= 0x80 && platform::is_lead_byte(CONFIG.code_page, static_cast<uint8_t>(c));
}

uint32_t to_wide_char(uint32_t character)
{
    if (character < 0x80 || CONFIG.code_page == unconverted_code_page)
        return character;
    std::u16string units = platform::to_utf16(CONFIG.code_page, bytes_of(character));
    if (units.size() >= 2)
        return uint32_t{units[0]} << 16 | units[1];
    return units.empty() ? 0 : units[0];
}

void report_illegal_character(int c)
{
    if (int trail = read_trail_byte(c))
        c = c << 8 | trail;
    report_error(Message::illegal_character, bytes_of(c), c);
}

} // namespace qz
