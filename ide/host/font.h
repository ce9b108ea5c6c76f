// Text through FreeType from one TrueType face of a Debian font package. A font is a face at one pixel height; its
// glyphs are rendered once and kept.
#pragma once

#include "ide/host/canvas.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace ide::host {

struct Glyph {
    int left = 0, top = 0, advance = 0, width = 0, height = 0;
    std::vector<std::uint8_t> coverage;
};

class Font {
public:
    // `pixel_height` is the height of the character cell; a bold face when `bold`.
    Font(int pixel_height, bool bold = false);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int pixel_height() const { return pixel_height_; }
    int ascent() const { return ascent_; }
    int line_height() const { return line_height_; }
    int text_width(std::string_view text) const;
    const Glyph& glyph(char32_t code) const;

private:
    struct Face;
    std::unique_ptr<Face> face_;
    int pixel_height_ = 0, ascent_ = 0, line_height_ = 0;
    mutable std::array<std::unique_ptr<Glyph>, 256> glyphs_;
};

// The path of the face in use, for a message when it is missing.
const char* font_file(bool bold);

} // namespace ide::host
