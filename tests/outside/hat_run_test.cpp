// hat-run: any program on the virtual HAT. The Python example on spidev and libgpiod, a program
// against golden frames (--golden), the gpiod tools reading scripted keys, hat-run's refusals,
// exit statuses, stop, signals and the warnings' summary (with the demo on the real liblgpio:
// tests/kernel/hat_run_test.cpp).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/outside/outside.h"
#include "tests/support/case_name.h"

namespace {

using outside::kHatRun;
using outside::kPython;
const std::string kExample = HAT_PYTHON_EXAMPLE;

test::RunResult hat_run(const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {},
                        const std::string& dir = test::kBuildDir) {
    return test::run(kHatRun, env, dir, 60, args);
}

// The lines of hat-run's own on standard error.
std::vector<std::string> hat_run_lines(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("hat-run: ", 0) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

// The example resets the panel, sets it up, draws its shapes and shows a green box while K1 is
// held: three frames, with no warning of the board's.
TEST(HatRun, ThePythonExampleDrawsItsShapesAndAnswersK1) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    const std::string dir = test::make_temp_dir("python");
    const test::RunResult r = hat_run({"--keys", "2500:K1~300", "--capture", dir + "/shots",
                                       "--stop-at", "4000", "--", kPython, kExample});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "ready\nK1 pressed\n");
    EXPECT_EQ(hat_run_lines(r.err),
              (std::vector<std::string>{
                  "hat-run: panel frames go to " + dir + "/shots/frame-NNNN.png (index " + dir +
                      "/shots/frames.tsv)",
                  "hat-run: stopped at 4.000 s on the HAT clock: 3 frames, frames in " + dir +
                      "/shots"}));
    const std::vector<test::Frame> frames = test::read_frames(dir + "/shots");
    // The pictures are its golden test's (examples/python/CMakeLists.txt, hat-run --golden).
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GE(frames[1].time_us, 2500000u);
    EXPECT_EQ(frames[1].backlight, 100);
}

// --golden: frames written on purpose (--update-golden) match the next run's on the real clock;
// the same program drawing in another colour fails naming the frame, its pictures kept; a golden
// that cannot be used is refused before the program starts.
TEST(HatRun, GoldenFramesMatchTheirRunAndAnotherColourFailsNamingTheFrame) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    const std::string dir = test::make_temp_dir("python-golden");
    const std::string golden = dir + "/golden";
    const std::string shots = dir + "/shots";
    auto run = [&](const std::vector<std::string>& first, const std::string& script) {
        std::vector<std::string> args = first;
        args.insert(args.end(), {"--capture", shots, "--stop-at", "1500", "--", kPython, script});
        return hat_run(args, {}, dir);
    };
    test::RunResult r = run({"--golden", golden, "--update-golden"}, kExample);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "ready\n");
    EXPECT_NE(r.err.find("hat-run: the goldens were written from this run (1 frame)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("new:     " + golden + "/frame-0001.png"), std::string::npos) << r.err;

    r = run({"--golden", golden}, kExample);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("hat-run: --golden: the run's frames are the golden ones in " + golden),
              std::string::npos)
        << r.err;

    // The red box drawn blue.
    std::string code = test::read_file(kExample);
    const std::size_t box = code.find("frame.box(8, 8, 59, 39, RED)");
    ASSERT_NE(box, std::string::npos);
    code.replace(box, 28, "frame.box(8, 8, 59, 39, BLUE)");
    const std::string blue = dir + "/blue.py";
    test::write_file(blue, code);
    r = run({"--golden", golden}, blue);
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("(picture 1 shown): 1664 pixels differ from the golden " + golden +
                         "/frame-0001.png\n      the first at (8, 8): wanted 0xF800 RED (255, 0, "
                         "0), actual 0x001F BLUE (0, 0, 255)\n      kept: " +
                         shots + "-failures/frame-0001-actual.png"),
              std::string::npos)
        << r.err;
    for (const char* kept : {"actual", "diff", "side-by-side"}) {
        EXPECT_TRUE(std::filesystem::exists(shots + "-failures/frame-0001-" + kept + ".png"))
            << kept;
    }

    // A golden picture of another size: refused, the program never started.
    test::RgbImage small{64, 64, std::vector<uint8_t>(64 * 64 * 3, 255)};
    std::string error;
    ASSERT_TRUE(test::write_png(golden + "/frame-0001.png", small, error)) << error;
    r = run({"--golden", golden}, kExample);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("hat-run: --golden: the golden frames: " + golden +
                         "/frame-0001.png is 64 x 64, not the panel's 128 x 128"),
              std::string::npos)
        << r.err;
}

