// Gui_show_bmp: the BMP test pictures of tests/data/bmp against their reference renderings, and
// small pictures written here that pin the messages, the placement, the colour rules and the
// refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/support/bmp_writer.h"
#include "tests/support/files.h"
#include "tests/support/printed.h"

namespace {

using frame::Fill_store;
using frame::Store_at;
using test::bmp_bytes;
using test::BmpPicture;
using test::pack_rows;

// Tests tell a drawn pixel from an untouched one by comparing the store's word with this value, so
// a picture that drew 0xA554 somewhere would look as if it had left that pixel alone. Pick colours
// for new pictures with that in mind.
constexpr uint16_t kClear = 0xA554;  // the frame's colour before each load
// Ends in a slash, because the manifest's file names and the reference names are appended to it as
// they stand.
const std::string kBmpDir = std::string(HAT_SOURCE_DIR) + "/tests/data/bmp/";

// ---- The frame ------------------------------------------------------------------------------

// Every frame pixel outside the picture's w x h corner still holds kClear; empty when so.
std::string Untouched_outside(int w, int h) {
    // Scans row by row and reports the first changed pixel, so a failing EXPECT_EQ against ""
    // prints where the stray write landed instead of a bare false.
    for (int y = 0; y < kPanelSide; ++y) {
        for (int x = 0; x < kPanelSide; ++x) {
            // A pixel is outside when either coordinate is past the corner. For a 4 x 3 picture,
            // (4, 0) and (0, 3) are checked and (3, 2) is skipped; with w and h both 0 the whole
            // panel is checked.
            if ((x >= w || y >= h) && Store_at(x, y) != kClear) {
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") changed";
            }
        }
    }
    return "";
}

// A 0 x 0 corner leaves no pixel exempt, so this holds when a load changed nothing at all.
bool Frame_is_clear() {
    return Untouched_outside(0, 0).empty();
}

// Low bits are cut off, not rounded: 0xFF0000 gives 31 << 11 = 0xF800, while 0x070307 gives 0,
// since 7 >> 3 and 3 >> 2 are both 0. Expected colours computed here match the loader's only as
// long as it truncates the same way.
uint16_t Rgb565(uint32_t rgb) {
    return static_cast<uint16_t>((((rgb >> 16) & 0xFF) >> 3) << 11 |
                                 (((rgb >> 8) & 0xFF) >> 2) << 5 | (rgb & 0xFF) >> 3);
}

// What one load returned and what it printed, kept together so that a failed check on the result
// can show the text.
struct Load_result {
    int result = 0;
    std::string out;
};

// A file named after the running test, in this process's temporary directory.
std::string Temp_path() {
    // The directory is made on the first call and shared by the later ones in this process. The
    // name comes from the running test, so this must be called from inside a test: gtest has no
    // current test info elsewhere.
    static const std::string dir = test::make_temp_dir("bmp");
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        // Parameterised test names contain a '/', which would otherwise be taken as a directory.
        // The cast matters because std::isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return dir + "/" + name + ".bmp";
}

// Runs the loader with its output captured, so messages can be compared as text. The path is
// passed through unchanged, since the loader's first line repeats it.
Load_result Load_file(const std::string& path) {
    Load_result r;
    r.out = test::printed([&] { r.result = Gui_show_bmp(path.c_str()); });
    return r;
}

// Goes through a real file, because Gui_show_bmp takes a path. Each load in one test reuses the
// same path, so the loads must follow one another; the file is removed before returning, whatever
// the result was.
Load_result Load_bytes(const std::vector<uint8_t>& bytes) {
    const std::string path = Temp_path();
    test::write_file(path, bytes);
    Load_result r = Load_file(path);
    std::remove(path.c_str());
    return r;
}

// The spelling is part of the expected output: tests compare this line character for character, so
// it has to change together with the loader's text.
std::string Open_line(const std::string& path) {
    return "open file " + path + " sucess\r\n";
}

// The height is printed with its sign, as the header holds it: a top-down picture of 4 x 3 pixels
// gives "4 x -3".
std::string Size_line(int w, int h, int depth) {
    return "bmp w*h: " + std::to_string(w) + " x " + std::to_string(h) +
           " bit_coun:" + std::to_string(depth) + "\r\n";
}

// The last line of a refusal: one of the loader's refusal texts, ending in "\r\n".
bool Ends_in_refusal(const std::string& out) {
    // The length test comes first because out.size() - 2 is unsigned and would wrap round for an
    // empty or one-character output.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) {
        return false;
    }
    // Searching from the '\r' of the final "\r\n" steps over the last '\n', so the match is the
    // end of the line before. With a single line there is no match and the text is taken from
    // position 0.
    const size_t start = out.rfind('\n', out.size() - 2);
    const std::string last = out.substr(start == std::string::npos ? 0 : start + 1);
    // The first two texts vary after their opening words, so they are matched as prefixes (rfind
    // at position 0 tests only the start); the other two are fixed and must match whole.
    return last.rfind("bmp not supported: ", 0) == 0 || last.rfind("bmp file truncated", 0) == 0 ||
           last == "bmp file size larger than the size of screen!\r\n" ||
           last == "open bmp file failed\r\n";
}

class BmpTest : public ::testing::Test {
  protected:
    // Every test starts from an unrotated, full-size frame filled with kClear. This runs once per
    // test, not once per case, so a test that loads several pictures in a loop has to refill the
    // store itself.
    void SetUp() override { frame::Reset_image(kPanelSide, kPanelSide, 0, kClear); }
};

// ---- The test pictures of tests/data/bmp ----------------------------------------------------

struct Manifest_row {
    std::string file;  // relative to the test data folder
    std::string dir;   // g, q, b or x
    int width = 0;
    int height = 0;
    std::string reference;  // "-" when there is none
    // "exact" asks for an exact comparison with the reference; any other value selects the looser
    // one.
    std::string tolerance;
};

// gtest finds this by argument lookup and uses it to print the parameter of a failing test.
// Without it the struct would be dumped as raw bytes.
void PrintTo(const Manifest_row& row, std::ostream* os) {
    *os << row.file;
}

