// Lead bytes are known by their ranges; conversion is left to the C library's iconv.
#include "platform/code_page.h"

#include <algorithm>
#include <iconv.h>

namespace qz::platform {
namespace {

enum CodePage : uint32_t {
    japanese = 932,
    simplified_chinese = 936,
    korean = 949,
    traditional_chinese = 950,
    korean_johab = 1361,
    utf8 = 65001,
};

} // namespace

bool is_lead_byte(uint32_t code_page, uint8_t byte)
{
    auto within = [byte](int first, int last) { return byte >= first && byte <= last; };
    switch (code_page) {
    case japanese: return within(0x81, 0x9F) || within(0xE0, 0xFC);
    case simplified_chinese:
    case korean:
    case traditional_chinese: return within(0x81, 0xFE);
    case korean_johab: return within(0x84, 0xD3) || within(0xD8, 0xDE) || within(0xE0, 0xF9);
    default: return false;
    }
}

std::u16string to_utf16(uint32_t code_page, std::string_view bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t byte) { return byte < 0x80; }))
        return {bytes.begin(), bytes.end()};

    std::string encoding = code_page == utf8 ? "UTF-8" : "CP" + std::to_string(code_page);
    iconv_t converter = iconv_open("UTF-16LE", encoding.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1))
        return {};

    std::string source(bytes);
    std::u16string units(bytes.size(), u'\0');
    char* in = source.data();
    char* out = reinterpret_cast<char*>(units.data());
    size_t in_left = source.size();
    size_t out_left = units.size() * sizeof(char16_t);
    bool converted = iconv(converter, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1);
    iconv_close(converter);

    units.resize(converted ? units.size() - out_left / sizeof(char16_t) : 0);
    return units;
}

} // namespace qz::platform
