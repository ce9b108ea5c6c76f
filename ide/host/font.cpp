// FreeType renders each glyph once, hinted and anti-aliased, into a coverage map that the canvas blends.
#include "ide/host/font.h"

#include <cmath>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdexcept>

namespace ide::host {

const char* font_file(bool bold)
{
    return bold ? "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
                : "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

struct Font::Face {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
};

Font::Font(int pixel_height, bool bold) : face_(std::make_unique<Face>()), pixel_height_(pixel_height)
{
    if (FT_Init_FreeType(&face_->library) != 0)
        throw std::runtime_error("FreeType does not start");
    if (FT_New_Face(face_->library, font_file(bold), 0, &face_->face) != 0)
        throw std::runtime_error(std::string("cannot open the font ") + font_file(bold));
    // The cell height of a Windows font is ascent plus descent; the em size is a little smaller.
    FT_Set_Pixel_Sizes(face_->face, 0, FT_UInt(pixel_height * 1000 / 1164));
    // The cell is the pixel height asked for; the baseline divides it as the face's ascender and descender do.
    double ascender = double(face_->face->ascender), descender = -double(face_->face->descender);
    ascent_ = int(std::lround(pixel_height * ascender / (ascender + descender)));
    line_height_ = pixel_height;
}

Font::~Font() = default;

const Glyph& Font::glyph(char32_t code) const
{
    auto& slot = glyphs_[code & 0xFF];
    if (slot)
        return *slot;
    slot = std::make_unique<Glyph>();
    FT_Face face = face_->face;
    if (FT_Load_Char(face, code & 0xFF, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
        const FT_Bitmap& bitmap = face->glyph->bitmap;
        slot->left = face->glyph->bitmap_left;
        slot->top = face->glyph->bitmap_top;
        slot->advance = int((face->glyph->advance.x + 32) >> 6);
        slot->width = int(bitmap.width);
        slot->height = int(bitmap.rows);
        slot->coverage.resize(std::size_t(slot->width) * std::size_t(slot->height));
        for (int row = 0; row < slot->height; ++row)
            for (int column = 0; column < slot->width; ++column)
                slot->coverage[std::size_t(row) * std::size_t(slot->width) + std::size_t(column)] =
                    bitmap.buffer[row * bitmap.pitch + column];
    }
    return *slot;
}

int Font::text_width(std::string_view text) const
{
    int width = 0;
    for (unsigned char code : text)
        width += glyph(code).advance;
    return width;
}

} // namespace ide::host