// Turns the table into test parameters. Each row has ten columns, of which the name, the width,
// the height, the reference and the tolerance are used.
std::vector<Manifest_row> Read_manifest() {
    std::vector<Manifest_row> rows;
    for (const std::vector<std::string>& c : test::read_table(kBmpDir + "manifest.tsv", 10)) {
        Manifest_row row;
        row.file = c[0];
        // Takes the one letter after the first slash: "bmpsuite/q/pal2.bmp" gives "q". The letter
        // decides in the test whether the picture must be drawn or refused.
        row.dir = c[0].substr(c[0].find('/') + 1, 1);
        row.width = std::atoi(c[1].c_str());
        // Top-down pictures have a negative height in their header, while the comparisons below
        // need a number of rows, so the sign is dropped.
        row.height = std::abs(std::atoi(c[2].c_str()));
        row.reference = c[8];
        row.tolerance = c[9];
        rows.push_back(row);
    }
    return rows;
}

// The questionable pictures this loader refuses; every other q/ picture is drawn.
const std::set<std::string> kRefusedQuestionable = {
    "pal1huffmsb.bmp",  // OS/2 Huffman 1D
    "pal2.bmp",         // 2 bits per pixel
    "pal2color.bmp",    //
    "rgb24jpeg.bmp",    // JPEG inside
    "rgb24png.bmp",     // PNG inside
    "rgb24rle24.bmp",   // OS/2 RLE24
    "rgba64.bmp",       // 64 bits per pixel
};

// A name without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string Base_name(const std::string& file) {
    return file.substr(file.rfind('/') + 1);
}

// Deriving from BmpTest gives each manifest row a freshly cleared frame, which the untouched-pixel
// checks depend on.
class BmpSuiteTest : public BmpTest, public ::testing::WithParamInterface<Manifest_row> {};

// The folder letter sets the verdict: g must be drawn, x refused, and q drawn unless its name is
// in kRefusedQuestionable. A b picture may go either way, but it still has to pass the checks
// after the verdict, for a refusal or for a drawing.
TEST_P(BmpSuiteTest, DrawsOrRefusesAsTheTableSays) {
    const Manifest_row& row = GetParam();
    const Load_result r = Load_file(kBmpDir + row.file);
    const bool refused_q = row.dir == "q" && kRefusedQuestionable.count(Base_name(row.file)) > 0;

    if (row.dir == "g" || (row.dir == "q" && !refused_q)) {
        ASSERT_EQ(r.result, 0) << r.out;
    } else if (refused_q || row.dir == "x") {
        ASSERT_EQ(r.result, -1) << r.out;
    }
    // A refusal must both say why on its last line and leave the frame untouched, so a loader that
    // starts drawing before it has finished validating fails here.
    if (r.result != 0) {
        EXPECT_TRUE(Ends_in_refusal(r.out)) << r.out;
        EXPECT_TRUE(Frame_is_clear()) << "a refused picture changed the frame";
        return;
    }
    // Checked even for pictures without a reference, so each accepted picture is at least shown to
    // stay inside its own corner.
    EXPECT_EQ(Untouched_outside(row.width, row.height), "");
    if (row.reference == "-") {
        return;
    }
    // An empty string means the frame matches; otherwise the returned text describes the mismatch
    // and gtest prints it.
    EXPECT_EQ(frame::Reference_mismatch(test::read_file(kBmpDir + row.reference), row.width,
                                        row.height, row.tolerance == "exact"),
              "");
}

// gtest accepts only letters, digits and underscores in a parameter's name, and the names must
// differ. "bmpsuite/q/pal2.bmp" becomes "q_pal2_bmp"; the folder letter keeps files of the same
// name in two folders apart.
std::string Row_name(const ::testing::TestParamInfo<Manifest_row>& info) {
    std::string name = info.param.dir + "_" + Base_name(info.param.file);
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

// The rows become tests at registration, before any test body runs. An empty table would simply
// give no tests here, which is why the manifest test below asserts that it lists something.
INSTANTIATE_TEST_SUITE_P(Manifest, BmpSuiteTest, ::testing::ValuesIn(Read_manifest()), Row_name);

// The pictures are part of the repository: each has its row, and each row its picture, so that
// none goes untested.
TEST(BmpSuiteManifest, ListsEveryPictureOfTheFolderAndNoOther) {
    std::set<std::string> listed;
    for (const Manifest_row& row : Read_manifest()) {
        listed.insert(row.file);
    }
    ASSERT_FALSE(listed.empty()) << "no manifest at " << kBmpDir;
    std::set<std::string> present;
    // Walks the subfolders too and looks at the disk independently of the table, so a picture
    // added without a row shows up as a difference between the two sets.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kBmpDir + "bmpsuite")) {
        if (entry.is_regular_file()) {
            // Made relative to kBmpDir and written with forward slashes, the form of the
            // manifest's first column; the sets could not be compared otherwise.
            present.insert(std::filesystem::relative(entry.path(), kBmpDir).generic_string());
        }
    }
    EXPECT_EQ(listed, present);
}

// ---- Pictures made here ---------------------------------------------------------------------

// A colour that tells every pixel of a small picture from its neighbours.
uint32_t Pattern(int k, int j) {
    // Steps of 37 in red and 53 in green are larger than what RGB565 drops (8 and 4 levels), so
    // neighbours stay different after conversion. Pattern(0, 0) is 0x0B0700 and becomes 0x0820;
    // Pattern(1, 0) is 0x300705 and becomes 0x3020.
    return static_cast<uint32_t>(((k * 37 + 11) & 0xFF) << 16 | ((j * 53 + 7) & 0xFF) << 8 |
                                 ((k * 5 + j * 17) & 0xFF));
}

