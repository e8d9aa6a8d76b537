// The loader writes whole rows straight into the store where the rotation makes them a run of
// words. Under every rotation and a range of frame geometries, a load must leave exactly the
// store, and print exactly the lines, that plotting each of the picture's pixels with
// Gui_set_pix would: the mirror, the refused pixels with their messages, the pixels left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gui/bmp_draw.h"
#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/printed.h"

namespace {

using frame::Bytes;
using frame::Fill_store;
using frame::Store_at;
using frame::Store_bytes;
using test::BmpPicture;
using test::pack_rows;

// The store's colour before each load: no picture below draws it, so a pixel holding it after an
// upright load was not drawn.
constexpr uint16_t kBackground = frame::kUntouched;

// A colour for every pixel of a small picture, different from its neighbours'.
uint32_t Pattern(int k, int j) {
    return static_cast<uint32_t>(((k * 37 + 11) & 0xFF) << 16 | ((j * 53 + 7) & 0xFF) << 8 |
                                 ((k * 5 + j * 17) & 0xFF));
}

uint16_t Rgb565(uint32_t rgb) {
    return static_cast<uint16_t>((((rgb >> 16) & 0xFF) >> 3) << 11 |
                                 (((rgb >> 8) & 0xFF) >> 2) << 5 | (rgb & 0xFF) >> 3);
}

std::vector<uint32_t> Palette(int entries) {
    std::vector<uint32_t> palette;
    for (int i = 0; i < entries; ++i) {
        palette.push_back(Pattern(i, 3 * i + 1));
    }
    return palette;
}

// The pictures, `w` x `h` pixels.
struct Picture_case {
    std::string what;
    BmpPicture picture;
};

std::vector<Picture_case> Pictures(int w, int h) {
    std::vector<Picture_case> cases;
    const auto add = [&](const std::string& what, uint16_t depth,
                         const std::function<void(BmpPicture&)>& more = {}) {
        BmpPicture p;
        p.width = w;
        p.height = h;
        p.depth = depth;
        if (depth <= 8) {
            p.palette = Palette(1 << depth);
            const int mask = (1 << depth) - 1;
            p.data = pack_rows(w, h, depth, [mask](int k, int j) {
                return static_cast<uint32_t>((k * 3 + j * 5) & mask);
            });
        } else if (depth == 16) {
            p.data = pack_rows(w, h, 16, [](int k, int j) {
                return static_cast<uint32_t>((k * 0x0421 + j * 0x1403) & 0x7FFF);
            });
        } else {
            p.data = pack_rows(w, h, depth, Pattern);
        }
        if (more) {
            more(p);
        }
        cases.push_back({what, p});
    };
    add("24 bits", 24);
    add("24 bits, top-down", 24, [](BmpPicture& p) { p.height = -p.height; });
    add("32 bits", 32);
    add("8-bit palette", 8);
    add("4-bit palette", 4);
    add("1-bit palette", 1);
    add("16 bits 5-5-5", 16);
    add("16 bits 5-6-5 masks", 16, [](BmpPicture& p) {
        p.compression = 3;
        p.masks = {0xF800, 0x07E0, 0x001F};
    });
    add("32 bits with alpha over the frame", 32, [w, h](BmpPicture& p) {
        p.header_size = 56;
        p.compression = 3;
        p.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
        p.data = pack_rows(w, h, 32, [](int k, int j) {
            return Pattern(k, j) | static_cast<uint32_t>((k * 29 + j * 61) & 0xFF) << 24;
        });
    });
    // A stream that skips pixels and runs past the row's end.
    add("RLE8", 8, [h](BmpPicture& p) {
        p.compression = 1;
        p.data.clear();
        for (int j = 0; j < h; ++j) {
            const uint8_t jj = static_cast<uint8_t>(j);
            p.data.insert(p.data.end(), {3, static_cast<uint8_t>(jj * 7), 0, 2, 2, 0});
            p.data.insert(p.data.end(), {0, 3, static_cast<uint8_t>(jj + 1), 9, 200, 0});
            p.data.insert(p.data.end(), {255, static_cast<uint8_t>(jj * 11), 0, 0});
        }
        p.data.insert(p.data.end(), {0, 1});
    });
    add("RLE4", 4, [h](BmpPicture& p) {
        p.compression = 2;
        p.data.clear();
        for (int j = 0; j < h; ++j) {
            p.data.insert(p.data.end(), {5, static_cast<uint8_t>(0x12 + j), 0, 3, 0x9A, 0xB0});
            p.data.insert(p.data.end(), {255, 0x7E, 0, 0});
        }
        p.data.insert(p.data.end(), {0, 1});
    });
    return cases;
}

// A frame geometry: set through Image_Init, or, for geometries it refuses (wider or taller than
// the panel), by setting the record's fields.
struct Geometry {
    uint16_t width, height, rotate;
    bool set_fields = false;
};

void Set_geometry(const Geometry& g) {
    if (g.set_fields) {
        Image.width = g.width;
        Image.height = g.height;
        Image.rotate = g.rotate;
    } else {
        test::printed([&] { Image_Init(g.width, g.height, g.rotate, 0); });
    }
}

std::string Describe(const Geometry& g) {
    return std::to_string(g.width) + " x " + std::to_string(g.height) + " at rotation " +
           std::to_string(g.rotate) + (g.set_fields ? " (fields set)" : "");
}

// A picture's pixels as the loader colours them (0 for a pixel it leaves alone), pixel (k, y) at
// k + y * width: from an upright load into a 128 x 128 frame.
std::vector<uint16_t> Upright_colours(const std::vector<uint8_t>& file, int w, int h,
                                      std::string& printed) {
    test::printed([] { Image_Init(kPanelSide, kPanelSide, 0, 0); });
    Fill_store(kBackground);
    int result = -1;
    printed = test::printed([&] { result = Gui_show_bmp_memory(file.data(), file.size()); });
    EXPECT_EQ(result, 0) << printed;
    std::vector<uint16_t> colours(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int k = 0; k < w; ++k) {
            colours[static_cast<size_t>(y) * w + k] = Store_at(k, y);
        }
    }
    return colours;
}

