// A picture in memory and the drawing on it. Every control of the IDE is drawn here, whether the frame then goes to
// a window on the display or into a PNG file, so both show the same pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ide::host {

// 0x00BBGGRR, the colour word that the class library and its stored forms use.
using ColorRef = std::uint32_t;

constexpr ColorRef rgb(int red, int green, int blue)
{
    return ColorRef(red) | ColorRef(green) << 8 | ColorRef(blue) << 16;
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const Rect&) const = default;
};

Rect intersect(const Rect& a, const Rect& b);

// Pixels of 0x00RRGGBB, row by row.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    void resize(int new_width, int new_height, std::uint32_t fill = 0);
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
};

std::uint32_t pixel_of(ColorRef color);

class Font;

enum class TextAlign { left, center, right };

// Draws on a bitmap through an origin and a clip rectangle, both in the bitmap's coordinates.
class Canvas {
public:
    explicit Canvas(Bitmap& target);

    Bitmap& target() { return target_; }
    void set_origin(int x, int y) { origin_x_ = x, origin_y_ = y; }
    int origin_x() const { return origin_x_; }
    int origin_y() const { return origin_y_; }
    void set_clip(const Rect& clip); // in coordinates relative to the origin
    Rect clip() const;               // relative to the origin

    void fill_rect(const Rect& rect, ColorRef color);
    void set_pixel(int x, int y, ColorRef color);
    // A line from one point up to, not including, the other, horizontal, vertical or diagonal.
    void line(int x1, int y1, int x2, int y2, ColorRef color);
    void frame_rect(const Rect& rect, ColorRef color);
    // A raised (or sunken) edge of one pixel in the highlight and shadow colours.
    void edge(const Rect& rect, bool raised);
    void draw_bitmap(int x, int y, const Bitmap& bitmap, bool transparent = false, std::uint32_t key = 0);
    // Scales the bitmap into the rectangle by the nearest pixel.
    void stretch_bitmap(const Rect& rect, const Bitmap& bitmap);

    void set_font(const Font* font, ColorRef color) { font_ = font, font_color_ = color; }
    int text_width(std::string_view text) const;
    int text_height() const;
    void text_out(int x, int y, std::string_view text);
    // One line in the rectangle, vertically centred, clipped by the rectangle.
    void text_rect(const Rect& rect, std::string_view text, TextAlign align);

private:
    Bitmap& target_;
    int origin_x_ = 0, origin_y_ = 0;
    Rect clip_; // in the bitmap's coordinates
    const Font* font_ = nullptr;
    ColorRef font_color_ = 0;
};

} // namespace ide::host