TEST_F(BmpTest, FrameSizedPictureIsDrawnWholeAndOneLargerIsRefused) {
    struct Case {
        int32_t width, height;
        bool drawn;
    };
    // 0x10080 has the low 16 bits of 128: the size test looks at the whole field.
    for (const Case c :
         {Case{128, 128, true}, Case{129, 128, false}, Case{128, 129, false},
          Case{128, -129, false}, Case{0x10080, 128, false}, Case{128, 0x10080, false}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // SetUp cleared the frame only once, and the first case covers all of it, so without this
        // refill the refused cases would find that picture instead of kClear.
        Fill_store(kClear);
        BmpPicture f;
        f.width = c.width;
        f.height = c.height;
        // For the refused sizes this is less than the header promises: 128 x 129 needs 49536 bytes
        // and gets 49152. The expected message is still the one about the screen, so the size test
        // has to come before the one for truncation.
        f.data = pack_rows(128, 128, 24, Pattern);  // the frame's worth; enough for the drawn case
        const std::string path = Temp_path();
        test::write_file(path, bmp_bytes(f));
        const Load_result r = Load_file(path);
        std::remove(path.c_str());
        // The size line is printed before a picture is refused for its size, so it is expected in
        // both outcomes. The comparison is of the whole output, so an extra line fails too.
        std::string expected = Open_line(path) + Size_line(c.width, c.height, 24);
        if (c.drawn) {
            EXPECT_EQ(r.result, 0);
            EXPECT_EQ(r.out, expected);
            int wrong = 0;
            for (int y = 0; y < 128; ++y) {
                for (int x = 0; x < 128; ++x) {
                    // File rows run from the bottom up, so frame row y shows file row 127 - y.
                    // Mismatches are counted, so that a broken decoder gives one failure and not
                    // up to 16384.
                    wrong += Store_at(x, y) != Rgb565(Pattern(x, 127 - y));
                }
            }
            EXPECT_EQ(wrong, 0);
        } else {
            EXPECT_EQ(r.result, -1);
            EXPECT_EQ(r.out, expected + "bmp file size larger than the size of screen!\r\n");
            EXPECT_TRUE(Frame_is_clear());
        }
    }
}

TEST_F(BmpTest, RowsArePaddedAndTheLastFileRowLandsOnTop) {
    struct Case {
        int width, height, depth;
    };
    // 24 bits: rows of 30, 3 and 9 bytes padded by 2, 1 and 3; 16 bits: 2 bytes padded by 2,
    // 4 bytes not at all; palette rows of 10 pixels: 2, 5 and 10 bytes, all padded.
    for (const Case c :
         {Case{10, 10, 24}, Case{1, 4, 24}, Case{3, 4, 24}, Case{1, 4, 16}, Case{2, 4, 16},
          Case{5, 3, 32}, Case{10, 6, 1}, Case{10, 6, 4}, Case{10, 6, 8}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                     std::to_string(c.depth));
        Fill_store(kClear);
        BmpPicture f;
        f.width = c.width;
        f.height = c.height;
        f.depth = static_cast<uint16_t>(c.depth);
        // Gives the colour file pixel (k, j) should have on the frame. It is called after the
        // branches below have ended, so what it captures must still be alive then.
        std::function<uint16_t(int, int)> expected;
        if (c.depth <= 8) {
            const int colours = 1 << c.depth;
            for (int i = 0; i < colours; ++i) {
                f.palette.push_back(Pattern(i, i + 1));
            }
            // The remainder keeps the index inside the palette. At 1 bit this is (k + j) % 2, a
            // chequerboard, which shows a swapped bit order or a shifted row.
            auto index = [colours](int k, int j) { return (k * 3 + j * 7) % colours; };
            f.data = pack_rows(c.width, c.height, c.depth,
                               [&](int k, int j) { return static_cast<uint32_t>(index(k, j)); });
            // The index lambda is captured by copy because it belongs to this branch and is gone
            // when expected is called. The palette may be captured by reference, as f lasts for
            // the whole iteration.
            expected = [&, index](int k, int j) { return Rgb565(f.palette[index(k, j)]); };
        } else if (c.depth == 16) {
            auto pixel = [](int k, int j) {
                return static_cast<uint32_t>(k * 0x0421 + j * 0x1403);
            };
            f.data = pack_rows(c.width, c.height, 16, pixel);
            // Captured by copy for the same reason as in the palette branch: pixel ends with this
            // block.
            expected = [pixel](int k, int j) {
                const uint32_t p = pixel(k, j);
                // Five-bit green moves up into a six-bit field and leaves its lowest bit 0, so
                // full green becomes 62 and not 63.
                return static_cast<uint16_t>(((p >> 10) & 0x1F) << 11 | ((p >> 5) & 0x1F) << 6 |
                                             (p & 0x1F));
            };
        } else {
            f.data = pack_rows(c.width, c.height, c.depth, Pattern);
            expected = [](int k, int j) { return Rgb565(Pattern(k, j)); };
        }
        const Load_result r = Load_bytes(bmp_bytes(f));
        ASSERT_EQ(r.result, 0) << r.out;
        int wrong = 0;
        for (int j = 0; j < c.height; ++j) {
            for (int k = 0; k < c.width; ++k) {
                // File row 0 belongs on the bottom line of the picture, frame row height - 1, and
                // the last file row on frame row 0.
                wrong += Store_at(k, c.height - 1 - j) != expected(k, j);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Untouched_outside(c.width, c.height), "");
    }
}

// The palette counts 4 bytes per entry (256 entries give 1024) and the buffer counts padded rows
// times the height: 128 pixels at 4 bits are 64 bytes, times 128 rows is 8192.
TEST_F(BmpTest, PaletteLineGivesPaletteAndPixelBytes) {
    struct Case {
        int width, depth;
        uint32_t colours_used;
        std::string line;
    };
    for (const Case& c : {Case{128, 8, 0, "palette:1024 buf_size:16384 \r\n"},
                          Case{128, 4, 0, "palette:64 buf_size:8192 \r\n"},
                          Case{128, 1, 0, "palette:8 buf_size:2048 \r\n"},
                          // fewer colours, and rows of 10 pixels padded from 5 bytes to 8
                          Case{10, 4, 3, "palette:12 buf_size:1024 \r\n"}}) {
        SCOPED_TRACE(c.line);
        BmpPicture f;
        f.width = c.width;
        f.height = 128;
        f.depth = static_cast<uint16_t>(c.depth);
        f.colours_used = c.colours_used;
        // A count of 0 in the header stands for the full palette, 1 << depth entries. The last
        // case says 3, so its palette takes 12 bytes.
        const int colours = c.colours_used != 0 ? static_cast<int>(c.colours_used) : 1 << c.depth;
        f.palette.assign(static_cast<size_t>(colours), 0x808080);
        f.data = pack_rows(c.width, 128, c.depth, [](int, int) { return 0u; });
        const Load_result r = Load_bytes(bmp_bytes(f));
        EXPECT_EQ(r.result, 0);
        const std::string size = Size_line(c.width, 128, c.depth);
        // The line before it holds a temporary path, so the check starts from the size line. What
        // follows must be the palette line and nothing else.
        const size_t at = r.out.find(size);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + size.size()), c.line);
    }
}

