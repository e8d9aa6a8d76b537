// hat_demo_lgpio on the real liblgpio over the kernel-device stand-in, on the real clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/kernel/kernel.h"
#include "tests/support/case_name.h"

namespace {

namespace fs = std::filesystem;

using kernel::RealRun;

// The fields of a line_request log line: chip offsets flags values consumer result.
struct Claim {
    int chip = -1;
    std::string offsets, flags, values, consumer, result;
};

std::vector<Claim> claims(const RealRun& run) {
    std::vector<Claim> out;
    for (const std::string& e : kernel::events(run, "line_request")) {
        std::istringstream fields(e);
        Claim c;
        fields >> c.chip >> c.offsets >> c.flags >> c.values >> c.consumer >> c.result;
        out.push_back(c);
    }
    return out;
}

// The devices opened, each as "path result" with the descriptor's number replaced by "fd".
std::vector<std::string> opens(const RealRun& run) {
    std::vector<std::string> out;
    for (const std::string& e : kernel::events(run, "open")) {
        const std::size_t space = e.find(' ');
        out.push_back(e.substr(0, space) + (e[space + 1] == '-' ? e.substr(space) : " fd"));
    }
    return out;
}

// Index in the log of the first line starting with `prefix`, or the log's size.
std::size_t first_index(const RealRun& run, const std::string& prefix) {
    const auto it = std::find_if(run.log.begin(), run.log.end(), [&](const std::string& line) {
        return line.rfind(prefix, 0) == 0;
    });
    return static_cast<std::size_t>(it - run.log.begin());
}

constexpr int kKeyLines[] = {17, 18, 22, 23, 21, 20, 13, 5, 26, 19, 6};  // the claim order

// Keys pressed and released well apart, and one held from the start through the start-up. The
// key test starts at about 5.5 s in both builds, seconds later on a busy machine (ctest -j 8 on two
// cores): the first release comes 3.5 s after that, each tap is held half a second, and the last
// frame has 1.5 s before the stop.
const char* const kScript = "0:K3+ 9000:K3- 10000:K1~500 11000:UP~500 12000:CENTER~500";
constexpr int kScriptStopMs = 14000;

TEST(RealLgpio, DrawsTheVirtualBuildsFramesAndLinesForOneKeyScript) {
    const RealRun real =
        kernel::run_real(kScriptStopMs, kernel::kPi4Cpuinfo, {{"HAT_KEYS", kScript}});
    const test::CapturedRun virt = test::run_captured(kernel::kVirtualDemo, kScriptStopMs, kScript);
    EXPECT_EQ(real.result.exit_status, 0) << real.result.err;
    EXPECT_EQ(real.result.out, virt.result.out);
    EXPECT_EQ(kernel::program_stderr(real.result.err), kernel::program_stderr(virt.result.err));
    ASSERT_EQ(real.frames.size(), virt.frames.size());
    // The scenes, the key diagram, and a press and a release for each key.
    ASSERT_EQ(real.frames.size(), 3u + 2u * 4u);
    for (std::size_t i = 0; i < real.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        test::expect_same_picture(real.frames[i].image, virt.frames[i].image,
                                  "frame " + std::to_string(i + 1));
        // The virtual HAT reports the duty it was given; the stand-in the one it sees lgpio's PWM
        // thread make, about 91 on an idle machine, far less when the thread is kept waiting on
        // a busy one. Lit is what holds.
        EXPECT_EQ(virt.frames[i].backlight, 90);
        EXPECT_GT(real.frames[i].backlight, 0);
        EXPECT_LE(real.frames[i].backlight, 100);
    }
}

TEST(RealLgpio, ClaimsTheKeysWithPullUpsAndTheBacklightPushPullBeforeItsPwm) {
    const RealRun run = kernel::run_real(2000, kernel::kPi4Cpuinfo);
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    const std::vector<Claim> all = claims(run);
    ASSERT_EQ(all.size(), 14u);
    for (const Claim& c : all) {
        SCOPED_TRACE(c.offsets);
        EXPECT_EQ(c.chip, 0);
        EXPECT_EQ(c.consumer, "lg");
        EXPECT_NE(c.result[0], '-');
    }
    for (std::size_t i = 0; i < std::size(kKeyLines); ++i) {
        EXPECT_EQ(all[i].offsets, std::to_string(kKeyLines[i]));
        EXPECT_EQ(all[i].flags, "input|bias-pull-up");
    }
    // Reset, D/C and the backlight: push-pull outputs, low.
    const char* const outputs[] = {"27", "25", "24"};
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        const Claim& c = all[std::size(kKeyLines) + i];
        EXPECT_EQ(c.offsets, outputs[i]);
        EXPECT_EQ(c.flags, "output");
        EXPECT_EQ(c.values, "0");
    }
    // The PWM toggles the line the claim made, and never claims it again as open drain.
    const std::size_t claim = first_index(run, "line_request 0 24 ");
    const std::size_t first_toggle = first_index(run, "set_values 0 24=");
    EXPECT_LT(claim, first_toggle);
    const std::vector<std::string> toggles = kernel::events(run, "set_values");
    const auto count = [&](const std::string& what) {
        return std::count(toggles.begin(), toggles.end(), what);
    };
    EXPECT_GT(count("0 24=1 0"), 100);  // about a thousand periods a second
    EXPECT_GT(count("0 24=0 0"), 100);
}

