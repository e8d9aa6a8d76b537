// fontgen: renders the glyph tables of the graphics library from a scalable font.
//
//   fontgen font16 FONT_FILE > gui/font16.cpp   printable ASCII in 11 x 16 cells
//   fontgen font24 FONT_FILE > gui/font24.cpp   printable ASCII in 17 x 24 cells
//   fontgen cn24 FONT_FILE > gui/font24x24_cn.cpp   the six Chinese glyphs in 24 x 24 cells
//
// The glyphs are rendered in monochrome by FreeType, with the font's own hinting, at the largest
// whole pixel size at which every glyph of the set fits its cell: the set's tallest ascent plus
// its deepest descent within the cell height on one common baseline, and the advance, centred
// in the cell, holding all the ink within the cell width. Before anything is written each ink
// pixel is checked against the cell once more; a glyph that would be clipped is an error. The
// output depends only on the font file and the FreeType version: no dates, no paths but the one
// given on the command line.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Glyph_entry {
    uint32_t codepoint;  // Unicode
    uint8_t gb[2];       // GB2312 code, lead byte first; unused in the ASCII sets
    std::string label;   // how the glyph is named in the output
};

struct Glyph_set {
    std::string_view kind;        // command-line name
    std::string_view output;      // file the output is meant for, relative to the repository
    std::string_view title;       // first line of the output
    std::string_view table_decl;  // declaration of the table
    std::string_view record;      // definition of the Font record
    int width;
    int height;
    bool chinese;
};

constexpr Glyph_set kSets[] = {
    {"font16", "gui/font16.cpp", "Font16: printable ASCII, 0x20 to 0x7E, in 11 x 16 cells.",
     "const uint8_t Font16_Table[kAsciiGlyphs * 16 * 2]",
     "const Font Font16 = {Font16_Table, 0, 11, 16};", 11, 16, false},
    {"font24", "gui/font24.cpp", "Font24: printable ASCII, 0x20 to 0x7E, in 17 x 24 cells.",
     "const uint8_t Font24_Table[kAsciiGlyphs * 24 * 3]",
     "const Font Font24 = {Font24_Table, 0, 17, 24};", 17, 24, false},
    {"cn24", "gui/font24x24_cn.cpp",
     "CN_Font24: six GB2312 Chinese characters in 24 x 24 cells, searched in table order.",
     "const CN_Glyph CN_GB_24[kCnGlyphs]",
     "const Font CN_Font24 = {reinterpret_cast<const uint8_t*>(CN_GB_24), kCnGlyphs, 24, 24};", 24,
     24, true},
};

// The licence of each font family the tables may be made from. A family not listed here is
// refused, so that no table goes out without its licence.
struct Licence {
    std::string_view family;
    std::string_view text;
};

constexpr Licence kLicences[] = {
    {"DejaVu Sans Mono",
     "Bitstream Vera licence, the DejaVu changes in the public domain (full text in "
     "/usr/share/doc/fonts-dejavu-core/copyright)."},
    {"Droid Sans Fallback",
     "Apache License, Version 2.0 (full text in /usr/share/common-licenses/Apache-2.0; notice in "
     "/usr/share/doc/fonts-droid-fallback/copyright)."},
};

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fontgen: %s\n", what.c_str());
    std::exit(1);
}

std::vector<Glyph_entry> Glyphs_of(const Glyph_set& set) {
    std::vector<Glyph_entry> glyphs;
    if (set.chinese) {
        // Table order: the greeting first, then the banner text in reading order.
        glyphs = {
            {0x60A8, {0xC4, 0xFA}, "\u60A8"}, {0x597D, {0xBA, 0xC3}, "\u597D"},
            {0x793A, {0xCA, 0xBE}, "\u793A"}, {0x4F8B, {0xC0, 0xFD}, "\u4F8B"},
            {0x6587, {0xCE, 0xC4}, "\u6587"}, {0x5B57, {0xD7, 0xD6}, "\u5B57"},
        };
        return glyphs;
    }
    for (uint32_t c = 0x20; c <= 0x7E; ++c) {
        glyphs.push_back({c, {0, 0}, std::string(1, static_cast<char>(c))});
    }
    return glyphs;
}