// One-pixel pictures keep the colour rule apart from padding and row order. Each case gives the
// stored value and the RGB565 word expected for it, with masks in the order red, green, blue.
TEST_F(BmpTest, PixelColours) {
    struct Case {
        const char* what;
        uint16_t depth;
        uint32_t compression;
        uint32_t header_size;
        std::vector<uint32_t> masks;
        uint32_t pixel;  // as stored, little-endian
        uint16_t color;
    };
    const std::vector<uint32_t> k565 = {0xF800, 0x07E0, 0x001F};
    // Four-bit channels tell widening from plain shifting: 0x0F80 has red 15 and green 8. Green
    // 1000 repeated is 0x88, whose top six bits are 34, so the word is 0xF800 | 34 << 5 = 0xFC40;
    // a shift would give 32 instead.
    const std::vector<uint32_t> k444 = {0x0F00, 0x00F0, 0x000F};
    // Red sits in the lowest byte here, the reverse of the usual layout. The same stored 0x0000FF
    // is therefore red (0xF800) when bit fields are on, and blue (0x001F) when compression is 0
    // and the masks are to be ignored.
    const std::vector<uint32_t> kBgrx = {0x0000FF, 0x00FF00, 0xFF0000};
    for (const Case& c : {
             Case{"24: 00 00 FF is red", 24, 0, 40, {}, 0xFF0000, 0xF800},
             Case{"24: FF FF FF is white", 24, 0, 40, {}, 0xFFFFFF, 0xFFFF},
             Case{"24: 07 03 07 drops to black", 24, 0, 40, {}, 0x070307, 0x0000},
             Case{"32: blue, green, red, unused", 32, 0, 40, {}, 0xAB00FF00, 0x07E0},
             Case{"16: 5-5-5 white", 16, 0, 40, {}, 0x7FFF, 0xFFDF},
             Case{"16: 5-5-5 red, top bit unused", 16, 0, 40, {}, 0xFC00, 0xF800},
             Case{"16: 56-byte header without masks is 5-5-5", 16, 0, 56, {}, 0x7C00, 0xF800},
             Case{"16: 5-6-5 masks, bytes 00 F8", 16, 3, 40, k565, 0xF800, 0xF800},
             Case{"16: 56-byte header, 5-6-5 masks", 16, 3, 56, k565, 0x001F, 0x001F},
             Case{"16: 4-4-4 masks widen by repeating their bits", 16, 3, 40, k444, 0x0F80, 0xFC40},
             Case{"32: masks the other way round", 32, 3, 52, kBgrx, 0x0000FF, 0xF800},
             Case{"32: 108-byte header masks unused without bit fields", 32, 0, 108, kBgrx,
                  0x0000FF, 0x001F},
         }) {
        SCOPED_TRACE(c.what);
        Fill_store(kClear);
        BmpPicture f;
        f.width = 1;
        f.height = 1;
        f.depth = c.depth;
        f.compression = c.compression;
        f.header_size = c.header_size;
        f.masks = c.masks;
        f.data = pack_rows(1, 1, c.depth, [&](int, int) { return c.pixel; });
        const Load_result r = Load_bytes(bmp_bytes(f));
        ASSERT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(Store_at(0, 0), c.color);
    }
}

TEST_F(BmpTest, AlphaMaskBlendsOverTheFrame) {
    // Over blue: opaque red stays red, half red is half of each, clear leaves the frame's blue.
    struct Case {
        uint32_t header_size, compression;
        uint32_t pixel;
        uint16_t color;
    };
    // In the order red, green, blue, alpha. For 0x80FF0000 over blue, alpha is 128 of 255: red
    // comes to 16 of 31 and the blue behind it to 15 of 31, which is 0x8000 | 0x000F = 0x800F.
    const std::vector<uint32_t> kArgb = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    for (const Case c : {Case{56, 3, 0xFFFF0000, 0xF800}, Case{124, 3, 0x80FF0000, 0x800F},
                         Case{40, 6, 0x00FF0000, 0x001F}, Case{40, 3, 0x00FF0000, 0xF800}}) {
        SCOPED_TRACE(std::to_string(c.header_size) + " bytes, pixel " + std::to_string(c.pixel));
        // The background has to be a known colour other than the picture's red, since the blend
        // reads what the frame already holds.
        Fill_store(BLUE);
        BmpPicture f;
        f.width = 1;
        f.height = 1;
        f.depth = 32;
        f.header_size = c.header_size;
        f.compression = c.compression;
        f.masks = kArgb;
        // The last two cases store the same pixel with a top byte of 0. With a fourth mask that
        // byte is alpha and the pixel is invisible; with three masks it has no meaning and the
        // pixel is drawn solid red.
        if (c.header_size == 40 && c.compression == 3) {
            f.masks.pop_back();  // three masks: no alpha
        }
        f.data = pack_rows(1, 1, 32, [&](int, int) { return c.pixel; });
        const Load_result r = Load_bytes(bmp_bytes(f));
        ASSERT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(Store_at(0, 0), c.color);
    }
}

// A negative height means file row 0 is the top row, so file row j is expected on frame row j with
// no flip. The size line still shows the height as -3.
TEST_F(BmpTest, TopDownPictureIsDrawnTheRightWayUp) {
    BmpPicture f;
    f.width = 4;
    f.height = -3;
    f.data = pack_rows(4, 3, 24, Pattern);
    const Load_result r = Load_bytes(bmp_bytes(f));
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_NE(r.out.find(Size_line(4, -3, 24)), std::string::npos) << r.out;
    for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(Store_at(k, j), Rgb565(Pattern(k, j))) << k << ", " << j;
        }
    }
    EXPECT_EQ(Untouched_outside(4, 3), "");
}