// Loads `file` into the geometry and checks the store and the lines against plotting each drawn
// pixel (one that is not kBackground in `colours`) with Gui_set_pix, row by row in file order.
void Expect_same_as_pixel_by_pixel(const Geometry& g, const std::vector<uint8_t>& file, int w,
                                   int h, bool top_down, const std::vector<uint16_t>& colours,
                                   const std::string& header_lines) {
    Set_geometry(g);
    Fill_store(kBackground);
    int result = -1;
    const std::string loaded =
        test::printed([&] { result = Gui_show_bmp_memory(file.data(), file.size()); });
    const Bytes store = Store_bytes();
    ASSERT_EQ(result, 0) << loaded;

    Fill_store(kBackground);
    const std::string plotted = test::printed([&] {
        for (int j = 0; j < h; ++j) {
            const int y = top_down ? j : h - 1 - j;
            for (int k = 0; k < w; ++k) {
                const uint16_t c = colours[static_cast<size_t>(y) * w + k];
                if (c != kBackground) {
                    Gui_set_pix(static_cast<uint16_t>(k), static_cast<uint16_t>(y), c);
                }
            }
        }
    });
    EXPECT_EQ(loaded, header_lines + plotted);
    EXPECT_TRUE(frame::Same_store(Store_bytes(), store, kBackground));
}

TEST(BmpRows, EveryKindOfRowUnderEveryRotationIsWhatGuiSetPixWouldDraw) {
    const std::vector<Geometry> geometries = {
        {128, 128, 0}, {128, 128, 1}, {128, 128, 2}, {128, 128, 3}, {128, 128, 7}, {37, 101, 0},
        {37, 101, 1},  {37, 101, 2},  {37, 101, 3},  {1, 128, 1},   {128, 1, 2},   {5, 3, 3},
    };
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(Describe(g));
        Set_geometry(g);
        // A small picture with odd sides, and one the size of the frame.
        const int frame_w = Image.width;
        const int frame_h = Image.height;
        for (const auto& [w, h] : {std::pair{std::min(frame_w, 13), std::min(frame_h, 9)},
                                   std::pair{frame_w, frame_h}}) {
            for (const Picture_case& c : Pictures(w, h)) {
                SCOPED_TRACE(c.what + ", " + std::to_string(w) + " x " + std::to_string(h));
                const std::vector<uint8_t> file = test::bmp_bytes(c.picture);
                std::string header_lines;
                const std::vector<uint16_t> colours = Upright_colours(file, w, h, header_lines);
                Expect_same_as_pixel_by_pixel(g, file, w, h, c.picture.height < 0, colours,
                                              header_lines);
            }
        }
    }
}

