// HAT_RECORD's recordings read back by Pillow: pictures, durations, the carried rounding, the
// quantised frames and failed writes, for both formats.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/record/animation.h"
#include "tests/support/cannot_run.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "virtual_hat/frontends/record/recorder.h"

namespace {

using vhat::GlassRgb;

struct FormatCase {
    const char* extension;
    int unit_ms;  // the format's duration unit
};
const FormatCase kFormats[] = {{"webp", 1}, {"gif", 10}};

GlassRgb flat(uint8_t r, uint8_t g, uint8_t b) {
    GlassRgb p;
    for (std::size_t i = 0; i < p.size(); i += 3) {
        p[i] = r;
        p[i + 1] = g;
        p[i + 2] = b;
    }
    return p;
}

void fill_rect(GlassRgb& p, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 3;
            p[i] = r;
            p[i + 1] = g;
            p[i + 2] = b;
        }
    }
}

// 16384 colours: a picture the GIF must quantise.
GlassRgb gradient() {
    GlassRgb p;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * 128 + x) * 3;
            p[i] = static_cast<uint8_t>(2 * x);
            p[i + 1] = static_cast<uint8_t>(2 * y);
            p[i + 2] = static_cast<uint8_t>(x + y);
        }
    }
    return p;
}

std::vector<uint8_t> bytes(const GlassRgb& p) {
    return {p.begin(), p.end()};
}

// Skips where this build has no encoder for the format (configuring for CI refuses such a build).
#define REC_NEED_ENCODER(extension)                                                         \
    do {                                                                                    \
        const std::string why = vhat::recording_supported(std::string("x.") + (extension)); \
        if (!why.empty()) {                                                                 \
            TEST_CANNOT_RUN(why);                                                           \
        }                                                                                   \
    } while (0)

class RecorderTest : public testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override { REC_NEED_ENCODER(GetParam().extension); }
    std::string path(const std::string& stem) {
        return test::make_temp_dir("record") + "/" + stem + "." + GetParam().extension;
    }
    std::unique_ptr<vhat::Frontend> open(const std::string& file) {
        std::string error;
        auto recorder = vhat::make_recorder(file, error);
        EXPECT_NE(recorder, nullptr) << error;
        return recorder;
    }
    // Rounds to the format's unit.
    int units(double ms) const {
        return static_cast<int>((ms + GetParam().unit_ms / 2.0) / GetParam().unit_ms) *
               GetParam().unit_ms;
    }
};

// Frames lit by their backlight, a repeated picture merged into the one before it, a
// quantised picture between exact ones, and the last frame shown until the end.
TEST_P(RecorderTest, FramesAndDurationsAsShown) {
    REC_NEED_PILLOW();
    const std::string file = path("frames");
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);

    const GlassRgb white = flat(255, 255, 255);
    GlassRgb boxes = white;
    fill_rect(boxes, 20, 30, 60, 50, 255, 0, 0);
    fill_rect(boxes, 70, 90, 71, 91, 1, 2, 3);
    const GlassRgb picture = gradient();
    const GlassRgb blue = flat(0, 0, 255);
    struct Step {
        uint64_t time_us;
        int backlight;
        const GlassRgb* glass;
    };
    const Step steps[] = {{5000, 100, &white},
                          {40000, 100, &white},  // the same: merged
                          {72400, 50, &boxes},
                          {100600, 100, &picture},
                          {1105000, 100, &blue}};
    int number = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(recorder->frame({++number, s.time_us, s.backlight, *s.glass}), "");
    }
    EXPECT_EQ(recorder->finish(2000300), "");

    const std::vector<rec::Decoded> frames = rec::decode(file);
    ASSERT_EQ(frames.size(), 4u);
    // Starts at the first frame; each start rounded on its own, so durations carry the error.
    const double starts[] = {0, 67.4, 95.6, 1100, 1995.3};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].duration_ms, units(starts[i + 1]) - units(starts[i])) << "frame " << i;
    }
    REC_EXPECT_PICTURE(frames[0].rgb, bytes(white), "frame 0");
    REC_EXPECT_PICTURE(frames[1].rgb, bytes(vhat::lit(boxes, 50)), "frame 1");
    REC_EXPECT_PICTURE(frames[3].rgb, bytes(blue), "frame 3");
    const rec::Difference d = rec::difference(frames[2].rgb, bytes(picture));
    if (std::string(GetParam().extension) == "webp") {
        REC_EXPECT_PICTURE(frames[2].rgb, bytes(picture), "frame 2");  // lossless
    } else {
        EXPECT_LT(d.mean, 10.0) << "max " << d.max;  // 256 colours for 16384, undithered
        EXPECT_LT(d.max, 64);
    }
}