TEST_F(BmpTest, RunLengthStreams) {
    const uint16_t kC1 = Rgb565(0xFF0000), kC2 = Rgb565(0x00FF00), kC3 = Rgb565(0x0000FF);
    // The underscore marks pixels the stream must leave alone, so that the expected grids below
    // read as pictures.
    const uint16_t kC4 = Rgb565(0xFFFF00), _ = kClear;
    struct Case {
        const char* what;
        uint16_t depth;
        std::vector<uint8_t> stream;
        std::vector<uint16_t> top_to_bottom;  // 6 x 3 frame pixels
    };
    // Streams are byte pairs: a count and a value, or 0 and a code (0 ends the row, 1 ends the
    // picture, 2 moves by the next two bytes, 3 and up gives pixels as they stand, padded to an
    // even number of bytes). The grids run from the top, so file row 0 is the last six. In the
    // first case, two pixels of colour 2 put the pen at column 2, and the move takes it to column
    // 5 a row higher.
    for (const Case& c : {
             Case{"RLE8: a delta skips pixels, which keep the frame's colour",
                  8,
                  {0, 3, 4, 1, 2, 0, 3, 1, 0, 0,  // file row 0: three as they stand, three of 1
                   2, 2, 0, 2, 3, 1,              // row 1: two of 2, move 3 right and 1 up
                   1, 3, 0, 1},                   // row 2: one of 3, end of picture
                  {_, _, _, _, _, kC3,            //
                   kC2, kC2, _, _, _, _,          //
                   kC4, kC1, kC2, kC1, kC1, kC1}},
             Case{"RLE8: a run past the row's end is cut there, and the codes after it count",
                  8,
                  {9, 2, 3, 1, 0, 0,  // row 0: nine of 2, three of 1, all past the end
                   2, 3, 0, 1},       // row 1: two of 3
                  {_, _, _, _, _, _, kC3, kC3, _, _, _, _, kC2, kC2, kC2, kC2, kC2, kC2}},
             // The pen stays at the row's end, not where the run would have taken it: a move up
             // from there still lands in the picture, and the stream goes on.
             Case{"RLE8: after a run cut at the row's end a move and a run draw where they say",
                  8,
                  {9, 2, 2, 3,   // row 0: nine of 2, cut; two of 3 past the end
                   0, 2, 0, 1,   // move up a row, at the row's end
                   2, 3, 0, 0,   // row 1: two of 3, past the end; end of row
                   1, 4, 0, 1},  // row 2: one of 4
                  {kC4, _, _, _, _, _, _, _, _, _, _, _, kC2, kC2, kC2, kC2, kC2, kC2}},
             Case{"RLE8: pixels as they stand past the row's end are dropped, the stream goes on",
                  8,
                  {0, 8, 1, 2, 3, 4, 1, 2, 3, 4, 0, 0,  // row 0: eight as they stand
                   1, 4, 0, 1},                         // row 1: one of 4
                  {_, _, _, _, _, _, kC4, _, _, _, _, _, kC1, kC2, kC3, kC4, kC1, kC2}},
             Case{"RLE8: a move up out of the picture ends it, drawn as far as it went",
                  8,
                  {2, 1, 0, 2, 0, 5, 1, 3},
                  {_, _, _, _, _, _, _, _, _, _, _, _, kC1, kC1, _, _, _, _}},
             Case{"RLE8: a move right past the row's end ends it, drawn as far as it went",
                  8,
                  {2, 1, 0, 2, 5, 0, 0, 0, 1, 3},
                  {_, _, _, _, _, _, _, _, _, _, _, _, kC1, kC1, _, _, _, _}},
             Case{"RLE4: a run past the row's end is cut there",
                  4,
                  {7, 0x12, 0, 0, 3, 0x34, 0, 1},
                  {_, _, _, _, _, _, kC3, kC4, kC3, _, _, _, kC1, kC2, kC1, kC2, kC1, kC2}},
             Case{"RLE4: pixels as they stand past the row's end are dropped",
                  4,
                  {0, 8, 0x12, 0x34, 0x12, 0x34, 0, 0, 1, 0x40, 0, 1},
                  {_, _, _, _, _, _, kC4, _, _, _, _, _, kC1, kC2, kC3, kC4, kC1, kC2}},
             Case{"RLE8: a stream that ends early draws what it gave",
                  8,
                  {2, 3, 0, 3, 1, 2},
                  {_, _, _, _, _, _, _, _, _, _, _, _, kC3, kC3, kC1, kC2, _, _}},
             Case{"RLE4: runs alternate their two nibbles, absolute pixels run nibble by nibble",
                  4,
                  {5, 0x12, 0, 0, 0, 3, 0x34, 0x10, 0, 1},
                  {_, _, _, _, _, _, kC3, kC4, kC1, _, _, _, kC1, kC2, kC1, kC2, kC1, _}},
         }) {
        SCOPED_TRACE(c.what);
        Fill_store(kClear);
        BmpPicture f;
        f.width = 6;
        f.height = 3;
        f.depth = c.depth;
        // Compression 1 is RLE8 and 2 is RLE4; each is valid only at its own depth.
        f.compression = c.depth == 8 ? 1 : 2;
        f.colours_used = 5;
        // Entries 1 to 4 are the colours kC1 to kC4. Entry 0 is black and appears in no grid, so a
        // padding byte drawn by mistake shows up.
        f.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
        f.data = c.stream;
        const Load_result r = Load_bytes(bmp_bytes(f));
        // Streams that end early or move out of the picture must be accepted as well: the loader
        // keeps what was drawn up to there and does not refuse the file.
        ASSERT_EQ(r.result, 0) << r.out;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(Store_at(x, y), c.top_to_bottom[static_cast<size_t>(y * 6 + x)])
                    << x << ", " << y;
            }
        }
        EXPECT_EQ(Untouched_outside(6, 3), "");
    }
}