// gpioget reads a key the key script holds as 0 and a free one as 1 (with the pull-ups the
// board needs); gpiomon reports a scripted press and release as a falling and a rising edge, at
// the script's times (late enough for a busy machine to have started it).
TEST(HatRun, GpiogetAndGpiomonSeeTheScriptedKeys) {
    if (access("/usr/bin/gpiomon", X_OK) != 0) {
        TEST_CANNOT_RUN("no libgpiod tools (Debian: gpiod)");
    }
    const test::RunResult get =
        hat_run({"--keys", "0:K1+", "--", "gpioget", "-B", "pull-up", "gpiochip0", "17", "18"});
    ASSERT_EQ(get.exit_status, 0) << get.err;
    EXPECT_EQ(get.out, "0 1\n");
    const test::RunResult mon = hat_run(
        {"--keys", "1500:K4~250", "--", "gpiomon", "-B", "pull-up", "-n", "2", "gpiochip0", "23"});
    ASSERT_EQ(mon.exit_status, 0) << mon.err;
    // On the monotonic clock, as the kernel stamps them: 250 ms apart, exactly.
    std::istringstream events(mon.out);
    std::vector<std::string> kinds;
    std::vector<double> stamps;
    for (std::string line; std::getline(events, line);) {
        const std::size_t open = line.find('[');
        ASSERT_NE(open, std::string::npos) << mon.out;
        kinds.push_back(line.substr(0, open));
        stamps.push_back(std::stod(line.substr(open + 1)));
    }
    ASSERT_EQ(kinds.size(), 2u) << mon.out;
    EXPECT_EQ(kinds[0], "event: FALLING EDGE offset: 23 timestamp: ");
    EXPECT_EQ(kinds[1], "event:  RISING EDGE offset: 23 timestamp: ");
    EXPECT_NEAR(stamps[1] - stamps[0], 0.25, 1e-6);
    // gpiomon ends when it has seen the release, as soon after it as the machine lets it run:
    // a busy machine takes some milliseconds more.
    const std::string ended = "hat-run: gpiomon ended with status 0 at ";
    const std::size_t at = mon.err.find(ended);
    ASSERT_NE(at, std::string::npos) << mon.err;
    const double end_s = std::strtod(mon.err.c_str() + at + ended.size(), nullptr);
    EXPECT_GE(end_s, 1.75) << mon.err;
    EXPECT_LT(end_s, 2.75) << mon.err;
}

// A sysfs value's descriptor given to a child (a script's helper) is the child's as a Pi's would
// be: its poll wakes at the edge, and its read ends the wake-up, so that the next poll waits.
TEST(HatRun, AChildGivenASysfsValueSeesItsEdgesAndEndsEachByItsRead) {
    const std::string code =
        "import os, subprocess, sys\n"
        "open('/sys/class/gpio/export', 'w').write('517')\n"
        "open('/sys/class/gpio/gpio517/edge', 'w').write('falling')\n"
        "fd = os.open('/sys/class/gpio/gpio517/value', os.O_RDONLY)\n"
        "child = ('import os, select\\n'\n"
        "         'p = select.poll()\\n'\n"
        "         'p.register(%d, select.POLLPRI)\\n'\n"
        "         'print(len(p.poll(0)), os.pread(%d, 2, 0), p.poll(0))\\n'\n"
        "         'print(len(p.poll(5000)), os.pread(%d, 2, 0), p.poll(0))\\n') % (fd, fd, fd)\n"
        "subprocess.run([sys.executable, '-c', child], pass_fds=[fd], check=True)\n";
    const test::RunResult r =
        hat_run({"--keys", "1000:LEFT~300", "--", outside::kPython, "-c", code});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "1 b'1\\n' []\n1 b'0\\n' []\n") << r.err;
}