// Frames 33.3 ms apart (not a whole number of either unit): each frame starts within half a
// unit of its time, and the whole lasts the run's time.
TEST_P(RecorderTest, RoundingIsCarriedForward) {
    REC_NEED_PILLOW();
    const std::string file = path("carry");
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);
    const GlassRgb colours[] = {flat(10, 20, 30), flat(200, 100, 0)};
    constexpr int kFrames = 30;
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_EQ(recorder->frame({i + 1, 1000 + 33333ULL * i, 100, colours[i % 2]}), "");
    }
    const uint64_t end_us = 1000 + 33333ULL * kFrames + 1234;
    ASSERT_EQ(recorder->finish(end_us), "");

    const std::vector<rec::Decoded> frames = rec::decode(file);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    int start_ms = 0;
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_NEAR(start_ms, 33.333 * i, GetParam().unit_ms / 2.0) << "frame " << i;
        REC_EXPECT_PICTURE(frames[i].rgb, bytes(colours[i % 2]), "frame " + std::to_string(i));
        start_ms += frames[i].duration_ms;
    }
    EXPECT_EQ(start_ms, units((end_us - 1000) / 1000.0));
}

// Frames closer together than the format's unit round to the same start: each still gets a
// unit of its own, never 0, and the frame after them gives the units back, so the whole still
// lasts the run's time.
TEST_P(RecorderTest, FramesWithinOneUnitEachGetOneAndTheNextGivesThemBack) {
    REC_NEED_PILLOW();
    const std::string file = path("close");
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);
    const GlassRgb colours[] = {flat(10, 20, 30), flat(200, 100, 0), flat(0, 90, 180),
                                flat(250, 250, 250)};
    const uint64_t times[] = {1000, 1200, 1400, 51000};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(recorder->frame({i + 1, times[i], 100, colours[i]}), "");
    }
    ASSERT_EQ(recorder->finish(101000), "");
    const std::vector<rec::Decoded> frames = rec::decode(file);
    ASSERT_EQ(frames.size(), 4u);
    const int u = GetParam().unit_ms;
    const int expected[] = {u, u, 50 - 2 * u, 50};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].duration_ms, expected[i]) << "frame " << i;
        EXPECT_EQ(frames[i].rgb, bytes(colours[i])) << "frame " << i;
    }
}

// A screen left for longer than a GIF delay can say (655.35 s), as the key test is on a real
// clock: the viewer still shows it for its whole time, then the next.
TEST_P(RecorderTest, AFrameLongerThanOneDelay) {
    REC_NEED_PILLOW();
    const std::string file = path("long");
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);
    const GlassRgb idle = flat(0, 0, 0);
    GlassRgb held = idle;
    fill_rect(held, 20, 43, 40, 53, 0, 255, 0);
    ASSERT_EQ(recorder->frame({1, 2000000, 100, idle}), "");
    ASSERT_EQ(recorder->frame({2, 2000000 + 1400000000ULL, 100, held}), "");
    ASSERT_EQ(recorder->finish(2000000 + 1400150000ULL), "");

    // Consecutive equal pictures are one showing, whatever the format makes of them.
    std::vector<std::pair<std::vector<uint8_t>, int>> shown;
    for (const rec::Decoded& d : rec::decode(file)) {
        if (!shown.empty() && shown.back().first == d.rgb) {
            shown.back().second += d.duration_ms;
        } else {
            shown.emplace_back(d.rgb, d.duration_ms);
        }
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, bytes(idle));
    EXPECT_EQ(shown[0].second, 1400000);
    EXPECT_EQ(shown[1].first, bytes(held));
    EXPECT_EQ(shown[1].second, 150);
}