// ImageMagick writes each row of a run-length picture as runs over the row padded to a multiple
// of 4 pixels: a row of 10 pixels is ten runs of one, then a run of two pixels past its end.
TEST_F(BmpTest, RunLengthRowsPaddedPastTheirEndAreDrawnWhole) {
    // These widths leave remainders of 1, 3, 2 and 3 when divided by 4, so each picture's rows end
    // with a run past the edge, of 3, 1, 2 and 1 pixels.
    for (const int width : {1, 3, 10, 127}) {
        SCOPED_TRACE(width);
        Fill_store(kClear);
        BmpPicture f;
        f.width = width;
        f.height = 7;
        f.depth = 8;
        f.compression = 1;
        for (int i = 0; i < 41; ++i) {
            f.palette.push_back(Pattern(i, 2 * i));
        }
        const auto index = [](int k, int j) {
            // Yields 1 to 40 and never 0. Index 0 is kept for the padding runs, so one that wraps
            // into the next row draws a colour that belongs nowhere in the picture.
            return static_cast<uint8_t>(1 + (k * 3 + j * 5) % 40);
        };
        for (int j = 0; j < 7; ++j) {
            for (int k = 0; k < width; ++k) {
                f.data.insert(f.data.end(), {1, index(k, j)});
            }
            if (width % 4 != 0) {
                f.data.insert(f.data.end(), {static_cast<uint8_t>(4 - width % 4), 0});
            }
            f.data.insert(f.data.end(), {0, 0});
        }
        f.data.insert(f.data.end(), {0, 1});
        const Load_result r = Load_bytes(bmp_bytes(f));
        ASSERT_EQ(r.result, 0) << r.out;
        int wrong = 0;
        for (int j = 0; j < 7; ++j) {
            for (int k = 0; k < width; ++k) {
                wrong += Store_at(k, 6 - j) != Rgb565(f.palette[index(k, j)]);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Untouched_outside(width, 7), "");
    }
}

// A full-width row ends with the pen at the row's end, one past its last pixel; under a
// rotation that position lies outside the store. Codes after it draw nothing (the sanitizers
// catch any word of the store taken there), and the row itself is whole.
TEST_F(BmpTest, RunLengthCodesAtAFullRowsEndDrawNothingUnderEveryRotation) {
    for (const uint16_t rotate : {0, 1, 2, 3}) {
        SCOPED_TRACE(rotate);
        // SetUp leaves the frame unrotated, so it is rebuilt with each rotation before loading.
        frame::Reset_image(kPanelSide, kPanelSide, rotate, kClear);
        // One stream serves both depths. At 8 bits, three pixels as they stand take the bytes 1,
        // 1, 1 and a padding 0. At 4 bits they take only 1, 1, and the following 1, 0 is then read
        // as a run of one. Either way the closing 0, 1 is reached.
        for (const uint16_t depth : {4, 8}) {
            BmpPicture f;
            f.width = kPanelSide;
            f.height = 1;
            f.depth = depth;
            f.compression = depth == 8 ? 1 : 2;
            f.colours_used = 2;
            f.palette = {0x000000, 0xFF0000};
            // A run of the whole row, a run and two pixels as they stand past its end, the end.
            f.data = {128, depth == 8 ? uint8_t{1} : uint8_t{0x11}, 5, 1, 0, 3, 1, 1, 1, 0, 0, 1};
            const Load_result r = Load_bytes(bmp_bytes(f));
            ASSERT_EQ(r.result, 0) << r.out;
            int red = 0;
            // Walks the whole store word by word, so the count does not depend on where the
            // rotation puts the row.
            for (int word = 0; word < kImageWords; ++word) {
                red += Store_at(word % kPanelSide, word / kPanelSide) == Rgb565(0xFF0000);
            }
            // Fewer red words than the panel's side would mean gaps in the row, and more would
            // mean that codes past its end were drawn.
            EXPECT_EQ(red, kPanelSide) << "depth " << depth;
        }
    }
}

TEST_F(BmpTest, PaletteIndexBeyondThePaletteIsBlack) {
    BmpPicture f;
    f.width = 3;
    f.height = 1;
    f.depth = 4;
    f.colours_used = 2;
    f.palette = {0xFFFFFF, 0xFF0000};
    // The indices are 0, 7 and 14 against a palette of two entries: the first is white, and the
    // other two have no entry and must come out black.
    f.data = pack_rows(3, 1, 4, [](int k, int) { return static_cast<uint32_t>(k * 7); });
    const Load_result r = Load_bytes(bmp_bytes(f));
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(Store_at(0, 0), 0xFFFF);
    EXPECT_EQ(Store_at(1, 0), 0x0000);
    EXPECT_EQ(Store_at(2, 0), 0x0000);
}

TEST_F(BmpTest, RefusalsLeaveTheFrameAsItWas) {
    BmpPicture good;
    good.width = 4;
    good.height = 4;
    good.data = pack_rows(4, 4, 24, Pattern);
    // A valid file of 102 bytes: 54 bytes of headers and 4 rows of 12 bytes, which need no
    // padding. Each refusal below spoils one thing in it, so the expected message can only come
    // from that change.
    const std::vector<uint8_t> bytes = bmp_bytes(good);
    struct Case {
        std::string what;
        std::vector<uint8_t> file;
        std::string last_line;
    };
    std::vector<Case> cases;
    // Works on a copy, so changes do not add up from case to case.
    auto with = [&](const std::function<void(BmpPicture&)>& change) {
        BmpPicture f = good;
        change(f);
        return bmp_bytes(f);
    };
    cases.push_back({"width -4", with([](BmpPicture& f) { f.width = -4; }),
                     "bmp not supported: negative width\r\n"});
    std::vector<uint8_t> other = bytes;
    other[1] = 'A';
    cases.push_back(
        {"BA signature", other, "bmp not supported: no BM signature, not a BMP file\r\n"});
    cases.push_back({"2 bits per pixel", with([](BmpPicture& f) { f.depth = 2; }),
                     "bmp not supported: 2 bits per pixel\r\n"});
    cases.push_back({"RLE8 at 24 bits", with([](BmpPicture& f) { f.compression = 1; }),
                     "bmp not supported: RLE8 needs 8 bits per pixel\r\n"});
    cases.push_back({"bit fields at 24 bits", with([](BmpPicture& f) { f.compression = 3; }),
                     "bmp not supported: bit fields need 16 or 32 bits per pixel\r\n"});
    cases.push_back({"an info header of 20 bytes", with([](BmpPicture& f) { f.header_size = 20; }),
                     "bmp not supported: info header of 20 bytes\r\n"});
    std::vector<uint8_t> low_offset = bytes;
    // Bytes 10 to 13 hold the pixel data offset, lowest byte first. 40 points into the 54 bytes of
    // headers.
    low_offset[10] = 40;
    cases.push_back({"pixel data inside the header", low_offset,
                     "bmp not supported: pixel data offset inside the headers\r\n"});
    // Cut anywhere from the file header to the last pixel byte.
    const std::string kTruncated =
        "bmp file truncated: shorter than its headers, palette or pixel data\r\n";
    // The cuts fall before and inside the signature (0, 1), in the file header (13), in the info
    // header (30, 53), right after the headers (54) and one byte before the end. As the rows have
    // no padding, that last byte belongs to a pixel.
    for (size_t keep :
         {size_t{0}, size_t{1}, size_t{13}, size_t{30}, size_t{53}, size_t{54}, bytes.size() - 1}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
        cases.push_back(
            {"cut to " + std::to_string(keep) + " bytes", cut,
             keep < 2 ? "bmp not supported: no BM signature, not a BMP file\r\n" : kTruncated});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fill_store(kClear);
        const Load_result r = Load_bytes(c.file);
        EXPECT_EQ(r.result, -1);
        // Stops before the subtraction in the next check, which would wrap round if the output
        // were shorter than the expected line.
        ASSERT_GE(r.out.size(), c.last_line.size()) << r.out;
        // Only the end is compared, because how many lines come before the refusal depends on how
        // far the loader got.
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << r.out;
        EXPECT_TRUE(Frame_is_clear());
    }
}

// The last row's padding is never read: a file that stops right after its last pixel has every
// pixel and is drawn whole; one byte of a pixel short, it is truncated.
TEST_F(BmpTest, APictureShortOnlyOfItsLastRowsPaddingIsDrawn) {
    struct Case {
        int width, depth;
        // Bytes that bring a row up to a multiple of 4: 10 pixels at 24 bits are 30 bytes plus 2,
        // and at 4 bits they are 5 bytes plus 3. It must agree with the width and depth, or the
        // cut below would take pixel bytes.
        size_t padding;  // of each row
    };
    for (const Case c : {Case{10, 24, 2}, Case{1, 24, 1}, Case{3, 16, 2}, Case{10, 8, 2},
                         Case{10, 4, 3}, Case{10, 1, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + " wide at " + std::to_string(c.depth));
        BmpPicture f;
        f.width = c.width;
        f.height = 10;
        f.depth = static_cast<uint16_t>(c.depth);
        std::function<uint32_t(int, int)> value = Pattern;
        if (c.depth <= 8) {
            for (int i = 0; i < (1 << c.depth); ++i) {
                f.palette.push_back(Pattern(i, 3 * i + 1));
            }
            value = [&c](int k, int j) { return static_cast<uint32_t>((k + j) % (1 << c.depth)); };
        } else if (c.depth == 16) {
            value = [](int k, int j) { return static_cast<uint32_t>(k * 0x0421 + j * 0x1403); };
        }
        f.data = pack_rows(c.width, 10, c.depth, value);
        // Copied before the cut, so that the complete file can be drawn first and serve as the
        // reference.
        const BmpPicture whole = f;
        // Rows are stored one after another, so shortening the data by one row's padding touches
        // only the last row.
        f.data.resize(f.data.size() - c.padding);
        Fill_store(kClear);
        const Load_result full = Load_bytes(bmp_bytes(whole));
        ASSERT_EQ(full.result, 0) << full.out;
        // The expected pixels are read back from the drawing of the whole file, so this test
        // compares two loads and does not depend on the colour rules.
        std::vector<uint16_t> expected(10 * static_cast<size_t>(c.width));
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < c.width; ++x) {
                expected[static_cast<size_t>(y * c.width + x)] = Store_at(x, y);
            }
        }
        Fill_store(kClear);
        const Load_result cut = Load_bytes(bmp_bytes(f));
        EXPECT_EQ(cut.result, 0) << cut.out;
        EXPECT_EQ(cut.out.find("truncated"), std::string::npos) << cut.out;
        int wrong = 0;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < c.width; ++x) {
                wrong += Store_at(x, y) != expected[static_cast<size_t>(y * c.width + x)];
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(Untouched_outside(c.width, 10), "");
        // With the padding already gone, this takes a byte that holds pixels; at 1 bit and 10
        // pixels it is the one with pixels 8 and 9. The file must now be refused and the frame
        // left clear.
        f.data.pop_back();
        Fill_store(kClear);
        const Load_result short_of_a_pixel = Load_bytes(bmp_bytes(f));
        EXPECT_EQ(short_of_a_pixel.result, -1);
        EXPECT_NE(short_of_a_pixel.out.find("bmp file truncated"), std::string::npos);
        EXPECT_TRUE(Frame_is_clear());
    }
}

