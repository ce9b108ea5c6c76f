// Drawing on a bitmap. Everything clips against one rectangle, so a control cannot draw outside itself.
#include "ide/host/canvas.h"

#include "ide/host/font.h"

#include <algorithm>
#include <cstdlib>

namespace ide::host {

Rect intersect(const Rect& a, const Rect& b)
{
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

void Bitmap::resize(int new_width, int new_height, std::uint32_t fill)
{
    width = std::max(new_width, 0);
    height = std::max(new_height, 0);
    pixels.assign(std::size_t(width) * std::size_t(height), fill);
}

std::uint32_t pixel_of(ColorRef color)
{
    return (color & 0xFF) << 16 | (color & 0xFF00) | (color >> 16 & 0xFF);
}

namespace {

constexpr ColorRef highlight = rgb(255, 255, 255);
constexpr ColorRef shadow = rgb(128, 128, 128);

std::uint32_t blend(std::uint32_t under, std::uint32_t over, unsigned coverage)
{
    std::uint32_t result = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned a = under >> shift & 0xFF, b = over >> shift & 0xFF;
        result |= ((a * (255 - coverage) + b * coverage + 127) / 255) << shift;
    }
    return result;
}

} // namespace

Canvas::Canvas(Bitmap& target) : target_(target), clip_{0, 0, target.width, target.height} {}

void Canvas::set_clip(const Rect& clip)
{
    Rect moved{clip.left + origin_x_, clip.top + origin_y_, clip.right + origin_x_, clip.bottom + origin_y_};
    clip_ = intersect(moved, Rect{0, 0, target_.width, target_.height});
}

Rect Canvas::clip() const
{
    return {clip_.left - origin_x_, clip_.top - origin_y_, clip_.right - origin_x_, clip_.bottom - origin_y_};
}

void Canvas::fill_rect(const Rect& rect, ColorRef color)
{
    Rect area = intersect(
        Rect{rect.left + origin_x_, rect.top + origin_y_, rect.right + origin_x_, rect.bottom + origin_y_}, clip_);
    if (area.empty())
        return;
    std::uint32_t pixel = pixel_of(color);
    for (int y = area.top; y < area.bottom; ++y) {
        auto row = target_.pixels.begin() + std::ptrdiff_t(y) * target_.width;
        std::fill(row + area.left, row + area.right, pixel);
    }
}

void Canvas::set_pixel(int x, int y, ColorRef color)
{
    x += origin_x_, y += origin_y_;
    if (clip_.contains(x, y))
        target_.pixels[std::size_t(y) * std::size_t(target_.width) + std::size_t(x)] = pixel_of(color);
}

void Canvas::line(int x1, int y1, int x2, int y2, ColorRef color)
{
    int dx = x2 > x1 ? 1 : x2 < x1 ? -1 : 0;
    int dy = y2 > y1 ? 1 : y2 < y1 ? -1 : 0;
    int steps = std::max(std::abs(x2 - x1), std::abs(y2 - y1));
    for (int i = 0; i < steps; ++i)
        set_pixel(x1 + dx * i, y1 + dy * i, color);
}

void Canvas::frame_rect(const Rect& rect, ColorRef color)
{
    fill_rect({rect.left, rect.top, rect.right, rect.top + 1}, color);
    fill_rect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, color);
    fill_rect({rect.left, rect.top, rect.left + 1, rect.bottom}, color);
    fill_rect({rect.right - 1, rect.top, rect.right, rect.bottom}, color);
}

void Canvas::edge(const Rect& rect, bool raised)
{
    ColorRef top_left = raised ? highlight : shadow, bottom_right = raised ? shadow : highlight;
    fill_rect({rect.left, rect.top, rect.right, rect.top + 1}, top_left);
    fill_rect({rect.left, rect.top, rect.left + 1, rect.bottom}, top_left);
    fill_rect({rect.left, rect.bottom - 1, rect.right, rect.bottom}, bottom_right);
    fill_rect({rect.right - 1, rect.top, rect.right, rect.bottom}, bottom_right);
}

void Canvas::draw_bitmap(int x, int y, const Bitmap& bitmap, bool transparent, std::uint32_t key)
{
    for (int row = 0; row < bitmap.height; ++row) {
        int ty = y + row + origin_y_;
        if (ty < clip_.top || ty >= clip_.bottom)
            continue;
        for (int column = 0; column < bitmap.width; ++column) {
            int tx = x + column + origin_x_;
            if (tx < clip_.left || tx >= clip_.right)
                continue;
            std::uint32_t pixel = bitmap.at(column, row);
            if (transparent && pixel == key)
                continue;
            target_.pixels[std::size_t(ty) * std::size_t(target_.width) + std::size_t(tx)] = pixel;
        }
    }
}

void Canvas::stretch_bitmap(const Rect& rect, const Bitmap& bitmap)
{
    if (rect.empty() || bitmap.width == 0 || bitmap.height == 0)
        return;
    for (int row = 0; row < rect.height(); ++row) {
        int ty = rect.top + row + origin_y_;
        if (ty < clip_.top || ty >= clip_.bottom)
            continue;
        int source_row = int(std::int64_t(row) * bitmap.height / rect.height());
        for (int column = 0; column < rect.width(); ++column) {
            int tx = rect.left + column + origin_x_;
            if (tx < clip_.left || tx >= clip_.right)
                continue;
            int source_column = int(std::int64_t(column) * bitmap.width / rect.width());
            target_.pixels[std::size_t(ty) * std::size_t(target_.width) + std::size_t(tx)] =
                bitmap.at(source_column, source_row);
        }
    }
}

int Canvas::text_width(std::string_view text) const
{
    return font_ ? font_->text_width(text) : 0;
}

int Canvas::text_height() const
{
    return font_ ? font_->line_height() : 0;
}

void Canvas::text_out(int x, int y, std::string_view text)
{
    if (!font_)
        return;
    std::uint32_t color = pixel_of(font_color_);
    int pen = x + origin_x_;
    int baseline = y + origin_y_ + font_->ascent();
    for (unsigned char code : text) {
        const Glyph& glyph = font_->glyph(code);
        for (int row = 0; row < glyph.height; ++row) {
            int ty = baseline - glyph.top + row;
            if (ty < clip_.top || ty >= clip_.bottom)
                continue;
            for (int column = 0; column < glyph.width; ++column) {
                int tx = pen + glyph.left + column;
                if (tx < clip_.left || tx >= clip_.right)
                    continue;
                unsigned coverage = glyph.coverage[std::size_t(row) * std::size_t(glyph.width) + std::size_t(column)];
                if (coverage == 0)
                    continue;
                auto& pixel = target_.pixels[std::size_t(ty) * std::size_t(target_.width) + std::size_t(tx)];
                pixel = blend(pixel, color, coverage);
            }
        }
        pen += glyph.advance;
    }
}

void Canvas::text_rect(const Rect& rect, std::string_view text, TextAlign align)
{
    Rect saved = clip_;
    Rect inner = intersect(
        Rect{rect.left + origin_x_, rect.top + origin_y_, rect.right + origin_x_, rect.bottom + origin_y_}, clip_);
    clip_ = inner;
    int width = text_width(text);
    int x = align == TextAlign::left    ? rect.left
            : align == TextAlign::right ? rect.right - width
                                        : rect.left + (rect.width() - width) / 2;
    int y = rect.top + (rect.height() - text_height()) / 2;
    text_out(x, y, text);
    clip_ = saved;
}

} // namespace ide::host
