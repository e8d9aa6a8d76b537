// The outputs of the real binaries: a full disk stops the run with status 3 and a line that says
// what and why; outputs that would hang the run or overwrite each other or the picture are
// refused with status 2 before the demo starts.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/png_io.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr const char* kUnshare = "/usr/bin/unshare";

// Runs `script` with /bin/sh in a private mount namespace, where it may mount a tmpfs that
// nobody else sees. The test is skipped, saying why, where that is not permitted.
test::RunResult run_in_mount_namespace(const std::string& script,
                                       const std::map<std::string, std::string>& env) {
    return test::run(kUnshare, env, test::kBuildDir, 120,
                     {"-m", "--propagation", "private", "/bin/sh", "-c", script});
}

// Forty key taps in the key test, each drawing two frames: more files than the small disk has
// room for.
std::string many_taps() {
    std::string keys;
    for (int i = 0; i < 40; ++i) {
        keys += std::to_string(6000 + 100 * i) + ":K" + std::to_string(1 + i % 4) + "~40 ";
    }
    return keys;
}

// A small disk for one run: FULL, a tmpfs of `size` mounted in the run's private mount
// namespace while the demo runs there, and COPY, what FULL held when it ended.
struct SmallDisk {
    std::string dir, full, copy, size;

    // Why such a disk cannot be had here, or "".
    std::string missing() const {
        if (access(kUnshare, X_OK) != 0) {
            return std::string(kUnshare) + " is missing: the full-disk case is not tested here";
        }
        const test::RunResult probe = run_in_mount_namespace(
            "mount -t tmpfs -o size=" + size + " tmpfs \"$FULL\"", {{"FULL", full}});
        return probe.exit_status == 0
                   ? std::string()
                   : "cannot mount a small tmpfs in a private mount namespace (unshare -m, needs "
                     "root or user namespaces): " +
                         probe.err + "the full-disk case is not tested here";
    }

    // The demo on the virtual clock, forty taps in its key test, stopped at 10 s, with `env`.
    test::RunResult run(std::map<std::string, std::string> env) const {
        env.insert({{"FULL", full},
                    {"COPY", copy},
                    {"PROGRAM", test::kDemoLgpio},
                    {"HAT_CLOCK", "virtual"},
                    {"HAT_STOP_AT", "10000"},
                    {"HAT_KEYS", many_taps()}});
        return run_in_mount_namespace("mount -t tmpfs -o size=" + size +
                                          " tmpfs \"$FULL\" || exit 99; \"$PROGRAM\"; "
                                          "status=$?; cp -a \"$FULL\"/. \"$COPY\"/; exit $status",
                                      env);
    }
};

// A small disk of `size` in a new temporary directory named for `name`.
SmallDisk small_disk(const std::string& name, const std::string& size) {
    const std::string dir = test::make_temp_dir(name);
    SmallDisk d{dir, dir + "/full", dir + "/copy", size};
    fs::create_directories(d.full);
    fs::create_directories(d.copy);
    return d;
}

struct FullDisk {
    const char* name;
    const char* setting;  // the output on the full disk
    const char* value;    // its value there, FULL standing for the mount point
    const char* file;     // the file the line names, below FULL
};

class OnAFullDisk : public testing::TestWithParam<FullDisk> {};