TEST(RealLgpio, OpensTheSpiDeviceInMode0At8MHz) {
    const RealRun run = kernel::run_real(2000, kernel::kPi4Cpuinfo);
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    // The first open is the board's lock (an flock on the SPI device), taken before anything else.
    EXPECT_EQ(opens(run), (std::vector<std::string>{"/dev/spidev0.0 fd", "/dev/gpiochip0 fd",
                                                    "/dev/spidev0.0 fd"}));
    EXPECT_EQ(kernel::events(run, "spi_mode"), std::vector<std::string>{"0.0 0 0"});
    EXPECT_EQ(kernel::events(run, "spi_bits"), std::vector<std::string>{"0.0 8 0"});
    EXPECT_EQ(kernel::events(run, "spi_speed"), std::vector<std::string>{"0.0 8000000 0"});
    const std::vector<std::string> transfers = kernel::events(run, "spi_transfer");
    ASSERT_FALSE(transfers.empty());
    for (const std::string& t : transfers) {
        std::istringstream fields(t);
        std::string device, bytes, hz, bits, dc, cs;
        fields >> device >> bytes >> hz >> bits >> dc >> cs;
        ASSERT_EQ(device + " " + hz + " " + bits + " " + cs, "0.0 8000000 8 0") << t;
    }
    ASSERT_EQ(run.frames.size(), 1u);  // the drawing scene
}

struct BoardCase {
    const char* name;
    std::map<std::string, std::string> env;
    const std::string* cpuinfo;
    const char* chip_lines;  // what the program prints about the chip
    const char* opened;      // the first device it opens
    int header_chip;
    const char* says = "";  // what standard error says of the chip (the program's lines)
};

void PrintTo(const BoardCase& c, std::ostream* os) {
    *os << c.name;
}

class RealLgpioBoards : public testing::TestWithParam<BoardCase> {};

TEST_P(RealLgpioBoards, FindTheHeaderChipAndDrawTheFirstScene) {
    const BoardCase& c = GetParam();
    // Looking through the chips closes those that are not it, which takes lgpio 100 ms each. The
    // second scene comes 3 s after the first at the earliest: a 3 s run has the first alone,
    // however late a busy machine draws it.
    const RealRun run = kernel::run_real(3000, *c.cpuinfo, c.env);
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out.substr(0, run.result.out.find("Key Init")),
              std::string("img w*h-128*128 \r\n") + c.chip_lines);
    ASSERT_GE(opens(run).size(), 2u);
    EXPECT_EQ(opens(run).front(), "/dev/spidev0.0 fd");  // the board's lock
    EXPECT_EQ(opens(run)[1], c.opened);
    // A board whose header chip is found says nothing that would send its user astray.
    EXPECT_EQ(kernel::program_stderr(run.result.err), c.says);
    const std::vector<Claim> all = claims(run);
    ASSERT_EQ(all.size(), 14u);
    for (const Claim& claim : all) {
        EXPECT_EQ(claim.chip, c.header_chip) << claim.offsets;
        EXPECT_NE(claim.result[0], '-') << claim.offsets;
    }
    const test::CapturedRun virt = test::run_captured(kernel::kVirtualDemo, 2000, "");
    ASSERT_EQ(run.frames.size(), 1u);
    ASSERT_EQ(virt.frames.size(), 1u);
    test::expect_same_picture(run.frames[0].image, virt.frames[0].image, "frame 1");
}