// One name of the font's SFNT name table, in English, as ASCII; empty when the font has none.
std::string Sfnt_name(FT_Face face, FT_UShort id) {
    std::string mac;
    std::string windows;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != id) {
            continue;
        }
        if (name.platform_id == TT_PLATFORM_MACINTOSH && name.encoding_id == TT_MAC_ID_ROMAN &&
            name.language_id == TT_MAC_LANGID_ENGLISH && mac.empty()) {
            for (FT_UInt k = 0; k < name.string_len; ++k) {
                mac += static_cast<char>(name.string[k] & 0x7F);
            }
        } else if (name.platform_id == TT_PLATFORM_MICROSOFT &&
                   name.encoding_id == TT_MS_ID_UNICODE_CS &&
                   name.language_id == TT_MS_LANGID_ENGLISH_UNITED_STATES && windows.empty()) {
            for (FT_UInt k = 0; k + 1 < name.string_len; k += 2) {  // UTF-16, big-endian
                const unsigned unit = (name.string[k] << 8) | name.string[k + 1];
                if (unit == 0xA9) {
                    windows += "(c)";  // the copyright sign, kept in ASCII
                } else {
                    windows += unit < 0x80 ? static_cast<char>(unit) : '?';
                }
            }
        }
    }
    return !windows.empty() ? windows : mac;
}

// A rendered glyph: its ink as rows of 0/1, the bitmap's offset from the pen position (left to
// the right, top upward from the baseline) and the advance, all in whole pixels.
struct Rendered {
    int rows = 0;
    int cols = 0;
    std::vector<uint8_t> ink;  // rows * cols
    int left = 0;
    int top = 0;
    int advance = 0;
    bool at(int r, int c) const { return ink[static_cast<size_t>(r) * cols + c] != 0; }
};

Rendered Render(FT_Face face, const Glyph_entry& entry) {
    const FT_UInt index = FT_Get_Char_Index(face, entry.codepoint);
    if (index == 0) {
        Fail("the font has no glyph for U+" + std::to_string(entry.codepoint));
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_TARGET_MONO | FT_LOAD_NO_BITMAP) != 0 ||
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_MONO) != 0) {
        Fail("FreeType could not render U+" + std::to_string(entry.codepoint));
    }
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_MONO && bitmap.rows != 0) {
        Fail("FreeType did not render a monochrome bitmap");
    }
    Rendered out;
    out.rows = static_cast<int>(bitmap.rows);
    out.cols = static_cast<int>(bitmap.width);
    out.left = face->glyph->bitmap_left;
    out.top = face->glyph->bitmap_top;
    out.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    out.ink.resize(static_cast<size_t>(out.rows) * out.cols);
    for (int r = 0; r < out.rows; ++r) {
        const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
        const int row = bitmap.pitch < 0 ? out.rows - 1 - r : r;
        const unsigned char* line = bitmap.buffer + static_cast<ptrdiff_t>(row) * pitch;
        for (int c = 0; c < out.cols; ++c) {
            out.ink[static_cast<size_t>(r) * out.cols + c] = (line[c / 8] >> (7 - c % 8)) & 1;
        }
    }
    return out;
}

// Where the glyphs of one pixel size go in the cell.
struct Layout {
    int pixel_size = 0;
    int baseline = 0;  // cell row just below the baseline: ink of height h above it ends here
    int origin = 0;    // cell column of the pen position
    std::vector<Rendered> glyphs;
};

