// A whole demo run recorded with HAT_RECORD, read back by Pillow and held against the run's own
// captures: every frame as lit by its backlight, each shown from its frames.tsv time to the
// next (the last to the stop), on both clocks.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "tests/record/animation.h"
#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/picture_check.h"
#include "tests/support/run.h"
#include "virtual_hat/frontends/record/recorder.h"

namespace {

// What a viewer should see: the captured frames lit, a frame that looks like the one before
// it merged into it, times from the first frame.
struct Shown {
    uint64_t start_us;
    std::vector<uint8_t> rgb;
};

std::vector<uint8_t> lit(const test::RgbImage& image, int duty) {
    std::vector<uint8_t> out(image.rgb.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<uint8_t>((image.rgb[i] * duty + 50) / 100);
    }
    return out;
}

std::vector<Shown> expected_frames(const std::vector<test::Frame>& frames) {
    std::vector<Shown> shown;
    for (const test::Frame& f : frames) {
        std::vector<uint8_t> rgb = lit(f.image, f.backlight);
        if (!shown.empty() && shown.back().rgb == rgb) {
            continue;
        }
        shown.push_back({f.time_us, std::move(rgb)});
    }
    return shown;
}

std::size_t colours(const std::vector<uint8_t>& rgb) {
    std::set<uint32_t> seen;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        seen.insert((uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2]);
    }
    return seen.size();
}

struct RecordCase {
    const char* extension;
    bool virtual_clock;
    int unit_ms;
};
const RecordCase kCases[] = {
    {"webp", true, 1}, {"gif", true, 10}, {"webp", false, 1}, {"gif", false, 10}};

class DemoRecordTest : public testing::TestWithParam<RecordCase> {
  protected:
    void SetUp() override {
        // Configuring for CI refuses a build without the encoders.
        const std::string why = vhat::recording_supported(std::string("x.") + GetParam().extension);
        if (!why.empty()) {
            TEST_CANNOT_RUN(why);
        }
    }
};

TEST_P(DemoRecordTest, MatchesTheCaptures) {
    REC_NEED_PILLOW();
    const RecordCase& c = GetParam();
    const std::string dir = test::make_temp_dir("demo-record");
    const std::string file = dir + "/demo." + c.extension;
    // The virtual clock runs the whole demo with keys; the real one its two scenes and the key
    // diagram, drawn at about 5.5 s on an idle machine and later on a busy one.
    const int stop_ms = c.virtual_clock ? 12000 : 8000;
    std::map<std::string, std::string> env = {{"HAT_CAPTURE", dir + "/frames"},
                                              {"HAT_RECORD", file},
                                              {"HAT_STOP_AT", std::to_string(stop_ms)}};
    if (c.virtual_clock) {
        env["HAT_CLOCK"] = "virtual";
        env["HAT_KEYS"] = "6000:K1~300 7000:UP~300 8000:CENTER~300 9000:K4~300 10000:L~300";
    } else {
        env["HAT_CLOCK"] = "real";
    }
    const auto started = std::chrono::steady_clock::now();
    const test::RunResult run = test::run(test::kDemoLgpio, env, test::kBuildDir, 60);
    const double wall_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::vector<test::Frame> frames = test::read_frames(dir + "/frames");
    ASSERT_GE(frames.size(), c.virtual_clock ? 10u : 3u);
    std::printf("%s, %s clock: %zu frames, %zu bytes, %.3f s\n", c.extension,
                c.virtual_clock ? "virtual" : "real", frames.size(), test::read_file(file).size(),
                wall_s);

    const std::vector<Shown> expected = expected_frames(frames);
    const std::vector<rec::Decoded> decoded = rec::decode(file);
    ASSERT_EQ(decoded.size(), expected.size());
    const uint64_t first_us = expected.front().start_us;
    const uint64_t end_us = uint64_t{static_cast<unsigned>(stop_ms)} * 1000;
    const double unit = c.unit_ms;
    double start_ms = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Each frame starts within half a unit of its time, however the durations round.
        EXPECT_NEAR(start_ms, (expected[i].start_us - first_us) / 1000.0, unit / 2 + 0.001)
            << "frame " << i;
        start_ms += decoded[i].duration_ms;
        const rec::Difference d = rec::difference(decoded[i].rgb, expected[i].rgb);
        if (c.unit_ms == 1 || colours(expected[i].rgb) <= 256) {
            // Lossless, or few enough colours for GIF.
            EXPECT_EQ(d.max, 0) << test::picture_mismatch(
                {128, 128, decoded[i].rgb}, {128, 128, expected[i].rgb},
                std::string(c.extension) + " frame " + std::to_string(i));
        } else {
            EXPECT_LE(d.mean, 1.0) << "frame " << i << " max " << d.max;  // quantised
        }
    }
    EXPECT_NEAR(start_ms, (end_us - first_us) / 1000.0, unit / 2 + 0.001) << "the whole run";
}

INSTANTIATE_TEST_SUITE_P(Clocks, DemoRecordTest, testing::ValuesIn(kCases),
                         test::Named([](const RecordCase& c) {
                             return std::string(c.extension) +
                                    (c.virtual_clock ? "_virtual" : "_real");
                         }));

}  // namespace
