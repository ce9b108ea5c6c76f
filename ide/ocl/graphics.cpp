// The colour scheme, shared font faces and JPEG pictures.
#include "ide/ocl/graphics.h"

#include "ide/host/image_io.h"

#include <map>

namespace ocl {

// A system colour is its mark in the top byte and its index in the scheme in the lowest; any other is red, green and
// blue in the three lower bytes.
constexpr std::uint32_t system_color_mark = 0x80000000;
constexpr std::uint32_t mark_bits = 0xFF000000;
constexpr std::uint32_t system_color_index_bits = 0xFF;
constexpr std::uint32_t rgb_bits = 0xFFFFFF;

host::ColorRef color_to_rgb(TColor color)
{
    if ((std::uint32_t(color) & mark_bits) != system_color_mark)
        return host::ColorRef(color) & rgb_bits;
    switch (std::uint32_t(color) & system_color_index_bits) {
    case 0: return host::rgb(192, 192, 192);
    case 2: return host::rgb(0, 0, 128);
    case 3: return host::rgb(128, 128, 128);
    case 4: return host::rgb(212, 208, 200);
    case 5: return host::rgb(255, 255, 255);
    case 8: return host::rgb(0, 0, 0);
    case 9: return host::rgb(255, 255, 255);
    case 13: return host::rgb(10, 36, 106);
    case 14: return host::rgb(255, 255, 255);
    case 15: return host::rgb(212, 208, 200);
    case 16: return host::rgb(128, 128, 128);
    case 17: return host::rgb(128, 128, 128);
    case 18: return host::rgb(0, 0, 0);
    case 20: return host::rgb(255, 255, 255);
    case 23: return host::rgb(0, 0, 0);
    case 24: return host::rgb(255, 255, 225);
    default: return host::rgb(212, 208, 200);
    }
}

bool color_from_name(std::string_view name, TColor& color)
{
    static const std::map<std::string, TColor, std::less<>> names = {
        {"clBtnFace", clBtnFace}, {"clWindow", clWindow},   {"clWindowText", clWindowText},
        {"clBlack", clBlack},     {"clWhite", clWhite},     {"clNavy", clNavy},
        {"clMenu", clMenu},       {"clBtnText", clBtnText}, {"clHighlight", clHighlight},
        {"clNone", clNone},       {"clInfoBk", clInfoBk},   {"clBtnShadow", clBtnShadow},
    };
    auto found = names.find(name);
    if (found == names.end())
        return false;
    color = found->second;
    return true;
}

const host::Font& TFont::handle() const
{
    static std::map<std::pair<int, bool>, std::unique_ptr<host::Font>> faces;
    int pixels = height < 0 ? -height : height * 100 / 116;
    if (pixels < 4)
        pixels = 4;
    auto& face = faces[{pixels, bold}];
    if (!face)
        face = std::make_unique<host::Font>((pixels * 1164 + 500) / 1000, bold);
    return *face;
}

void TBitmap::set_size(int width, int height, TColor fill)
{
    pixels.resize(width, height, host::pixel_of(color_to_rgb(fill)));
}

void TJPEGImage::load_from_bytes(std::span<const std::uint8_t> data)
{
    data_.assign(data.begin(), data.end());
    ready_ = false;
}

const host::Bitmap& TJPEGImage::bitmap()
{
    if (!ready_ || ready_format_ != pixel_format) {
        host::decode_jpeg(data_, decoded_,
                          pixel_format == TPixelFormat::pf8bit ? host::JpegOutput::palette_256
                                                               : host::JpegOutput::full_color);
        ready_ = true;
        ready_format_ = pixel_format;
    }
    return decoded_;
}

} // namespace ocl