// Lays the set out at one pixel size; false when some glyph does not fit.
bool Lay_out(FT_Face face, const Glyph_set& set, const std::vector<Glyph_entry>& entries, int size,
             Layout& layout) {
    if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) != 0) {
        return false;
    }
    layout = Layout{};
    layout.pixel_size = size;
    int above = 0;  // ink rows above the baseline
    int below = 0;  // ink rows below it
    int advance = 0;
    for (const Glyph_entry& entry : entries) {
        Rendered glyph = Render(face, entry);
        for (int r = 0; r < glyph.rows; ++r) {
            for (int c = 0; c < glyph.cols; ++c) {
                if (glyph.at(r, c)) {
                    above = std::max(above, glyph.top - r);
                    below = std::max(below, r + 1 - glyph.top);
                }
            }
        }
        advance = std::max(advance, glyph.advance);
        layout.glyphs.push_back(std::move(glyph));
    }
    if (advance > set.width || above + below > set.height) {
        return false;
    }
    layout.origin = (set.width - advance) / 2;
    layout.baseline = above + (set.height - above - below) / 2;
    for (const Rendered& glyph : layout.glyphs) {
        for (int r = 0; r < glyph.rows; ++r) {
            for (int c = 0; c < glyph.cols; ++c) {
                const int x = layout.origin + glyph.left + c;
                if (glyph.at(r, c) && (x < 0 || x >= set.width)) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The glyph as cell rows of `width` pixels, 0/1; fails if any ink falls outside the cell.
std::vector<std::vector<uint8_t>> Cell_of(const Glyph_set& set, const Layout& layout,
                                          const Rendered& glyph, const Glyph_entry& entry) {
    std::vector<std::vector<uint8_t>> cell(set.height, std::vector<uint8_t>(set.width, 0));
    for (int r = 0; r < glyph.rows; ++r) {
        for (int c = 0; c < glyph.cols; ++c) {
            if (!glyph.at(r, c)) {
                continue;
            }
            const int x = layout.origin + glyph.left + c;
            const int y = layout.baseline - glyph.top + r;
            if (x < 0 || x >= set.width || y < 0 || y >= set.height) {
                Fail("glyph '" + entry.label + "' would be clipped at (" + std::to_string(x) +
                     ", " + std::to_string(y) + ") of its " + std::to_string(set.width) + " x " +
                     std::to_string(set.height) + " cell");
            }
            cell[y][x] = 1;
        }
    }
    return cell;
}

std::string Hex(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte & 0xFF);
    return text;
}

// Comment lines of at most 100 columns holding `text`, split at spaces and at line breaks.
void Comment(std::string& out, std::string_view text) {
    constexpr size_t kMax = 100 - 3;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') {
            line.remove_suffix(1);
        }
        do {
            std::string_view piece = line;
            if (piece.size() > kMax) {
                const size_t cut = piece.rfind(' ', kMax);
                piece = piece.substr(0, cut == std::string_view::npos ? kMax : cut);
            }
            out += piece.empty() ? "//\n" : "// " + std::string(piece) + "\n";
            line.remove_prefix(std::min(line.size(), piece.size() + 1));
        } while (!line.empty());
        start = end + 1;
    }
}

// Appends one glyph: each row's bytes, then the row drawn as '#' for ink and '.' for none.
void Emit_rows(std::string& out, const std::vector<std::vector<uint8_t>>& cell,
               std::string_view indent) {
    for (const std::vector<uint8_t>& row : cell) {
        std::string line(indent);
        const size_t bytes = (row.size() + 7) / 8;
        for (size_t b = 0; b < bytes; ++b) {
            unsigned value = 0;
            for (size_t bit = 0; bit < 8; ++bit) {
                const size_t x = b * 8 + bit;
                if (x < row.size() && row[x] != 0) {
                    value |= 0x80u >> bit;
                }
            }
            line += Hex(value) + ", ";
        }
        line.pop_back();
        line += "  // ";
        for (uint8_t pixel : row) {
            line += pixel != 0 ? '#' : '.';
        }
        out += line + "\n";
    }
}