// A run that ends before any frame still gives a picture: the dark glass, for the whole run (a
// WebP of one frame is a still picture, without a duration).
TEST_P(RecorderTest, NoFrameGivesTheDarkGlass) {
    REC_NEED_PILLOW();
    const std::string file = path("empty");
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->finish(500000), "");
    EXPECT_EQ(recorder->finish(900000), "");  // once only
    const std::vector<rec::Decoded> frames = rec::decode(file);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].duration_ms, GetParam().unit_ms == 1 ? 0 : 500);
    REC_EXPECT_PICTURE(frames[0].rgb, bytes(flat(0, 0, 0)), "the dark glass");
}

// A write that fails (here a file-size limit, as `ulimit -f` sets: the recording is never
// written through a link, so /dev/full cannot stand in for a full disk) is reported with the file
// and the system's reason, and no cut recording is left.
TEST_P(RecorderTest, AFailedWriteIsAnError) {
    const std::string file = path("limited");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto xfsz = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto recorder = open(file);
    std::string error;
    if (recorder != nullptr) {
        for (int i = 0; i < 3 && error.empty(); ++i) {
            GlassRgb p = gradient();
            fill_rect(p, 0, 0, 128, i + 1, 0, 0, 0);
            error = recorder->frame({i + 1, 40000ULL * i, 100, p});
        }
        if (error.empty()) {
            error = recorder->finish(1000000);
        }
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, xfsz);
    EXPECT_NE(error.find(file), std::string::npos) << error;
    EXPECT_NE(error.find("File too large"), std::string::npos) << error;
    recorder.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Frames go to the file as they come (after the one held back for its duration), so that a
// long run holds no more of them in memory than a short one; the file is under its temporary
// name until the end, and in place, whole, after it.
TEST_P(RecorderTest, FramesAreWrittenAsTheyComeUnderATemporaryName) {
    REC_NEED_PILLOW();
    const std::string file = path("streamed");
    const std::filesystem::path dir = std::filesystem::path(file).parent_path();
    auto recorder = open(file);
    ASSERT_NE(recorder, nullptr);
    // Noise over 256 colours: each frame over ten kilobytes compressed in either format, and
    // no more colours than a GIF frame holds, so that the frames cost their writing alone.
    uint32_t seed = 1;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 24);
    };
    std::array<std::array<uint8_t, 3>, 256> colours;
    for (std::array<uint8_t, 3>& c : colours) {
        c = {next(), next(), next()};
    }
    constexpr int kFrames = 60;
    for (int i = 0; i < kFrames; ++i) {
        GlassRgb p;
        for (std::size_t at = 0; at < p.size(); at += 3) {
            const std::array<uint8_t, 3>& c = colours[next()];
            std::copy(c.begin(), c.end(), p.begin() + static_cast<std::ptrdiff_t>(at));
        }
        ASSERT_EQ(recorder->frame({i + 1, 100000ULL * i, 100, p}), "");
    }
    std::uintmax_t written = 0;
    for (const std::filesystem::directory_entry& e : std::filesystem::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename().string().front(), '.') << e.path() << " before the end";
        written += e.file_size();
    }
    EXPECT_GT(written, 64u * 1024) << "frames held in memory instead of written";
    ASSERT_EQ(recorder->finish(100000ULL * kFrames), "");
    EXPECT_EQ(rec::decode(file).size(), static_cast<std::size_t>(kFrames));
}

INSTANTIATE_TEST_SUITE_P(Formats, RecorderTest, testing::ValuesIn(kFormats),
                         test::Named([](const FormatCase& f) { return f.extension; }));

TEST(Recorder, RefusesWhatItCannotWrite) {
    REC_NEED_ENCODER("gif");
    REC_NEED_ENCODER("webp");
    std::string error;
    EXPECT_EQ(vhat::make_recorder("/tmp/run.png", error), nullptr);
    EXPECT_NE(error.find(".webp or .gif"), std::string::npos) << error;
    EXPECT_EQ(vhat::make_recorder("/no/such/dir/run.gif", error), nullptr);
    EXPECT_NE(error.find("/no/such/dir/run.gif: No such file or directory"), std::string::npos)
        << error;
    EXPECT_EQ(vhat::make_recorder("/no/such/dir/run.WebP", error), nullptr);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
