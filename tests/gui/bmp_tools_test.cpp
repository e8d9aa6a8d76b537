// Pictures written by the tools people use (ImageMagick, GraphicsMagick, netpbm, ffmpeg, Pillow),
// each drawn into a white frame and compared with its reference, which other readers decoded.
// tests/data/bmp-tools/manifest.tsv says which tool, version and command made each file.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "gui/lcd_gui.h"
#include "tests/gui/frame_helpers.h"
#include "tests/support/files.h"

namespace {

// Read_manifest turns the table's rows into Pictures, and the parameterized suite runs one test
// for each. A test resets the shared Image store, has Gui_show_bmp draw the file into it, then
// reads the store back, first inside the picture and then around it. The last test loads the
// manifest again and requires at least one row per listed tool, because an empty list would simply
// produce no picture tests.
const std::string kCorpus = std::string(HAT_SOURCE_DIR) + "/tests/data/bmp-tools/";
constexpr uint16_t kWhite = 0xFFFF;  // the references show transparent pixels over white

struct Picture {
    std::string file;
    std::string tool;
    std::string command;
    int width = 0;
    int height = 0;
    std::string reference;
    bool exact = true;
};

void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.file;
}

std::vector<Picture> Read_manifest() {
    std::vector<Picture> rows;
    for (const std::vector<std::string>& c : test::read_table(kCorpus + "manifest.tsv", 12)) {
        // Any word but "exact" in column 10 selects the tolerance of one step per channel.
        rows.push_back({c[0], c[1], c[3], std::atoi(c[4].c_str()), std::atoi(c[5].c_str()), c[9],
                        c[10] == "exact"});
    }
    return rows;
}

class ToolPictureTest : public ::testing::TestWithParam<Picture> {};

TEST_P(ToolPictureTest, IsDrawnAsItsReferenceShows) {
    const Picture& p = GetParam();
    frame::Reset_image(kPanelSide, kPanelSide, 0, kWhite);
    // Starts at a failing value, so the assertion passes only if the call itself returned 0.
    int result = -1;
    const std::string out =
        frame::Printed([&] { result = Gui_show_bmp((kCorpus + p.file).c_str()); });
    ASSERT_EQ(result, 0) << p.command << "\n" << out;
    EXPECT_EQ(frame::Reference_mismatch(test::read_file(kCorpus + p.reference), p.width, p.height,
                                        p.exact),
              "")
        << p.command;
    // The reference covers only the picture's own pixels, so stray writes beside or below it are
    // caught here. A 100 x 50 picture leaves columns 100 to 127 of its rows and everything from
    // row 50 down.
    for (int y = 0; y < kPanelSide; ++y) {
        for (int x = 0; x < kPanelSide; ++x) {
            if (x >= p.width || y >= p.height) {
                ASSERT_EQ(frame::Store_at(x, y), kWhite)
                    << "outside the picture at " << x << ", " << y;
            }
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique:
// "a-1.bmp" becomes "a_1", so a file "a_1.bmp" would clash with it.
std::string Picture_name(const ::testing::TestParamInfo<Picture>& info) {
    std::string name = info.param.file.substr(0, info.param.file.rfind('.'));
    for (char& c : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolPictureTest, ::testing::ValuesIn(Read_manifest()),
                         Picture_name);

TEST(ToolPictureCorpus, HasEveryTool) {
    const std::vector<Picture> rows = Read_manifest();
    ASSERT_FALSE(rows.empty()) << "no manifest at " << kCorpus;
    for (const char* tool : {"imagemagick", "graphicsmagick", "netpbm", "ffmpeg", "pillow"}) {
        int count = 0;
        for (const Picture& p : rows) {
            count += p.tool == tool;
        }
        EXPECT_GT(count, 0) << tool;
    }
}

}  // namespace