TEST_P(OnAFullDisk, AWriteThatFailsEndsTheRunWithStatus3AndSaysWhy) {
    const FullDisk& c = GetParam();
    const SmallDisk disk = small_disk("full-disk", "64k");
    if (const std::string why = disk.missing(); !why.empty()) {
        TEST_CANNOT_RUN(why);
    }
    const std::string& dir = disk.dir;
    const std::string& full = disk.full;
    const std::string& copy = disk.copy;

    std::string value = c.value;
    value.replace(value.find("FULL"), 4, full);
    const std::string other = c.setting == std::string("HAT_CAPTURE") ? "HAT_TRACE" : "HAT_CAPTURE";
    const std::string other_value = other == "HAT_TRACE" ? dir + "/run.trace" : dir + "/shots";
    const test::RunResult r = disk.run({{c.setting, value}, {other, other_value}});

    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_THAT(r.err, HasSubstr(std::string("virtual-hat: ") + c.setting + ": cannot write " +
                                 full + "/" + c.file));
    EXPECT_THAT(r.err, HasSubstr(": No space left on device\n"));
    EXPECT_THAT(r.err, testing::Not(HasSubstr("stopped at")));

    if (c.setting == std::string("HAT_CAPTURE")) {
        // What is listed is whole; nothing half written is left.
        const std::vector<test::Frame> frames = test::read_frames(copy);
        std::set<std::string> pictures;
        for (const fs::directory_entry& e : fs::directory_iterator(copy)) {
            if (e.path().extension() == ".png") {
                pictures.insert(e.path().filename().string());
            }
        }
        EXPECT_EQ(pictures.size(), frames.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, OnAFullDisk,
                         testing::Values(FullDisk{"Captures", "HAT_CAPTURE", "FULL", ""},
                                         FullDisk{"Trace", "HAT_TRACE", "FULL/run.trace",
                                                  "run.trace"}),
                         test::Named([](const FullDisk& c) { return std::string(c.name); }));

struct Refusal {
    const char* name;
    std::map<std::string, std::string> env;  // DIR stands for the run's directory
    const char* says;
};

class RefusedOutput : public testing::TestWithParam<Refusal> {};

// Run in a directory of their own with a copy of the picture, so that a refusal that failed could
// only spoil the copy.
TEST_P(RefusedOutput, StopsTheProgramWithStatus2BeforeTheDemoStarts) {
    const std::string dir = test::make_temp_dir("refused");
    fs::copy_file(test::kBuildDir + "/fruits24.bmp", dir + "/fruits24.bmp");
    const std::string picture = test::read_file(dir + "/fruits24.bmp");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    std::map<std::string, std::string> env = GetParam().env;
    for (auto& [name, value] : env) {
        if (value.rfind("DIR", 0) == 0) {
            value = dir + value.substr(3);
        }
    }
    env["HAT_CLOCK"] = "virtual";
    env["HAT_STOP_AT"] = "6000";
    const test::RunResult r =
        test::run(test::kDemoLgpio, env, dir, 10);  // refused before the demo starts
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err, HasSubstr(GetParam().says));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(test::read_file(dir + "/fruits24.bmp"), picture);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RefusedOutput,
    testing::Values(Refusal{"TraceIsAFifo", {{"HAT_TRACE", "DIR/fifo"}}, "HAT_TRACE: '"},
                    Refusal{"TraceIsTheCapturesIndex",
                            {{"HAT_CAPTURE", "DIR/shots"}, {"HAT_TRACE", "DIR/shots/frames.tsv"}},
                            "HAT_TRACE: '"},
                    Refusal{"TraceIsThePicture",
                            {{"HAT_TRACE", "fruits24.bmp"}},
                            "HAT_TRACE: 'fruits24.bmp' is the demo's picture"}),
    test::Named([](const Refusal& r) { return std::string(r.name); }));

// The last line of a trace file, "" when it has none.
std::string last_line(const std::string& text) {
    if (text.empty()) {
        return "";
    }
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t start = text.rfind('\n', end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

// A recording that fails on a full disk: status 3 naming it, and the other outputs still
// completed, the trace to its `stop` line; the recording itself is absent, not cut.
TEST(Outputs, ARecordingThatFailsLeavesTheOtherOutputsComplete) {
    const SmallDisk disk = small_disk("full-record", "4k");
    if (const std::string why = disk.missing(); !why.empty()) {
        TEST_CANNOT_RUN(why);
    }
    const std::string& dir = disk.dir;
    const std::string& full = disk.full;
    const std::string& copy = disk.copy;
    for (const char* name : {"run.webp", "run.gif"}) {
        const test::RunResult r = disk.run({{"HAT_RECORD", full + "/" + name},
                                            {"HAT_TRACE", dir + "/run.trace"},
                                            {"HAT_CAPTURE", dir + "/shots"}});
        EXPECT_EQ(r.exit_status, 3) << name << r.err;
        EXPECT_THAT(r.err, HasSubstr("virtual-hat: HAT_RECORD: cannot write " + full + "/" + name +
                                     ": No space left on device\n"));
        EXPECT_THAT(last_line(test::read_file(dir + "/run.trace")),
                    testing::MatchesRegex("[0-9]+ stop"))
            << name;
        EXPECT_FALSE(fs::exists(copy + "/" + name)) << name << ": a cut recording was left";
        const std::vector<test::Frame> frames = test::read_frames(dir + "/shots");
        EXPECT_FALSE(frames.empty());
    }
}

// Every output on one full disk: each that fails is said once, with its path and reason; each
// file left is whole (the trace ends with its end line, or is not there), and no temporary file
// is left behind.
TEST(Outputs, OnAFullDiskEachFailureIsSaidOnceAndEveryFileLeftIsWhole) {
    const SmallDisk disk = small_disk("full-all", "96k");
    if (const std::string why = disk.missing(); !why.empty()) {
        TEST_CANNOT_RUN(why);
    }
    const std::string& full = disk.full;
    const std::string& copy = disk.copy;
    const test::RunResult r = disk.run({{"HAT_RECORD", full + "/run.gif"},
                                        {"HAT_TRACE", full + "/run.trace"},
                                        {"HAT_CAPTURE", full + "/shots"}});
    EXPECT_EQ(r.exit_status, 3) << r.err;
    int said = 0;
    for (const char* setting : {"HAT_RECORD", "HAT_TRACE", "HAT_CAPTURE"}) {
        const std::string line = std::string("virtual-hat: ") + setting + ": cannot write " + full;
        std::size_t times = 0;
        for (std::size_t at = r.err.find(line); at != std::string::npos;
             at = r.err.find(line, at + 1)) {
            ++times;
        }
        EXPECT_LE(times, 1u) << setting << "\n" << r.err;
        said += static_cast<int>(times);
    }
    EXPECT_GE(said, 1) << r.err;
    if (fs::exists(copy + "/run.trace")) {
        EXPECT_THAT(last_line(test::read_file(copy + "/run.trace")),
                    testing::MatchesRegex("[0-9]+ (stop|truncated)"));
    }
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(copy)) {
        EXPECT_NE(e.path().extension(), ".tmp") << e.path() << " was left";
    }
    if (fs::exists(copy + "/shots")) {
        std::size_t pictures = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(copy + "/shots")) {
            if (e.path().extension() == ".png") {
                test::RgbImage image;
                std::string error;
                EXPECT_TRUE(test::read_png(e.path().string(), image, error)) << error;
                ++pictures;
            }
        }
        EXPECT_EQ(pictures, test::read_frames(copy + "/shots").size());
    }
}

// A capture directory that is itself a symbolic link is refused as a file's link is: the run
// would clear and fill whatever it names.
TEST(Outputs, ACaptureDirectoryThatIsALinkIsRefused) {
    const std::string dir = test::make_temp_dir("capture-link");
    fs::create_directories(dir + "/elsewhere");
    test::write_file(dir + "/elsewhere/frame-0001.png", "somebody's file");
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/shots");
    for (const char* value : {"shots", "shots/"}) {
        const test::RunResult r =
            test::run_virtual(test::kDemoLgpio, 2000, {{"HAT_CAPTURE", value}}, dir);
        EXPECT_EQ(r.exit_status, 2) << value;
        EXPECT_THAT(r.err, HasSubstr("HAT_CAPTURE: '" + std::string(value) +
                                     "' is a symbolic link; an output is never written through "
                                     "one"));
        EXPECT_EQ(test::read_file(dir + "/elsewhere/frame-0001.png"), "somebody's file");
    }
}

// Killed half way (SIGKILL, nothing completed): the recording is the earlier run's whole file,
// and every frame-NNNN.png in the capture directory is a whole picture.
TEST(Outputs, AfterSigkillEveryOutputIsWholeOrAbsent) {
    const std::string dir = test::make_temp_dir("sigkill");
    fs::copy_file(test::kBuildDir + "/fruits24.bmp", dir + "/fruits24.bmp");
    const std::map<std::string, std::string> earlier = {
        {"HAT_CLOCK", "virtual"}, {"HAT_STOP_AT", "6000"}, {"HAT_RECORD", "run.webp"}};
    ASSERT_EQ(test::run(test::kDemoLgpio, earlier, dir, 60).exit_status, 0);
    const std::string whole = test::read_file(dir + "/run.webp");
    ASSERT_FALSE(whole.empty());

    // The real clock, killed at 3.5 s: after the first frames, while the recording is open.
    const test::RunResult r = test::run_and_signal(
        test::kDemoLgpio,
        {{"HAT_RECORD", "run.webp"}, {"HAT_CAPTURE", "shots"}, {"HAT_TRACE", "run.trace"}}, dir,
        3500, SIGKILL);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_TRUE(test::read_file(dir + "/run.webp") == whole) << "the earlier recording was lost";
    int pictures = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/shots")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("frame-", 0) == 0) {
            test::RgbImage image;
            std::string error;
            EXPECT_TRUE(test::read_png(e.path().string(), image, error)) << name << ": " << error;
            ++pictures;
        }
    }
    EXPECT_GT(pictures, 0);
    EXPECT_EQ(static_cast<std::size_t>(pictures), test::read_frames(dir + "/shots").size());
}

// A capture directory is locked for the run: a second run on it is refused with status 2 and
// the PID of the one holding it, and the first run's files are left alone.
TEST(Outputs, ASecondRunOnACaptureDirectoryIsRefusedWithTheHoldersPid) {
    const std::string dir = test::make_temp_dir("locked");
    fs::create_directories(dir + "/shots");
    test::write_file(dir + "/shots/frames.tsv", "the first run's index");
    test::write_file(dir + "/shots/frame-0001.png", "the first run's frame");
    // This test process holds the lock, as a run would.
    const int fd = ::open((dir + "/shots/.hat-capture.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
    const test::RunResult r =
        test::run_virtual(test::kDemoLgpio, 6000, {{"HAT_CAPTURE", "shots"}}, dir);
    ::close(fd);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_THAT(r.err,
                HasSubstr("virtual-hat: HAT_CAPTURE: 'shots' is in use by another run (PID " +
                          std::to_string(getpid()) + ")"));
    EXPECT_EQ(test::read_file(dir + "/shots/frames.tsv"), "the first run's index");
    EXPECT_EQ(test::read_file(dir + "/shots/frame-0001.png"), "the first run's frame");
}

}  // namespace
