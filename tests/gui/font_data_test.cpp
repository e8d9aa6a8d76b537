// The glyph tables: their records and sizes, the bitmap layout's padding, and that every glyph
// is there and is its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gui/fonts.h"

namespace {

// Checks the font tables byte by byte. Each table is described by its first bitmap and a stride,
// so the same helpers walk the plain tables and the Chinese one, whose entries carry a code before
// the bitmap. Two tests pin the records and codes, and two loop over kTables to examine the
// bitmaps. The descriptions are written by hand, so a table that changes shape needs its row there
// changed too.
struct Table {
    const char* name;
    const uint8_t* first;  // first glyph bitmap
    int glyphs;
    int stride;  // bytes from one glyph bitmap to the next
    int width;
    int height;
};

// The Chinese stride is 72 bitmap bytes plus the 2-byte code; starting at the first bitmap, each
// step of 74 lands past the next code.
const Table kTables[] = {
    {"Font16", Font16_Table, 95, 32, 11, 16},
    {"Font24", Font24_Table, 95, 72, 17, 24},
    {"CN_Font24", CN_GB_24[0].bitmap, 6, 74, 24, 24},
};

// Rounds up to whole bytes: width 11 gives 2, 17 gives 3 and 24 gives 3.
int Row_bytes(const Table& t) {
    return t.width / 8 + (t.width % 8 != 0 ? 1 : 0);
}

const uint8_t* Glyph(const Table& t, int i) {
    return t.first + i * t.stride;
}

// The explicit length keeps zero bytes in the string and leaves out the next entry's code, so
// glyphs compare by their drawing alone.
std::string Bitmap(const Table& t, int i) {
    return std::string(reinterpret_cast<const char*>(Glyph(t, i)), t.height * Row_bytes(t));
}

// A count of 95 marks the ASCII tables, which start at the space: glyph 33 is 0x41, 'A'.
std::string Glyph_name(const Table& t, int i) {
    return std::string(t.name) + " glyph " + std::to_string(i) +
           (t.glyphs == 95 ? " ('" + std::string(1, static_cast<char>(0x20 + i)) + "')" : "");
}

TEST(FontData, RecordsDescribeTheirTables) {
    EXPECT_EQ(sizeof(Font16_Table), 3040u);
    EXPECT_EQ(sizeof(Font24_Table), 6840u);
    EXPECT_EQ(sizeof(CN_GB_24), 444u);

    EXPECT_EQ(Font16.table, Font16_Table);
    EXPECT_EQ(Font16.count, 0);
    EXPECT_EQ(Font16.width, 11);
    EXPECT_EQ(Font16.height, 16);
    EXPECT_EQ(Font24.table, Font24_Table);
    EXPECT_EQ(Font24.count, 0);
    EXPECT_EQ(Font24.width, 17);
    EXPECT_EQ(Font24.height, 24);
    EXPECT_EQ(CN_Font24.table, reinterpret_cast<const uint8_t*>(CN_GB_24));
    EXPECT_EQ(CN_Font24.count, 6);
    EXPECT_EQ(CN_Font24.width, 24);
    EXPECT_EQ(CN_Font24.height, 24);
}

TEST(FontData, ChineseEntriesHoldTheirGb2312CodesInTableOrder) {
    // 您 好 示 例 文 字, lead byte first; the bitmap follows the code in each 74-byte entry.
    const uint8_t codes[6][2] = {{0xC4, 0xFA}, {0xBA, 0xC3}, {0xCA, 0xBE},
                                 {0xC0, 0xFD}, {0xCE, 0xC4}, {0xD7, 0xD6}};
    // Indexing raw bytes also proves that the entries are packed with no gaps.
    const auto* bytes = reinterpret_cast<const uint8_t*>(CN_GB_24);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bytes[i * 74], codes[i][0]);
        EXPECT_EQ(bytes[i * 74 + 1], codes[i][1]);
        EXPECT_EQ(CN_GB_24[i].bitmap, bytes + i * 74 + 2);
    }
}

TEST(FontData, PaddingBitsAreClear) {
    for (const Table& t : kTables) {
        // Width 11 leaves 5 low bits and mask 0x1F; width 24 leaves none, so its mask is 0 and the
        // check passes trivially.
        const int pad_bits = Row_bytes(t) * 8 - t.width;
        const auto pad_mask = static_cast<uint8_t>((1u << pad_bits) - 1);
        for (int i = 0; i < t.glyphs; ++i) {
            for (int r = 0; r < t.height; ++r) {
                const uint8_t last = Glyph(t, i)[r * Row_bytes(t) + Row_bytes(t) - 1];
                EXPECT_EQ(last & pad_mask, 0) << Glyph_name(t, i) << " row " << r;
            }
        }
    }
}

TEST(FontData, EveryGlyphButTheSpaceHasInkAndNoTwoAreAlike) {
    for (const Table& t : kTables) {
        // A new set for each table, so glyphs are compared only within their own font.
        std::set<std::string> seen;
        for (int i = 0; i < t.glyphs; ++i) {
            const std::string bitmap = Bitmap(t, i);
            const bool blank = bitmap.find_first_not_of('\0') == std::string::npos;
            // Only the ASCII tables have a space, at index 0; a blank Chinese glyph fails.
            const bool is_space = t.glyphs == 95 && i == 0;
            EXPECT_EQ(blank, is_space) << Glyph_name(t, i);
            EXPECT_TRUE(seen.insert(bitmap).second) << Glyph_name(t, i) << " repeats a glyph";
        }
    }
}

}  // namespace
