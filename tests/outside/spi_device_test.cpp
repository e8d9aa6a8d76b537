// A panel driver on Node's spi-device (npm), nobody here wrote the library, under hat-run: it
// draws in the modes the controller latches and not in the others, as on a Pi 4 with the board.
// Node's onoff drives lines through sysfs; Node's fs closes files past the C library.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "tests/outside/outside.h"
#include "tests/support/cannot_run.h"

namespace {

const std::string kNodeModules = HAT_NODE_MODULES;

TEST(SpiDevice, ADriverDrawsInTheModesTheControllerLatches) {
    if (access("/usr/bin/node", X_OK) != 0) {
        TEST_CANNOT_RUN("no Node.js on this machine");
    }
    if (access((kNodeModules + "/spi-device/build/Release/spi.node").c_str(), R_OK) != 0) {
        TEST_CANNOT_RUN("spi-device is not installed in " + kNodeModules +
                        " (npm ci --prefix build/node --nodedir=/usr, docs/contributing.md)");
    }
    struct Case {
        const char* mode;
        outside::Glass glass;
        const char* said;  // on standard error; nullptr: no warning at all
    };
    for (const Case& c : {Case{"0", outside::Glass::kPicture, nullptr},
                          Case{"3", outside::Glass::kPicture, nullptr},
                          Case{"1", outside::Glass::kNotPicture, "SPI mode 1: "}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode);
        const outside::HatRun run =
            outside::hat_run({"/usr/bin/node", outside::kDir + "/node/st7735.js", c.mode}, {},
                             {{"NODE_PATH", kNodeModules}});
        EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
        EXPECT_EQ(run.result.out, "drawn\n") << run.result.err;
        outside::expect_glass(run.frames, c.glass);
        if (c.said == nullptr) {
            EXPECT_EQ(run.result.err.find("warning"), std::string::npos) << run.result.err;
        } else {
            EXPECT_NE(run.result.err.find(c.said), std::string::npos) << run.result.err;
        }
    }
}

}  // namespace

namespace {

// Node closes a file with the close system call itself (libuv), not the C library's close: a
// device it opened and closed with fs is gone, and the next file it opens under the same number
// is that file, on the stand-in alone and under hat-run.
TEST(NodeFs, AFileOpenedAfterADeviceIsClosedIsThatFile) {
    if (access("/usr/bin/node", X_OK) != 0) {
        TEST_CANNOT_RUN("no Node.js on this machine");
    }
    const std::string code =
        "const fs = require('fs');\n"
        "for (const device of ['/dev/gpiochip0', '/dev/spidev0.0']) {\n"
        "  fs.closeSync(fs.openSync(device, 'r+'));\n"
        "  try { console.log(fs.readFileSync('/proc/device-tree/model', 'utf8')); }\n"
        "  catch (e) { console.log(e.code); }\n"
        "}\n";
    const std::string model = std::string("Raspberry Pi 4 Model B Rev 1.5") + '\0';  // as a Pi's
    const std::string out = model + "\n" + model + "\n";
    const std::string dir = test::make_temp_dir("node-fs");
    const test::RunResult alone =
        test::run("/usr/bin/node", {{"LD_PRELOAD", outside::kStandin}}, dir, 30, {"-e", code});
    EXPECT_EQ(alone.out, out) << alone.err;
    const test::RunResult run =
        test::run(outside::kHatRun, {}, dir, 30, {"--", "/usr/bin/node", "-e", code});
    EXPECT_EQ(run.out, out) << "under hat-run\n" << run.err;
}

}  // namespace

namespace {

// Node's onoff (its epoll module built for this Node), run with `code` on the stand-in alone and
// under hat-run, each with the settings `env`.
class NodeOnoff : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/node", X_OK) != 0) {
            TEST_CANNOT_RUN("no Node.js on this machine");
        }
        if (access((kNodeModules + "/epoll/build/Release/epoll.node").c_str(), R_OK) != 0) {
            TEST_CANNOT_RUN("onoff is not installed in " + kNodeModules +
                            " (npm ci --prefix build/node --nodedir=/usr, docs/contributing.md)");
        }
    }
    static std::pair<test::RunResult, test::RunResult> run_both(
        const std::string& code, std::map<std::string, std::string> env) {
        const std::string dir = test::make_temp_dir("node-onoff");
        env["NODE_PATH"] = kNodeModules;
        std::map<std::string, std::string> preloaded = env;
        preloaded["LD_PRELOAD"] = outside::kStandin;
        return {test::run("/usr/bin/node", preloaded, dir, 30, {"-e", code}),
                test::run(outside::kHatRun, env, dir, 30, {"--", "/usr/bin/node", "-e", code})};
    }
};

// onoff exports lines through sysfs, writes and reads their values at offset 0 (pwrite, pread)
// and sets an input's edges, on the stand-in alone and under hat-run.
TEST_F(NodeOnoff, DrivesAnOutputAndReadsAKeyThroughSysfs) {
    // GPIO17 (529) an output; GPIO26 (538, a key) an input with both edges, read as the pad's
    // pull-down leaves it.
    const std::string code =
        "const { Gpio } = require('onoff');\n"
        "const out = new Gpio(529, 'out');\n"
        "out.writeSync(1);\n"
        "const high = out.readSync();\n"
        "out.writeSync(0);\n"
        "const low = out.readSync();\n"
        "out.unexport();\n"
        "const key = new Gpio(538, 'in', 'both');\n"
        "console.log(Gpio.accessible, high, low, key.readSync());\n"
        "key.unexport();\n";
    const auto [alone, run] = run_both(code, {});
    EXPECT_EQ(alone.exit_status, 0) << alone.err;
    EXPECT_EQ(alone.out, "true 1 0 0\n") << alone.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "true 1 0 0\n") << "under hat-run\n" << run.err;
}

// onoff's watch() wakes on each edge of a key exported through sysfs (its epoll waits for the
// value's POLLPRI): LEFT (BCM 5, GPIO 517, pulled up) pressed twice, each press and release in
// order, on the stand-in alone and under hat-run.
TEST_F(NodeOnoff, WatchSeesEachEdgeOfAKey) {
    const std::string code =
        "const { Gpio } = require('onoff');\n"
        "const key = new Gpio(517, 'in', 'both');\n"
        "const seen = [];\n"
        "const done = () => { console.log(seen.join(' ')); key.unexport(); process.exit(0); };\n"
        "key.watch((err, value) => {\n"
        "  seen.push(err ? err.code : value);\n"
        "  if (seen.length === 4) done();\n"
        "});\n"
        "setTimeout(done, 10000);\n";
    const auto [alone, run] = run_both(code, {{"HAT_KEYS", "1500:LEFT~300 2500:LEFT~300"}});
    EXPECT_EQ(alone.exit_status, 0) << alone.err;
    EXPECT_EQ(alone.out, "0 1 0 1\n") << alone.err;
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "0 1 0 1\n") << "under hat-run\n" << run.err;
}

}  // namespace