INSTANTIATE_TEST_SUITE_P(
    , RealLgpioBoards,
    testing::Values(
        BoardCase{"Pi4", {}, &kernel::kPi4Cpuinfo, "open pi gpiochip\n", "/dev/gpiochip0 fd", 0},
        // The first Pi 5 kernels.
        BoardCase{"Pi5HeaderOnChip4",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                  &kernel::kPi5Cpuinfo,
                  "open pi 5 gpiochip\n",
                  "/dev/gpiochip4 fd",
                  4},
        // Kernels from 6.6.45 on (the default): chip 0, and /dev/gpiochip4 a link to it.
        BoardCase{"Pi5HeaderOnChip0",
                  {{"HAT_BOARD", "pi5"}},
                  &kernel::kPi5Cpuinfo,
                  "open pi 5 gpiochip\n",
                  "/dev/gpiochip4 fd",
                  0},
        BoardCase{"Pi5HeaderOnlyOnChip15",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "15"}},
                  &kernel::kPi5Cpuinfo,
                  "gpiochip4 open failed\nopen gpiochip15 (pinctrl-rp1)\n",
                  "/dev/gpiochip4 -ENOENT",
                  15,
                  "hat_demo_lgpio: cannot open gpiochip4: can not open gpiochip (-78); "
                  "/dev/gpiochip4 does not exist: this kernel numbers the 40-pin header's chip "
                  "15\n"},
        // Its model line does not say "Pi 5"; its kernels put the header on chip 0.
        BoardCase{"ComputeModule5",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "0"}},
                  &kernel::kCm5Cpuinfo,
                  "open pi gpiochip\n",
                  "/dev/gpiochip0 fd",
                  0},
        // The same detection on the first Pi 5 kernels, where chip 0 is the SoC's own GPIO:
        // its label sends the program on to the header chip.
        BoardCase{"ComputeModule5OnTheFirstKernels",
                  {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                  &kernel::kCm5Cpuinfo,
                  "gpiochip0 open failed\nopen gpiochip4 (pinctrl-rp1)\n",
                  "/dev/gpiochip0 fd",
                  4,
                  "hat_demo_lgpio: gpiochip0 is \"gpio-brcmstb@107d508500\", not the 40-pin "
                  "header's chip (pinctrl-rp1, pinctrl-bcm2711 or pinctrl-bcm2835): looking for "
                  "that one by its label\n"}),
    test::Named([](const BoardCase& c) { return std::string(c.name); }));

struct FaultCase {
    const char* name;
    const char* kernel_faults;
    const char* virtual_faults;  // the virtual HAT's fault for the same failure
    const char* reported;        // what standard error says of it, and the remedy
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class RealLgpioFaults : public testing::TestWithParam<FaultCase> {};

// The program's standard output is the same as the virtual build's, and the panel stays dark.
TEST_P(RealLgpioFaults, PrintWhatTheVirtualBuildPrints) {
    const FaultCase& c = GetParam();
    const RealRun run =
        kernel::run_real(1500, kernel::kPi4Cpuinfo, {{"HAT_KERNEL_FAULTS", c.kernel_faults}});
    const test::CapturedRun virt =
        test::run_captured(kernel::kVirtualDemo, 1500, "", {{"HAT_FAULTS", c.virtual_faults}});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, virt.result.out);
    EXPECT_TRUE(run.frames.empty());
    EXPECT_TRUE(virt.frames.empty());
    EXPECT_NE(run.result.err.find(c.reported), std::string::npos) << run.result.err;
}

INSTANTIATE_TEST_SUITE_P(
    , RealLgpioFaults,
    testing::Values(
        FaultCase{"SpiNotEnabled", "spidev_missing", "spi_open",
                  "/dev/spidev0.0 does not exist: SPI is off; enable it with `sudo raspi-config "
                  "nonint do_spi 0`"},
        FaultCase{"SpiNotPermitted", "spidev_denied", "spi_open",
                  "/dev/spidev0.0: permission denied: the user needs the spi group"},
        FaultCase{"GpioChipsNotPermitted", "gpiochip_denied", "gpiochip",
                  "/dev/gpiochip0: permission denied: the user needs the gpio group"},
        // An overlay holds D/C: every byte is a command.
        FaultCase{"DcLineBusy", "line_busy:25", "claim:25",
                  "cannot claim GPIO 25 as an output: GPIO busy (-79); held by \"overlay\""}),
    test::Named([](const FaultCase& c) { return std::string(c.name); }));

