// The virtual HAT's outputs on the kernel path: hat_demo_lgpio on the real liblgpio over the
// kernel-device stand-in. With HAT_DISPLAY=window under a real X server (Xvfb), keys typed with
// xdotool reach the program through the GPIO chip, Esc ends the run with every output complete,
// and the recording (HAT_RECORD, WebP) is the captured frames lit by their backlight, as Pillow
// decodes it; a Ctrl-C (SIGINT) completes every output too before the program dies by it. In CI
// (CI=true) missing X tools fail the test; elsewhere they skip it. The window's run is also made
// under `hat-run --display window`, whose process holds the board and the window.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/kernel.h"
#include "tests/record/animation.h"
#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/child.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the X server, the window or a line of the demo's may take to come on a busy machine;
// a test that works never waits for it to pass.
constexpr auto kReady = 60s;

using test::Child;

template <class Pred>
bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + kReady;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The program with the stand-in preloaded alone, or started by hat-run, whose own process then
// holds the board and the window.
struct Way {
    const char* name;
    bool hat_run;
};

void PrintTo(const Way& w, std::ostream* os) {
    *os << w.name;
}

class StandinWindow : public testing::TestWithParam<Way> {};

TEST_P(StandinWindow, TypedKeysReachTheRealLibraryAndTheRecordingIsTheFramesLit) {
    std::map<std::string, std::string> tools;
    for (const char* tool : {"Xvfb", "xdotool"}) {
        const std::optional<std::string> path = test::find_program(tool);
        if (!path) {
            const std::string why =
                std::string(tool) + " not found (Debian: apt-get install xvfb xdotool)";
            TEST_CANNOT_RUN(why);
        }
        tools[tool] = *path;
    }
    REC_NEED_PILLOW();
    const std::string dir = test::make_temp_dir("standin-window");

    // Xvfb writes its display's number to descriptor 3 once it takes clients; -noreset keeps it
    // as it is when a tool that looked for the window leaves.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Child xvfb({tools["Xvfb"], "-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp"},
               {}, dir, dir + "/xvfb.out", dir + "/xvfb.err", fds[1]);
    close(fds[1]);
    std::string number;
    char c = 0;
    pollfd ready{fds[0], POLLIN, 0};
    while (::poll(&ready, 1, 60000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << test::read_file(dir + "/xvfb.err");
    const std::string display = ":" + number;
    int tool_runs = 0;
    // Runs xdotool; its output. A search finds nothing (status 1) until the window is up.
    const auto xdotool = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv{tools["xdotool"]};
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string out = dir + "/xdotool-" + std::to_string(++tool_runs);
        Child tool(argv, {"DISPLAY=" + display}, dir, out, out + ".err");
        const std::optional<int> status = tool.wait(kReady);
        EXPECT_TRUE(
            status && WIFEXITED(*status) &&
            (WEXITSTATUS(*status) == 0 || (args[0] == "search" && WEXITSTATUS(*status) == 1)))
            << "xdotool " << args[0] << ": " << test::read_file(out + ".err");
        return test::read_file(out);
    };

    // The program as kernel::run_real starts it (a Pi 4's /proc/cpuinfo), with the window, a
    // recording and the trace on.
    const std::string out = dir + "/demo.out", err = dir + "/demo.err";
    const std::string frames_dir = dir + "/frames", recording = dir + "/run.webp";
    std::vector<std::string> env = {"PATH=" + kernel::path_with_cpuinfo(dir, kernel::kPi4Cpuinfo),
                                    "DISPLAY=" + display,
                                    "SDL_VIDEODRIVER=x11",
                                    "HAT_ZOOM=2",
                                    "HAT_TRACE=" + dir + "/trace",
                                    "HAT_TRACE_EVENTS=key,frame"};
    std::vector<std::string> argv = {kernel::kRealDemo};
    if (GetParam().hat_run) {
        argv = {HAT_RUN,   "--display", "window", "--capture", frames_dir,       "--record",
                recording, "--stop-at", "300000", "--",        kernel::kRealDemo};
    } else {
        env.push_back("LD_PRELOAD=" + kernel::kStandin);
        env.push_back("HAT_DISPLAY=window");
        env.push_back("HAT_CAPTURE=" + frames_dir);
        env.push_back("HAT_RECORD=" + recording);
        env.push_back("HAT_STOP_AT=300000");
    }
    Child demo(argv, env, test::kBuildDir, out, err);
    const auto says = [&](const std::string& what) {
        return eventually([&] { return test::read_file(out).find(what) != std::string::npos; });
    };
    std::string window;
    eventually([&] {
        window = xdotool({"search", "--name", "hat_demo_lgpio - virtual HAT"});
        return !window.empty() || demo.wait(0ms);
    });
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty()) << "no window: " << test::read_file(err);
    ASSERT_TRUE(says("Key Task")) << test::read_file(err);

    // K1 held from the keyboard: the program's line, and the frame with its box green; let go,
    // the frame with it black again.
    xdotool({"mousemove", "--window", window, "5", "5"});
    xdotool({"windowfocus", window});
    const std::size_t before = test::read_frames(frames_dir).size();
    xdotool({"keydown", "1"});
    ASSERT_TRUE(says("K1 Press")) << test::read_file(err);
    EXPECT_TRUE(eventually([&] { return test::read_frames(frames_dir).size() >= before + 1; }));
    xdotool({"keyup", "1"});
    EXPECT_TRUE(eventually([&] { return test::read_frames(frames_dir).size() >= before + 2; }));

    // Esc ends the run as the stop time does: status 0, every output complete.
    xdotool({"key", "Escape"});
    const std::optional<int> status = demo.wait(kReady);
    ASSERT_TRUE(status) << "Esc did not end the run";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << test::read_file(err);

    const std::vector<test::Frame> frames = test::read_frames(frames_dir);
    ASSERT_GE(frames.size(), before + 2) << test::read_file(err);
    const std::string trace = test::read_file(dir + "/trace");
    EXPECT_NE(trace.find(" key K1 down\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" key K1 up\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find(" frame " + std::to_string(frames.size()) + "\n"), std::string::npos)
        << trace;
    const std::string last_line = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_NE(last_line.find(" stop\n"), std::string::npos)
        << "the trace's last line: " << last_line;

    // The recording: the frames as lit, the last one what the panel showed at the end.
    const std::vector<rec::Decoded> decoded = rec::decode(recording);
    ASSERT_GE(decoded.size(), 3u) << "the scenes, the key diagram, K1 held and let go";
    const auto lit = [](const test::Frame& f) {
        std::vector<uint8_t> rgb(f.image.rgb.size());
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            rgb[i] = static_cast<uint8_t>((f.image.rgb[i] * f.backlight + 50) / 100);
        }
        return rgb;
    };
    REC_EXPECT_PICTURE(decoded.back().rgb, lit(frames.back()), "K1 let go");
    REC_EXPECT_PICTURE(decoded[decoded.size() - 2].rgb, lit(frames[frames.size() - 2]), "K1 held");
}