// A program of the user's own that claims K1's line as an output, sends in mode 1 and leaves D/C
// undriven: the board's warnings and the controller's, summed up in one line at the end.
TEST(HatRun, SumsUpTheWarningsOfAProgramThatDrivesTheBoardWrongly) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    const char* code =
        "import gpiod, spidev\n"
        "c = gpiod.Chip('gpiochip0')\n"
        "k1 = c.get_line(17)\n"
        "k1.request(consumer='mine', type=gpiod.LINE_REQ_DIR_OUT)\n"
        "s = spidev.SpiDev()\n"
        "s.open(0, 0)\n"
        "s.mode = 1\n"
        "s.max_speed_hz = 8000000\n"
        "s.writebytes([0x11])\n";
    const test::RunResult r = hat_run({"--", kPython, "-c", code});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::vector<std::string> lines = hat_run_lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0].rfind("hat-run: python3 ended with status 0 at ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1],
              "hat-run: 3 warnings: GPIO17 is K1's line, claimed as an output (the key needs an "
              "input with its pull-up), SPI bytes with D/C (GPIO25) not driven (the panel takes "
              "each as a command), SPI mode 1: the controller latches on the rising edge, so it "
              "takes every bit a clock late (modes 0 and 3 work)");
}

struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of hat-run's first line
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class HatRunStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(HatRunStatus, EndsAsTheVirtualHatDoes) {
    const StatusCase& c = GetParam();
    const test::RunResult r = hat_run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << r.err;
    const std::vector<std::string> lines = hat_run_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.front().rfind(c.err, 0), 0u) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(
    , HatRunStatus,
    testing::Values(
        StatusCase{"ABadKeyScriptIsRefused",
                   {"--keys", "500:K9+", "--", "true"},
                   2,
                   "hat-run: HAT_KEYS: "},
        StatusCase{
            "ABadBoardIsRefused", {"--board", "pi3", "--", "true"}, 2, "hat-run: HAT_BOARD: "},
        StatusCase{"AnUnknownOptionIsRefused",
                   {"--speed", "1", "--", "true"},
                   2,
                   "hat-run: unknown option --speed"},
        StatusCase{"NoProgramIsRefused", {"--stop-at", "100"}, 2, "hat-run: no program to run"},
        StatusCase{"TheProgramsStatusIsHatRuns",
                   {"--", "/bin/sh", "-c", "exit 7"},
                   7,
                   "hat-run: sh ended with status 7 at "},
        // A program that never opens a device is ended at the stop time too.
        StatusCase{"TheStopEndsAProgramThatUsesNoDevice",
                   {"--stop-at", "300", "--", "sleep", "30"},
                   0,
                   "hat-run: stopped at 0.300 s on the HAT clock: 0 frames, no captures"}),
    test::Named([](const StatusCase& c) { return std::string(c.name); }));

// SIGTERM to hat-run reaches the program; hat-run completes the captures, says when it stopped
// and dies by the same signal.
TEST(HatRun, ASignalEndsTheRunAndHatRunDiesByIt) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    const std::string dir = test::make_temp_dir("signal");
    const std::string script = dir + "/run";
    test::write_file(script, "#!/bin/sh\nexec '" + kHatRun + "' --capture '" + dir + "/shots' -- " +
                                 kPython + " '" + kExample + "'\n");
    chmod(script.c_str(), 0755);
    const test::RunResult r = test::run_and_signal_when(
        script, {}, dir,
        [&dir]() {
            struct stat st {};
            return stat((dir + "/shots/frame-0001.png").c_str(), &st) == 0;
        },
        200, SIGTERM, "the capture's first frame-0001.png", 30, 60);
    EXPECT_EQ(r.signal, SIGTERM) << r.err;
    const std::vector<std::string> lines = hat_run_lines(r.err);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back().rfind("hat-run: SIGTERM: stopped at ", 0), 0u) << r.err;
    EXPECT_NE(lines.back().find(" 1 frames, frames in " + dir + "/shots"), std::string::npos)
        << lines.back();
    EXPECT_EQ(test::read_frames(dir + "/shots").size(), 1u);
}

}  // namespace
