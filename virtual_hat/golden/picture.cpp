/*
 * Moves images between PNG files and tightly packed RGB buffers, and turns a mismatch between two
 * images into something a person can look at. The pixel list from differences feeds diff_picture,
 * and that result can go to side_by_side as the third panel. Nothing is shared between calls;
 * failures in the PNG functions come back as false with libpng's message after the path.
 */
#include "virtual_hat/golden/picture.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

#include "gui/lcd_gui.h"

namespace vhat::golden {

namespace {

struct Named {
    uint16_t rgb565;
    const char* name;
};
// The drawing library's own colours (gui/lcd_gui.h).
const Named kPalette[] = {{WHITE, "WHITE"}, {BLACK, "BLACK"}, {RED, "RED"},
                          {GREEN, "GREEN"}, {BLUE, "BLUE"},   {YELLOW, "YELLOW"}};

// Keeps the top 5, 6 and 5 bits, so (132, 130, 132) gives 16, 32, 16 and packs to 0x8410.
uint16_t to_rgb565(const Rgb& c) {
    return static_cast<uint16_t>(((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3));
}

}  // namespace

bool read_png(const std::string& path, Picture& picture, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        error = path + ": " + png.message;
        return false;
    }
    // Set after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it; libpng then converts to RGB.
    png.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(png.width);
    picture.height = static_cast<int>(png.height);
    // The zeros matter: with no background given, libpng composes transparent pixels onto what the
    // buffer holds, here black.
    picture.rgb.assign(PNG_IMAGE_SIZE(png), 0);
    if (!png_image_finish_read(&png, nullptr, picture.rgb.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        png_image_free(&png);
        return false;
    }
    return true;
}

bool write_png(const std::string& path, const Picture& picture, std::string& error) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(picture.width);
    png.height = static_cast<png_uint_32>(picture.height);
    png.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png, path.c_str(), 0, picture.rgb.data(), 0, nullptr)) {
        error = path + ": " + png.message;
        return false;
    }
    return true;
}

std::vector<std::pair<int, int>> differences(const Picture& a, const Picture& b) {
    std::vector<std::pair<int, int>> out;
    if (a.rgb == b.rgb) {
        return out;
    }
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            if (pixel(a, x, y) != pixel(b, x, y)) {
                out.emplace_back(x, y);
            }
        }
    }
    return out;
}

std::string describe_colour(const Rgb& c) {
    const uint16_t v = to_rgb565(c);
    uint8_t back[3];
    rgb565_to_rgb(v, back);
    const char* name = "";
    // A name is given only when the colour survives the trip through RGB565: (3, 255, 0) also
    // packs to 0x07E0 but widens back to (0, 255, 0), so it stays unnamed.
    if (back[0] == c[0] && back[1] == c[1] && back[2] == c[2]) {
        for (const Named& n : kPalette) {
            if (n.rgb565 == v) {
                name = n.name;
            }
        }
    }
    char text[80];
    std::snprintf(text, sizeof text, "0x%04X%s%s (%d, %d, %d)", v, *name ? " " : "", name, c[0],
                  c[1], c[2]);
    return text;
}

Picture diff_picture(const Picture& wanted, const std::vector<std::pair<int, int>>& wrong) {
    Picture diff = wanted;
    for (std::size_t i = 0; i + 2 < diff.rgb.size(); i += 3) {
        const int grey = (diff.rgb[i] * 30 + diff.rgb[i + 1] * 59 + diff.rgb[i + 2] * 11) / 100;
        // Luma 0 to 255 lands in 64 to 191.
        const auto g = static_cast<uint8_t>(64 + grey / 2);  // a light copy, so red stands out
        diff.rgb[i] = diff.rgb[i + 1] = diff.rgb[i + 2] = g;
    }
    // Painted after the grey pass, which would otherwise turn the red grey; coordinates must lie
    // inside `wanted`.
    for (const auto& [x, y] : wrong) {
        const std::size_t i = (static_cast<std::size_t>(y) * diff.width + x) * 3;
        diff.rgb[i] = 255;
        diff.rgb[i + 1] = 0;
        diff.rgb[i + 2] = 0;
    }
    return diff;
}

Picture side_by_side(const Picture& wanted, const Picture& actual, const Picture& diff) {
    constexpr int kGap = 2;
    constexpr uint8_t kGapGrey = 128;
    const Picture* parts[] = {&wanted, &actual, &diff};
    Picture out;
    out.height = 2 * kGap;
    // One gap on the left, then one after each panel: three 10-pixel panels give 2 + 3 * 12 = 38.
    out.width = kGap;
    int tallest = 0;
    for (const Picture* p : parts) {
        out.width += p->width + kGap;
        tallest = std::max(tallest, p->height);
    }
    out.height += tallest;
    // Filling everything with grey first makes the frame and the space below shorter panels.
    out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, kGapGrey);
    int left = kGap;
    for (const Picture* p : parts) {
        for (int y = 0; y < p->height; ++y) {
            const auto* from = p->rgb.data() + static_cast<std::size_t>(y) * p->width * 3;
            auto* to = out.rgb.data() + (static_cast<std::size_t>(y + kGap) * out.width + left) * 3;
            std::copy(from, from + static_cast<std::size_t>(p->width) * 3, to);
        }
        left += p->width + kGap;
    }
    return out;
}

}  // namespace vhat::golden