INSTANTIATE_TEST_SUITE_P(, StandinWindow,
                         testing::Values(Way{"Preloaded", false}, Way{"UnderHatRun", true}),
                         test::Named([](const Way& w) { return std::string(w.name); }));

// SIGINT in the key test: the trace ends with its stop line, every frame is listed and whole, the
// recording holds the last frame, and the program dies by the signal as it would without the
// stand-in.
TEST(StandinOutputs, ASignalCompletesThemAndTheProgramDiesByIt) {
    REC_NEED_PILLOW();
    const std::string dir = test::make_temp_dir("standin-signal");
    const std::string frames_dir = dir + "/frames", recording = dir + "/run.webp";
    const test::RunResult r = test::run_and_signal_when(
        kernel::kRealDemo,
        {{"PATH", kernel::path_with_cpuinfo(dir, kernel::kPi4Cpuinfo)},
         {"LD_PRELOAD", kernel::kStandin},
         {"HAT_CAPTURE", frames_dir},
         {"HAT_RECORD", recording},
         {"HAT_TRACE", dir + "/trace"},
         {"HAT_TRACE_EVENTS", "frame"},
         {"HAT_KEYS", "0:K2+"},
         {"HAT_STOP_AT", "300000"}},
        test::kBuildDir, [&] { return test::read_frames(frames_dir).size() >= 3; }, 300, SIGINT,
        "the key diagram (three frames)", 60);
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    const std::vector<test::Frame> frames = test::read_frames(frames_dir);
    ASSERT_GE(frames.size(), 3u) << r.err;
    const std::string trace = test::read_file(dir + "/trace");
    const std::string last_line = trace.substr(trace.rfind('\n', trace.size() - 2) + 1);
    EXPECT_NE(last_line.find(" stop\n"), std::string::npos)
        << "the trace's last line: " << last_line;
    EXPECT_NE(trace.find(" frame " + std::to_string(frames.size()) + "\n"), std::string::npos);
    const std::vector<rec::Decoded> decoded = rec::decode(recording);
    ASSERT_FALSE(decoded.empty());
    std::vector<uint8_t> lit(frames.back().image.rgb.size());
    for (std::size_t i = 0; i < lit.size(); ++i) {
        lit[i] =
            static_cast<uint8_t>((frames.back().image.rgb[i] * frames.back().backlight + 50) / 100);
    }
    REC_EXPECT_PICTURE(decoded.back().rgb, lit, "the last frame");
}

}  // namespace