std::string Generate(const Glyph_set& set, const char* font_path) {
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0) {
        Fail("FreeType could not start");
    }
    FT_Face face;
    if (FT_New_Face(library, font_path, 0, &face) != 0) {
        Fail(std::string("cannot open the font ") + font_path);
    }
    const std::string family = Sfnt_name(face, TT_NAME_ID_FONT_FAMILY);
    const std::string style = Sfnt_name(face, TT_NAME_ID_FONT_SUBFAMILY);
    const std::string version = Sfnt_name(face, TT_NAME_ID_VERSION_STRING);
    std::string copyright = Sfnt_name(face, TT_NAME_ID_COPYRIGHT);
    while (!copyright.empty() && (copyright.back() == '\n' || copyright.back() == ' ')) {
        copyright.pop_back();
    }
    const Licence* licence = nullptr;
    for (const Licence& known : kLicences) {
        if (known.family == family) {
            licence = &known;
        }
    }
    if (licence == nullptr) {
        Fail("no licence is recorded for the font family '" + family + "'");
    }

    const std::vector<Glyph_entry> entries = Glyphs_of(set);
    Layout layout;
    int size = set.height * 2;
    while (size > 0 && !Lay_out(face, set, entries, size, layout)) {
        --size;
    }
    if (size == 0) {
        Fail("no pixel size fits the glyphs into " + std::to_string(set.width) + " x " +
             std::to_string(set.height) + " cells");
    }

    FT_Int major = 0;
    FT_Int minor = 0;
    FT_Int patch = 0;
    FT_Library_Version(library, &major, &minor, &patch);
    const std::string freetype =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);

    std::string out;
    Comment(out, set.title);
    Comment(out, "");
    Comment(out, "Generated by tools/fontgen; do not edit. Made with:");
    out += "//   fontgen " + std::string(set.kind) + " " + font_path + " > " +
           std::string(set.output) + "\n";
    Comment(out, "(`cmake --build <build dir> --target regen-fonts` remakes all three tables.)");
    Comment(out, "");
    Comment(out, "Source font: " + family + " " + style + ", " + version +
                     ", rendered in monochrome by FreeType " + freetype + " at " +
                     std::to_string(layout.pixel_size) + " pixels per em, baseline below row " +
                     std::to_string(layout.baseline - 1) + ".");
    Comment(out, "Font licence: " + std::string(licence->text));
    Comment(out, copyright);
    Comment(out, "");
    Comment(out,
            "Rows top first, each padded to whole bytes, the most significant bit the leftmost "
            "pixel; a set bit is ink.");
    out += "#include \"gui/fonts.h\"\n\n";
    out += "// clang-format off\n";
    out += std::string(set.table_decl) + " = {\n";
    for (size_t i = 0; i < entries.size(); ++i) {
        const Glyph_entry& entry = entries[i];
        const auto cell = Cell_of(set, layout, layout.glyphs[i], entry);
        if (set.chinese) {
            char head[64];
            std::snprintf(head, sizeof head, "    // U+%04X %s, GB2312 %02X %02X\n",
                          static_cast<unsigned>(entry.codepoint), entry.label.c_str(), entry.gb[0],
                          entry.gb[1]);
            out += head;
            out += "    {{" + Hex(entry.gb[0]) + ", " + Hex(entry.gb[1]) + "}, {\n";
            std::string rows;
            Emit_rows(rows, cell, "        ");
            out += rows;
            out += "    }},\n";
        } else {
            char head[32];
            std::snprintf(head, sizeof head, "    // 0x%02X '%s'\n",
                          static_cast<unsigned>(entry.codepoint), entry.label.c_str());
            out += head;
            Emit_rows(out, cell, "    ");
        }
    }
    out += "};\n";
    out += "// clang-format on\n\n";
    out += std::string(set.record) + "\n";

    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontgen font16|font24|cn24 FONT_FILE > OUTPUT.cpp\n");
        return 2;
    }
    for (const Glyph_set& set : kSets) {
        if (set.kind == argv[1]) {
            const std::string out = Generate(set, argv[2]);
            if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() ||
                std::fflush(stdout) != 0) {
                Fail("cannot write the output");
            }
            return 0;
        }
    }
    std::fprintf(stderr, "fontgen: unknown table '%s': font16, font24 or cn24\n", argv[1]);
    return 2;
}
