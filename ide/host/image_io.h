// Pictures in files and resources: PNG for frames and test pictures, JPEG for the splash picture.
#pragma once

#include "ide/host/canvas.h"

#include <cstdint>
#include <span>
#include <string>

namespace ide::host {

// Writes the bitmap as an 8-bit RGB PNG; false when the file cannot be written.
bool write_png(const std::string& path, const Bitmap& bitmap);
// Reads an RGB or RGBA PNG; false for anything else or a damaged file.
bool read_png(const std::string& path, Bitmap& bitmap);

enum class JpegOutput { full_color, palette_256 };

// Decodes a baseline or progressive JPEG; `palette_256` quantizes it to 256 colours as a display of 8 bits per pixel
// shows it. A damaged picture gives false and leaves `bitmap` empty.
bool decode_jpeg(std::span<const std::uint8_t> data, Bitmap& bitmap, JpegOutput output);
std::vector<std::uint8_t> encode_jpeg(const Bitmap& bitmap, int quality);

} // namespace ide::host
