// libpng and libjpeg behind four calls. libjpeg reports a fatal error by calling its error exit, which here jumps
// back to the caller so that a damaged picture is an answer, not an end of the program.
#include "ide/host/image_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jpeglib.h>
#include <png.h>

namespace ide::host {

bool write_png(const std::string& path, const Bitmap& bitmap)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(bitmap.width);
    image.height = png_uint_32(bitmap.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(std::size_t(bitmap.width) * std::size_t(bitmap.height) * 3);
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i) {
        bytes[i * 3] = std::uint8_t(bitmap.pixels[i] >> 16);
        bytes[i * 3 + 1] = std::uint8_t(bitmap.pixels[i] >> 8);
        bytes[i * 3 + 2] = std::uint8_t(bitmap.pixels[i]);
    }
    return png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr) != 0;
}

bool read_png(const std::string& path, Bitmap& bitmap)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    bitmap.resize(int(image.width), int(image.height));
    for (std::size_t i = 0; i < bitmap.pixels.size(); ++i)
        bitmap.pixels[i] = std::uint32_t(bytes[i * 3]) << 16 | std::uint32_t(bytes[i * 3 + 1]) << 8 | bytes[i * 3 + 2];
    return true;
}

namespace {

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void leave_on_error(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->jump, 1);
}

void stay_silent(j_common_ptr, int) {}

} // namespace

bool decode_jpeg(std::span<const std::uint8_t> data, Bitmap& bitmap, JpegOutput output)
{
    bitmap = {};
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = leave_on_error;
    error.manager.emit_message = stay_silent;
    std::vector<std::uint32_t> pixels;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_RGB;
    if (output == JpegOutput::palette_256) {
        info.quantize_colors = TRUE;
        info.desired_number_of_colors = 256;
        info.two_pass_quantize = TRUE;
    }
    jpeg_start_decompress(&info);
    int width = int(info.output_width), height = int(info.output_height);
    pixels.resize(std::size_t(width) * std::size_t(height));
    std::vector<JSAMPLE> row(std::size_t(width) * std::size_t(info.output_components));
    while (info.output_scanline < info.output_height) {
        int y = int(info.output_scanline);
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (int x = 0; x < width; ++x) {
            std::uint32_t r, g, b;
            if (info.quantize_colors) {
                int index = row[std::size_t(x)];
                r = info.colormap[0][index], g = info.colormap[1][index], b = info.colormap[2][index];
            } else {
                r = row[std::size_t(x) * 3], g = row[std::size_t(x) * 3 + 1], b = row[std::size_t(x) * 3 + 2];
            }
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = r << 16 | g << 8 | b;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    bitmap.width = width;
    bitmap.height = height;
    bitmap.pixels = std::move(pixels);
    return true;
}

std::vector<std::uint8_t> encode_jpeg(const Bitmap& bitmap, int quality)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(bitmap.width);
    info.image_height = JDIMENSION(bitmap.height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(bitmap.width) * 3);
    while (info.next_scanline < info.image_height) {
        int y = int(info.next_scanline);
        for (int x = 0; x < bitmap.width; ++x) {
            std::uint32_t pixel = bitmap.at(x, y);
            row[std::size_t(x) * 3] = JSAMPLE(pixel >> 16);
            row[std::size_t(x) * 3 + 1] = JSAMPLE(pixel >> 8);
            row[std::size_t(x) * 3 + 2] = JSAMPLE(pixel);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<std::uint8_t> result(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

} // namespace ide::host
