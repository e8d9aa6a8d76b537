// hat-run's small preload: the stand-in is loaded into a process of the run only when it names
// one of the Pi's paths or starts holding a device, and every path the stand-in answers is one
// that loads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "standin_paths.h"
#include "tests/support/cannot_run.h"
#include "tests/support/files.h"
#include "tests/support/run.h"
#include "virtual_hat/kernel/lazy_paths.h"
#include "virtual_hat/kernel/pi_files.h"

namespace {

struct PathCase {
    const char* path;
    bool loads;  // the preload's answer
};

TEST(HatRunPreload, LoadsTheStandinForEveryPathItAnswersAndNoneOfThePcsCommonOnes) {
    const PathCase cases[] = {
        {"/dev", true},
        {"/dev/", true},
        {"/dev//", true},
        {"/dev/gpiochip0", true},
        {"/dev//gpiochip4", true},
        {"/dev/spidev0.1", true},
        {"/sys/bus", true},
        {"/sys//bus/", true},
        {"/sys/bus/gpio/devices/gpiochip0/dev", true},
        {"/sys/class/gpio/export", true},
        {"/sys/class", true},
        {"/sys/module/spidev/parameters/bufsiz", true},
        {"/sys/firmware/devicetree/base/model", true},
        {"/proc", true},
        {"/proc/", true},
        {"/proc/cpuinfo", true},
        {"/proc/device-tree/model", true},
        {"/dev/null", false},
        {"/dev/tty", false},
        {"/dev/urandom", false},
        {"/devices", false},
        {"/etc/passwd", false},
        {"/usr/lib/x86_64-linux-gnu/libc.so.6", false},
        {"/proc/self/fd", false},
        {"/proc/self/maps", false},
        {"/sys/devices/system/cpu/online", false},
        {"/sys/class/net", false},
        {"/sys/busy", false},
        {"/tmp/dev/gpiochip0", false},
        {"dev/gpiochip0", false},
        {"", false},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(hat_maybe_pi_path_text(c.path, 1) != 0, c.loads);
        if (vhat::kernel::maybe_pi_path(c.path)) {
            EXPECT_TRUE(c.loads) << "the stand-in answers it, so it must be loaded for it";
        }
    }
    // A path longer than the preload reads: under /sys or /proc it may still be the Pi's.
    EXPECT_TRUE(hat_maybe_pi_path_text("/sys/bus/////////////////////////////////////////", 0));
    EXPECT_TRUE(hat_maybe_pi_path_text("/proc/////////////////////////////////////////////", 0));
    EXPECT_TRUE(hat_maybe_pi_path_text("/dev//////////////////////////////////////////////", 0));
    EXPECT_TRUE(hat_maybe_pi_path_text("/dev/////////////////////////////////////////gpioc", 0));
    EXPECT_FALSE(hat_maybe_pi_path_text("/dev/////////////////////////////////////////nullx", 0));
    EXPECT_FALSE(hat_maybe_pi_path_text("/usr/share/a/very/long/path/that/goes/on/and/on/and", 0));
    EXPECT_FALSE(hat_maybe_pi_path_text("/dev/null/and/then/a/long/way/on/past/what/is/read", 0));
}

// Whether the shell's own process has the stand-in: "S" when it has, "-" when not.
constexpr const char* kHasStandin =
    "has() { if grep -q libhat_kernel_standin /proc/$1/maps; then printf S; else printf -; fi; }; ";

TEST(HatRunPreload, LoadsTheStandinOnlyWhereAProcessLooksAtTheBoardOrHoldsADevice) {
    const std::string dir = test::make_temp_dir("lazy");
    // The shell: nothing of the board at first, a file and a directory of the PC's, then a look
    // at a device; a child given the chip's descriptor across exec, one without it.
    const std::string script = std::string(kHasStandin) +
                               "has $$; cat /etc/hostname >/dev/null; ls /tmp >/dev/null; has $$; "
                               "test -c /dev/gpiochip0 && has $$; exec 3</dev/gpiochip0; "
                               "/bin/sh -c '" +
                               kHasStandin + "has $$' ; /bin/sh -c '" + kHasStandin +
                               "has $$' 3<&-; "
                               "echo";
    const test::RunResult run = test::run(HAT_RUN, {}, dir, 30, {"--", "/bin/sh", "-c", script});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "--SS-\n") << run.err;
}

TEST(HatRunPreload, ADeviceInheritedAboveTheDescriptorsLookedAtFirstReachesTheBoardAtItsFirstCall) {
    if (access("/bin/bash", X_OK) != 0 || access("/usr/bin/python3", X_OK) != 0) {
        TEST_CANNOT_RUN("no bash or python3 on this machine");
    }
    const std::string dir = test::make_temp_dir("lazy-high");
    // The chip's descriptor at 70, given to a new program, which asks the chip's label on it
    // (GPIO_GET_CHIPINFO_IOCTL) before it looks at any path of the Pi's.
    const std::string child =
        "import fcntl\n"
        "def has():\n"
        "    return 'S' if 'libhat_kernel_standin' in open('/proc/self/maps').read() else '-'\n"
        "before = has()\n"
        "info = bytearray(68)\n"
        "fcntl.ioctl(70, 0x8044B401, info)\n"
        "print(before + has(), info[32:64].rstrip(b'\\0').decode())\n";
    const std::string script = "exec 70</dev/gpiochip0; exec /usr/bin/python3 -c \"" + child + "\"";
    const test::RunResult run = test::run(HAT_RUN, {}, dir, 30, {"--", "/bin/bash", "-c", script});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, "-S pinctrl-bcm2711\n") << run.err;
}

TEST(HatRunPreload, WithoutTheStandinBesideItAProcessThatNeedsItEndsWithAMessage) {
    const std::string dir = test::make_temp_dir("lazy-alone");
    const std::string alone = dir + "/libhat_run_preload.so";
    std::filesystem::copy_file(HAT_RUN_PRELOAD, alone);
    const std::map<std::string, std::string> env = {{"LD_PRELOAD", alone}};

    const test::RunResult quiet = test::run("/bin/sh", env, dir, 30, {"-c", "ls / >/dev/null"});
    EXPECT_EQ(quiet.exit_status, 0) << quiet.err;

    const test::RunResult looks = test::run("/bin/sh", env, dir, 30, {"-c", "ls /dev"});
    EXPECT_EQ(looks.exit_status, 127);
    EXPECT_NE(looks.err.find("hat-run: cannot load the kernel-device stand-in " + dir +
                             "/libhat_kernel_standin.so"),
              std::string::npos)
        << looks.err;
    EXPECT_EQ(looks.out, "");
}

}  // namespace
