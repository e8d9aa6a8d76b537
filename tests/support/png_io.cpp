/*
 * Reads and writes PNG files through libpng's simplified API, and lists the pixels where two
 * pictures differ. Pixels are held as packed RGB triples without row padding, the layout that
 * pixel() indexes.
 */
#include "tests/support/png_io.h"

#include <png.h>

namespace test {

bool read_png(const std::string& path, RgbImage& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = path + ": " + png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // PNG_IMAGE_SIZE depends on the format, so the format is set first; 128 x 128 in RGB gives
    // 49152 bytes. The zeros count too: with no background colour passed, libpng blends
    // transparent pixels onto what the buffer holds, here black.
    image.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const RgbImage& image, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        return false;
    }
    return true;
}

std::vector<std::pair<int, int>> differences(const RgbImage& a, const RgbImage& b) {
    std::vector<std::pair<int, int>> out;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            // `b` must be at least as large as `a`, as nothing here checks it. Going row by row
            // puts the topmost differences first in the list.
            if (pixel(a, x, y) != pixel(b, x, y)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

}  // namespace test