TEST(RealLgpio, RefusesABadSettingBeforeTheProgramStarts) {
    struct Case {
        const char* name;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"HAT_KERNEL_FAULTS", "spidev_gone", "HAT_KERNEL_FAULTS: unknown fault 'spidev_gone'"},
        {"HAT_KERNEL_FAULTS", "line_busy:54", "HAT_KERNEL_FAULTS: fault 'line_busy:54' needs"},
        {"HAT_CLOCK", "virtual", "HAT_CLOCK: the kernel-device stand-in runs on the real clock"},
        {"HAT_FAULTS", "spi_open", "HAT_FAULTS: not a setting of the kernel-device stand-in"},
        {"HAT_DISPLAY", "tv", "HAT_DISPLAY: "},
        {"HAT_KEYS", "10:K9+", "HAT_KEYS: unknown key 'K9'"},
        {"HAT_KERNEL_CMDLINE", "quiet", "HAT_KERNEL_CMDLINE: unknown word 'quiet'"},
        {"HAT_KERNEL_CMDLINE", "spidev.bufsiz=0", "HAT_KERNEL_CMDLINE: spidev.bufsiz: '0' is not"},
        {"HAT_KERNEL_CMDLINE", "spidev.bufsiz=4k", "HAT_KERNEL_CMDLINE: spidev.bufsiz: '4k' is"},
        {"HAT_KERNEL_FAULTS", "line_busy:25:l g", "HAT_KERNEL_FAULTS: fault 'line_busy:25:l g'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + std::string("=") + c.value);
        const test::RunResult r = test::run(
            kernel::kRealDemo, {{"LD_PRELOAD", kernel::kStandin}, {c.name, c.value}}, "/", 30);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("kernel-standin: ") + c.message, 0), 0u) << r.err;
    }
}

// A line held by another consumer costs one failed claim: lgpio would claim it again on every
// read, hundreds of thousands of times a second, and once the holder let go the key line would be
// claimed without its pull-up. Held by another lgpio program ("lg"), the line says so; with the
// panel's D/C line held nothing goes to the panel: the SPI device is opened for the lock alone.
TEST(RealLgpio, ALineHeldByAnotherProgramCostsOneFailedClaim) {
    // Into the key test: about 5.5 s, later on a busy machine.
    const RealRun run = kernel::run_real(
        7500, kernel::kPi4Cpuinfo, {{"HAT_KERNEL_FAULTS", "line_busy:17:lg,line_busy:25:lg"}});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    for (const char* line : {"17", "25"}) {
        SCOPED_TRACE(line);
        int requests = 0;
        for (const Claim& c : claims(run)) {
            requests += c.offsets == line ? 1 : 0;
        }
        EXPECT_EQ(requests, 1);
    }
    EXPECT_NE(run.result.out.find("Key Task"), std::string::npos) << run.result.out;
    EXPECT_TRUE(kernel::events(run, "spi_transfer").empty());
    // The board's lock, then the chip: the SPI device is never opened for the panel.
    EXPECT_EQ(opens(run), (std::vector<std::string>{"/dev/spidev0.0 fd", "/dev/gpiochip0 fd"}));
    const std::string err = kernel::program_stderr(run.result.err);
    EXPECT_NE(err.find("cannot claim GPIO 25 as an output: GPIO busy (-79); held by \"lg\": "
                       "another lgpio program is driving the board, for example a second "
                       "hat_demo_lgpio: stop it; nothing is sent to the panel"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("cannot claim GPIO 17 as an input with its pull-up: GPIO busy (-79); "
                       "held by \"lg\""),
              std::string::npos)
        << err;
    // One line for each line, nothing for the reads and writes that are not made.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
}

// Two programs over the stand-in at once, each preloaded: each has a board of its own (the
// board lives in the program's process), so the second takes its own board's lock and runs beside
// the first. (Under one hat-run they share a board, and the second is refused: board_process_test.)
TEST(RealLgpio, ASecondProgramBesideTheFirstRunsOnABoardOfItsOwn) {
    const std::string dir = test::make_temp_dir("second");
    const char* const script = R"(dir=$1 standin=$2 demo=$3
LD_PRELOAD=$standin HAT_STOP_AT=6000 HAT_KERNEL_LOG=$dir/first.log "$demo" \
  >"$dir/first.out" 2>"$dir/first.err" &
pid=$!
waited=0
until grep -q "Key Init" "$dir/first.out" 2>/dev/null; do
  sleep 0.05
  waited=$((waited + 1))
  if [ "$waited" -gt 400 ]; then echo "the first program never printed Key Init" >&2; exit 9; fi
done
LD_PRELOAD=$standin HAT_STOP_AT=3000 HAT_KERNEL_LOG=$dir/second.log "$demo" \
  >"$dir/second.out" 2>"$dir/second.err"
echo $? >"$dir/second.status"
wait "$pid"
echo $? >"$dir/first.status"
)";
    const test::RunResult r =
        test::run("/bin/sh", {}, test::kBuildDir, 90,
                  {"-c", script, "sh", dir, kernel::kStandin, kernel::kRealDemo});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(test::read_file(dir + "/second.status"), "0\n");
    EXPECT_EQ(test::read_file(dir + "/second.err").find("in use"), std::string::npos);
    EXPECT_NE(test::read_file(dir + "/second.log").find(" frame 1"), std::string::npos);
    EXPECT_EQ(test::read_file(dir + "/first.status"), "0\n");
    EXPECT_NE(test::read_file(dir + "/first.log").find(" frame 1"), std::string::npos);
}