TEST_F(BmpTest, APictureOfNoPixelsDrawsNothingAndIsAccepted) {
    struct Case {
        int32_t width, height;
        uint32_t compression;
    };
    for (const Case c : {Case{4, 0, 0}, Case{0, 4, 0}, Case{0, 0, 0}, Case{0, 4, 1}, Case{0, 4, 2},
                         Case{0, -4, 0}}) {
        for (int depth : {1, 4, 8, 16, 24, 32}) {
            // RLE8 is valid only at 8 bits and RLE4 only at 4. Other pairings would be refused for
            // that reason and say nothing about empty pictures.
            if ((c.compression == 1 && depth != 8) || (c.compression == 2 && depth != 4)) {
                continue;
            }
            SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " +
                         std::to_string(depth) + " bits, compression " +
                         std::to_string(c.compression));
            BmpPicture f;
            f.width = c.width;
            f.height = c.height;
            f.depth = static_cast<uint16_t>(depth);
            f.compression = c.compression;
            // A palette picture says its palette line as any other: its palette, no pixel data.
            std::string palette_line;
            if (depth <= 8) {
                f.palette.assign(size_t{1} << depth, 0x336699);
                // Four bytes for each of the 1 << depth entries: 4 << 1 is 8, 4 << 4 is 64 and 4
                // << 8 is 1024. The pixel buffer is 0 bytes because there are no rows or no
                // columns.
                palette_line = "palette:" + std::to_string(4 << depth) + " buf_size:0 \r\n";
            }
            Fill_store(kClear);
            const Load_result r = Load_bytes(bmp_bytes(f));
            EXPECT_EQ(r.result, 0);
            // Skips the opening line with its temporary path and compares all the rest, so a
            // warning printed about an empty picture would fail.
            EXPECT_EQ(r.out.substr(r.out.find("bmp w*h")),
                      Size_line(c.width, c.height, depth) + palette_line)
                << r.out;
            EXPECT_TRUE(Frame_is_clear());
        }
    }
}

