// Colours, fonts and pictures of the class library. System colours are looked up when drawn, so a control that
// stores "clBtnFace" follows the scheme.
#pragma once

#include "ide/host/canvas.h"
#include "ide/host/font.h"
#include "ide/ocl/classes.h"

#include <memory>
#include <span>

namespace ocl {

namespace host = ide::host;

using TColor = std::int32_t;
using host::Rect;

// System colours: 0x80000000 and the index of the colour in the scheme.
constexpr TColor clScrollBar = TColor(0x80000000);
constexpr TColor clActiveCaption = TColor(0x80000002);
constexpr TColor clInactiveCaption = TColor(0x80000003);
constexpr TColor clMenu = TColor(0x80000004);
constexpr TColor clWindow = TColor(0x80000005);
constexpr TColor clWindowText = TColor(0x80000008);
constexpr TColor clCaptionText = TColor(0x80000009);
constexpr TColor clHighlight = TColor(0x8000000D);
constexpr TColor clHighlightText = TColor(0x8000000E);
constexpr TColor clBtnFace = TColor(0x8000000F);
constexpr TColor clBtnShadow = TColor(0x80000010);
constexpr TColor clGrayText = TColor(0x80000011);
constexpr TColor clBtnText = TColor(0x80000012);
constexpr TColor clBtnHighlight = TColor(0x80000014);
constexpr TColor clInfoText = TColor(0x80000017);
constexpr TColor clInfoBk = TColor(0x80000018);
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clNavy = 0x800000;
constexpr TColor clNone = 0x1FFFFFFF;

host::ColorRef color_to_rgb(TColor color);
bool color_from_name(std::string_view name, TColor& color);

// A font as the library describes one: a height in pixels (negative: character height without leading), colour, bold.
class TFont {
public:
    int height = -11;
    TColor color = clWindowText;
    bool bold = false;
    std::string face = "MS Sans Serif";

    int size() const { return (-height * 72 + 48) / 96; }
    void set_size(int points) { height = -(points * 96 + 36) / 72; }
    // The face rendered at this height; shared by every font of equal height and weight.
    const host::Font& handle() const;
    bool operator==(const TFont&) const = default;
};

// A picture held in memory.
class TBitmap {
public:
    host::Bitmap pixels;
    int width() const { return pixels.width; }
    int height() const { return pixels.height; }
    void set_size(int width, int height, TColor fill = clWhite);
    host::Canvas canvas() { return host::Canvas(pixels); }
};

enum class TPixelFormat { pf8bit, pf24bit };

// A JPEG picture, decoded when first drawn or assigned, at the output pixel format in force then.
class TJPEGImage {
public:
    TPixelFormat pixel_format = TPixelFormat::pf24bit;
    void load_from_bytes(std::span<const std::uint8_t> data);
    // Decodes (once for each pixel format); a damaged picture gives an empty bitmap.
    const host::Bitmap& bitmap();

private:
    std::vector<std::uint8_t> data_;
    host::Bitmap decoded_;
    bool ready_ = false;
    TPixelFormat ready_format_ = TPixelFormat::pf24bit;
};

} // namespace ocl