// Frames set wider or taller than the panel: the pixels that map off it are refused one by one,
// with their lines, and the others drawn.
TEST(BmpRows, PixelsThatMapOffThePanelAreRefusedOneByOne) {
    struct Case {
        Geometry geometry;
        int w, h;
    };
    for (const Case& c : {Case{{140, 128, 0, true}, 140, 3}, Case{{140, 128, 2, true}, 140, 3},
                          Case{{128, 140, 1, true}, 3, 140}, Case{{128, 140, 3, true}, 3, 140},
                          Case{{140, 128, 1, true}, 140, 2}}) {
        SCOPED_TRACE(Describe(c.geometry));
        for (const uint16_t depth : {uint16_t{24}, uint16_t{8}}) {
            SCOPED_TRACE(depth);
            BmpPicture p;
            p.width = c.w;
            p.height = c.h;
            p.depth = depth;
            std::vector<uint16_t> colours(static_cast<size_t>(c.w) * c.h);
            if (depth == 8) {
                p.palette = Palette(256);
                p.data = pack_rows(c.w, c.h, 8, [](int k, int j) {
                    return static_cast<uint32_t>((k + 7 * j) & 0xFF);
                });
            } else {
                p.data = pack_rows(c.w, c.h, 24, Pattern);
            }
            for (int j = 0; j < c.h; ++j) {
                for (int k = 0; k < c.w; ++k) {
                    colours[static_cast<size_t>(c.h - 1 - j) * c.w + k] =
                        depth == 8 ? Rgb565(p.palette[(k + 7 * j) & 0xFF]) : Rgb565(Pattern(k, j));
                }
            }
            const std::string header_lines =
                "bmp w*h: " + std::to_string(c.w) + " x " + std::to_string(c.h) +
                " bit_coun:" + std::to_string(depth) + "\r\n" +
                (depth == 8
                     ? "palette:1024 buf_size:" + std::to_string((c.w + 3) / 4 * 4 * c.h) + " \r\n"
                     : "");
            Expect_same_as_pixel_by_pixel(c.geometry, test::bmp_bytes(p), c.w, c.h, false, colours,
                                          header_lines);
        }
    }
}

// The 24-bit decoder the loader picks for this CPU (a byte-shuffle one on x86) and the portable
// one, against each pixel's word worked out here: rows of every length up to past two of the
// widest steps, so that each step and each tail after it is taken, from a few first pixels. The
// row's bytes end where its last pixel does, so that a read past it shows under the address
// sanitizer, and the words after the row's must stay as they were.
TEST(BmpRows, EveryTwentyFourBitDecoderGivesEachPixelsWordForEveryRowLength) {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("ssse3")) {
        EXPECT_NE(gui_detail::Bmp_bgr_decoder(), &gui_detail::Bmp_decode_bgr_portable);
    }
#endif
    const std::pair<std::string, gui_detail::Bmp_row_decoder> decoders[] = {
        {"portable", gui_detail::Bmp_decode_bgr_portable},
        {"this CPU's", gui_detail::Bmp_bgr_decoder()},
    };
    constexpr uint16_t kAfter = 0xA55A;
    uint32_t seed = 1;
    for (const int x0 : {0, 1, 6}) {
        for (int n = 1; n <= 40; ++n) {
            std::vector<uint8_t> row(3 * static_cast<size_t>(x0 + n));
            for (uint8_t& byte : row) {
                seed = seed * 1103515245u + 12345u;
                byte = static_cast<uint8_t>(seed >> 23);
            }
            // Each word holds its colour's high byte first.
            std::vector<uint16_t> expected(static_cast<size_t>(n) + 4, kAfter);
            for (int i = 0; i < n; ++i) {
                const uint8_t* p = &row[3 * static_cast<size_t>(x0 + i)];
                const uint16_t c = Rgb565(uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
                const uint8_t bytes[2] = {static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
                std::memcpy(&expected[i], bytes, 2);
            }
            for (const auto& [name, decode] : decoders) {
                SCOPED_TRACE(name + " decoder, pixels " + std::to_string(x0) + " .. " +
                             std::to_string(x0 + n - 1));
                std::vector<uint16_t> words(expected.size(), kAfter);
                decode(row.data(), x0, n, 0, words.data());
                EXPECT_EQ(words, expected);
            }
        }
    }
}

}  // namespace