// The stand-in's log goes through the virtual HAT's checks of its outputs: what would hang the
// run, be written to no purpose or overwrite the picture or a capture's file is refused before
// the program starts; a log that cannot be written ends the run with status 3, never status 0.
TEST(RealLgpio, TheLogIsCheckedAsTheVirtualHatsOutputsAre) {
    const std::string dir = test::make_temp_dir("kernel-log");
    fs::copy_file(test::kBuildDir + "/fruits24.bmp", dir + "/fruits24.bmp");
    const std::string picture = test::read_file(dir + "/fruits24.bmp");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    struct Case {
        const char* log;
        const char* capture;
        const char* message;
    };
    const Case cases[] = {
        {"fifo", "", "HAT_KERNEL_LOG: 'fifo' is a FIFO"},
        {"/dev/full", "", "HAT_KERNEL_LOG: '/dev/full' is a device"},
        {"fruits24.bmp", "", "HAT_KERNEL_LOG: 'fruits24.bmp' is the demo's picture"},
        {"cap/frames.tsv", "cap", "HAT_KERNEL_LOG: 'cap/frames.tsv' is one of HAT_CAPTURE's files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        std::map<std::string, std::string> env = {
            {"LD_PRELOAD", kernel::kStandin}, {"HAT_KERNEL_LOG", c.log}, {"HAT_STOP_AT", "1500"}};
        if (*c.capture != '\0') {
            env["HAT_CAPTURE"] = c.capture;
        }
        const test::RunResult r = test::run(kernel::kRealDemo, env, dir, 30);
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("kernel-standin: ") + c.message), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(test::read_file(dir + "/fruits24.bmp"), picture);

    // A full disk: status 3 and the line.
    if (access("/usr/bin/unshare", X_OK) != 0) {
        return;
    }
    const std::string full = dir + "/full";
    fs::create_directories(full);
    const test::RunResult r = test::run("/usr/bin/unshare",
                                        {{"LD_PRELOAD_", kernel::kStandin},
                                         {"PROGRAM", kernel::kRealDemo},
                                         {"FULL", full},
                                         {"HAT_KERNEL_LOG", full + "/log"},
                                         {"HAT_STOP_AT", "7000"}},
                                        dir, 60,
                                        {"-m", "--propagation", "private", "/bin/sh", "-c",
                                         "mount -t tmpfs -o size=4k tmpfs \"$FULL\" || exit 99; "
                                         "LD_PRELOAD=\"$LD_PRELOAD_\" exec \"$PROGRAM\""});
    if (r.exit_status == 99) {
        return;  // no private mount namespace here
    }
    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_NE(r.err.find("kernel-standin: HAT_KERNEL_LOG: cannot write " + full +
                         "/log: No space left on device"),
              std::string::npos)
        << r.err;
}

// The library is inherited by every child of the program (lgpio's board detection runs a shell
// and cat): one that opens no device makes no capture directory.
TEST(RealLgpio, AProcessThatOpensNoDeviceLeavesTheOutputsAlone) {
    const std::string dir = test::make_temp_dir("kernel-child");
    const test::RunResult r = test::run(
        "/bin/true", {{"LD_PRELOAD", kernel::kStandin}, {"HAT_CAPTURE", dir + "/new"}}, dir, 30);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/new"));
}

}  // namespace