// A picture with no columns has no pixel data to find and no pixel to mask: accepted as empty,
// drawing nothing, however broken its pixel-data offset or its bit-field masks.
TEST_F(BmpTest, APictureOfNoColumnsIsEmptyWhateverItsOffsetOrMasks) {
    struct Case {
        const char* name;
        uint16_t depth;
        uint32_t compression;
        std::vector<uint32_t> masks;
        uint32_t data_offset;  // 0: the one the writer gives
    };
    const Case cases[] = {
        {"offset past the file", 24, 0, {}, 0xFFFFFFF0u},
        {"offset inside the headers", 24, 0, {}, 2},
        {"no masks at all", 16, 3, {0, 0, 0}, 0},
        {"overlapping masks", 32, 3, {0xFFFF, 0xFFFF, 0xFFFF}, 0},
        {"masks and offset both broken", 16, 3, {0, 0xF000F000u, 0}, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpPicture f;
        f.width = 0;
        f.height = 5;
        f.depth = c.depth;
        f.compression = c.compression;
        f.masks = c.masks;
        std::vector<uint8_t> bytes = bmp_bytes(f);
        // The writer puts in a consistent offset, so a broken one is patched into bytes 10 to 13
        // afterwards, lowest byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
        if (c.data_offset != 0) {
            for (int i = 0; i < 4; ++i) {
                bytes[10 + static_cast<std::size_t>(i)] =
                    static_cast<uint8_t>(c.data_offset >> (8 * i));
            }
        }
        Fill_store(kClear);
        const Load_result r = Load_bytes(bytes);
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_TRUE(Frame_is_clear());
    }
}

// A directory, a FIFO with no writer and a device: each refused with its line at once. A load that
// waited on the FIFO would be ended by the alarm.
TEST_F(BmpTest, APathThatIsNotARegularFileIsRefusedWithoutWaiting) {
    const std::string dir = test::make_temp_dir("bmp_not_regular");
    const std::string fifo = dir + "/fruits24.bmp";
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and
    // nothing here does. The .bmp name shows that the extension does not get it accepted.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string why;
    };
    for (const Case& c :
         {Case{dir, "a directory"}, Case{fifo, "a FIFO"}, Case{"/dev/null", "a device"}}) {
        SCOPED_TRACE(c.path);
        // SIGALRM ends the process by default, so a load that hangs stops the run after 10
        // seconds. The alarm(0) after the load cancels it; otherwise it would go off during a
        // later test.
        alarm(10);
        const Load_result r = Load_file(c.path);
        alarm(0);
        EXPECT_EQ(r.result, -1);
        // The opening line is expected first: these paths do open, and are refused only once their
        // kind is known.
        EXPECT_EQ(r.out,
                  Open_line(c.path) + "bmp not supported: " + c.why + ", not a regular file\r\n");
        EXPECT_TRUE(Frame_is_clear());
    }
}

TEST_F(BmpTest, MissingFileLeavesTheFrameAsItWas) {
    const Load_result r = Load_file(Temp_path() + ".missing");
    EXPECT_EQ(r.result, -1);
    // Here the failure line is the whole output; the opening line appears only for a path that was
    // opened.
    EXPECT_EQ(r.out, "open bmp file failed\r\n");
    EXPECT_TRUE(Frame_is_clear());
}

// A picture that cannot be opened prints the program's one line; why is said on standard error.
TEST_F(BmpTest, APictureThatCannotBeOpenedSaysWhyOnStandardError) {
    const std::string dir = test::make_temp_dir("bmp_unopenable");
    const std::string loop = dir + "/loop.bmp";
    const std::string dangling = dir + "/dangling.bmp";
    // A link that points to itself can never be resolved, so opening it fails with ELOOP; the
    // second link names a file that does not exist and fails with ENOENT. Both differ from a
    // missing path in that the name itself is there.
    ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
    ASSERT_EQ(symlink((dir + "/nowhere.bmp").c_str(), dangling.c_str()), 0);
    struct Case {
        std::string path;
        std::string why;
    };
    // The reasons are the C library's own texts for the two errors, in glibc's wording.
    for (const Case& c : {Case{loop, "Too many levels of symbolic links"},
                          Case{dangling, "No such file or directory"}}) {
        SCOPED_TRACE(c.path);
        // Capturing has to be started before the load and ended by GetCapturedStderr. Standard
        // output is captured separately in Load_file, which is how the test shows which message
        // goes where.
        testing::internal::CaptureStderr();
        const Load_result r = Load_file(c.path);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.out, "open bmp file failed\r\n");
        // Searched for and not compared whole, because other text comes before the colon.
        EXPECT_NE(err.find(": cannot open " + c.path + ": " + c.why + "\n"), std::string::npos)
            << err;
    }
}

// Only the first 1 MiB of a file is read: a picture whose pixels lie past it is refused as
// larger than what is read, not called truncated.
TEST_F(BmpTest, APicturePastTheReadCapIsNotCalledTruncated) {
    BmpPicture picture;
    picture.width = 4;
    picture.height = 4;
    picture.data = pack_rows(4, 4, 24, Pattern);
    std::vector<uint8_t> bytes = bmp_bytes(picture);
    const std::vector<uint8_t> pixels(bytes.begin() + 54, bytes.end());
    // This is 1048676. The file is complete, with the 48 pixel bytes at its very end, so calling
    // it truncated would be wrong; the loader just does not read that far.
    const uint32_t offset = (1u << 20) + 100;  // the pixels start past the first MiB
    // Cutting to the 54 header bytes first drops the pixels from their old place, so the gap up to
    // the new offset holds only zeros.
    bytes.resize(54);
    bytes.resize(offset, 0);
    bytes.insert(bytes.end(), pixels.begin(), pixels.end());
    for (int i = 0; i < 4; ++i) {
        // Writes the new offset into the header, lowest byte first, to match where the pixels were
        // moved.
        bytes[10 + i] = static_cast<uint8_t>(offset >> (8 * i));
    }
    const Load_result r = Load_bytes(bytes);
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.find("truncated"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bmp not supported: its headers, palette or pixel data go past the first "
                         "1 MiB of the file, which is all that is read\r\n"),
              std::string::npos)
        << r.out;
}

TEST_F(BmpTest, DemoPictureFillsTheFrame) {
    const Load_result r = Load_file(std::string(HAT_SOURCE_DIR) + "/assets/fruits24.bmp");
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_NE(r.out.find(Size_line(128, 128, 24)), std::string::npos) << r.out;
    // The picture has no reference here, so the check is that its 16384 pixels hold more than 500
    // different colours. An untouched frame would hold one.
    std::set<uint16_t> colours;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            colours.insert(Store_at(x, y));
        }
    }
    EXPECT_GT(colours.size(), 500u) << "a picture, not a few flat colours";
}

}  // namespace
