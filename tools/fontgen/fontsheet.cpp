// fontsheet: every glyph of Font16, Font24 and CN_Font24 drawn through the graphics library,
// enlarged on a grid, as one PNG picture.
//
//   fontsheet OUTPUT.png
//
// Each glyph is drawn into the frame buffer with Gui_draw_char (ASCII) or Gui_draw_str_cn
// (Chinese), ink in black on a light grey cell, and the cell is then copied out of the frame,
// each pixel as a SCALE x SCALE square. Rows hold 16 ASCII codes, 0x20 to 0x7E in code order;
// the six Chinese glyphs follow in table order.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gui/fonts.h"
#include "gui/lcd_gui.h"

namespace {

constexpr int kScale = 3;
constexpr int kGap = 4;      // between cells and around the sheet, in sheet pixels
constexpr int kPerRow = 16;  // glyphs in a row of the sheet
constexpr uint16_t kInk = BLACK;
constexpr uint16_t kCell = 0xD69A;  // light grey: shows the extent of each cell
constexpr uint16_t kPaper = WHITE;

struct Sheet {
    int width;
    int height;
    std::vector<uint8_t> rgb;

    void Put(int x, int y, uint16_t color) {
        const int r = color >> 11;
        const int g = (color >> 5) & 0x3F;
        const int b = color & 0x1F;
        uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
        p[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
        p[1] = static_cast<uint8_t>((g << 2) | (g >> 4));
        p[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
    }
};

// The colour of frame pixel (x, y): the store holds each colour high byte first.
uint16_t Frame_pixel(int x, int y) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&Image.buffer[y * kPanelSide + x]);
    return static_cast<uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Copies the cell at the frame's top-left corner to (left, top) of the sheet, enlarged.
void Copy_cell(Sheet& sheet, const Font& font, int left, int top) {
    for (int y = 0; y < font.height; ++y) {
        for (int x = 0; x < font.width; ++x) {
            const uint16_t color = Frame_pixel(x, y);
            for (int dy = 0; dy < kScale; ++dy) {
                for (int dx = 0; dx < kScale; ++dx) {
                    sheet.Put(left + x * kScale + dx, top + y * kScale + dy, color);
                }
            }
        }
    }
}

// Height on the sheet of a section of `glyphs` cells of `font`.
int Section_height(const Font& font, int glyphs) {
    const int rows = (glyphs + kPerRow - 1) / kPerRow;
    return rows * (font.height * kScale + kGap);
}

int Draw_ascii(Sheet& sheet, const Font& font, int top) {
    for (int code = kAsciiFirst; code <= kAsciiLast; ++code) {
        const int i = code - kAsciiFirst;
        Gui_Clear(kPaper);
        Gui_draw_char(0, 0, static_cast<uint8_t>(code), &font, kInk, kCell);
        Copy_cell(sheet, font, kGap + (i % kPerRow) * (font.width * kScale + kGap),
                  top + (i / kPerRow) * (font.height * kScale + kGap));
    }
    return top + Section_height(font, kAsciiGlyphs) + kGap;
}

int Draw_chinese(Sheet& sheet, const Font& font, int top) {
    for (int i = 0; i < font.count; ++i) {
        const uint8_t* entry = font.table + i * kCnEntryBytes;
        const char text[3] = {static_cast<char>(entry[0]), static_cast<char>(entry[1]), '\0'};
        Gui_Clear(kPaper);
        Gui_draw_str_cn(0, 0, text, &font, kInk, kCell);
        Copy_cell(sheet, font, kGap + i * (font.width * kScale + kGap), top);
    }
    return top + Section_height(font, font.count) + kGap;
}

bool Write_png(const std::string& path, const Sheet& sheet) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(sheet.width),
                 static_cast<png_uint_32>(sheet.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < sheet.height; ++y) {
        png_write_row(png, &sheet.rgb[static_cast<size_t>(y) * sheet.width * 3]);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fontsheet OUTPUT.png\n");
        return 2;
    }
    Image_Init(kPanelSide, kPanelSide, 0, 0);

    Sheet sheet;
    sheet.width = kGap + kPerRow * (Font24.width * kScale + kGap);
    sheet.height = kGap + Section_height(Font16, kAsciiGlyphs) + kGap +
                   Section_height(Font24, kAsciiGlyphs) + kGap +
                   Section_height(CN_Font24, CN_Font24.count) + kGap;
    sheet.rgb.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 0xFF);

    int top = kGap;
    top = Draw_ascii(sheet, Font16, top);
    top = Draw_ascii(sheet, Font24, top);
    Draw_chinese(sheet, CN_Font24, top);

    if (!Write_png(argv[1], sheet)) {
        std::fprintf(stderr, "fontsheet: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
