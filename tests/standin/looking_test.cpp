// Programs that look for the Pi's devices before they open them, on the kernel-device stand-in
// preloaded alone and under hat-run (whose server answers its programs' looks): the shell's test
// and globs, coreutils' ls, stat and cat, Python's os and glob, Node's fs, libgpiod's
// gpiodetect. Each case is a shell script and what it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "standin_paths.h"
#include "tests/support/cannot_run.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/run.h"

namespace {

// The library given as LD_PRELOAD in the first of each case's two runs.
const std::string kStandin = HAT_KERNEL_STANDIN;
const std::string kHatRun = HAT_RUN;

struct LookCase {
    // Also becomes the test's name, so it has to be unique within the table.
    const char* name;
    // Given to the program as it stands in the first run; under hat-run, HAT_BOARD is turned into
    // an option instead.
    std::map<std::string, std::string> env;
    // The shell's exit status must be 0, so the last command has to succeed: a closing `test` or
    // `grep` that finds nothing would fail the case even with the right output.
    const char* script;  // run by /bin/sh
    // The whole standard output, compared exactly, so trailing spaces left by `tr` and the last
    // newline count.
    const char* out;
};

// GoogleTest finds this by its name and uses it to print a case; without it the struct would be
// shown as raw bytes.
void PrintTo(const LookCase& c, std::ostream* os) {
    *os << c.name;
}

class Looking : public testing::TestWithParam<LookCase> {};

TEST_P(Looking, FindsTheDevicesAsOnAPi) {
    const LookCase& c = GetParam();
    // rfind from position 0 can match only at the start, so this asks whether the script begins
    // with `node `. A script that merely mentions Node further on would not be recognised here.
    if (std::string(c.script).rfind("node ", 0) == 0 && access("/usr/bin/node", X_OK) != 0) {
        TEST_CANNOT_RUN("no Node.js on this machine");
    }
    // A copy, since the case is const and the two runs need different environments.
    std::map<std::string, std::string> env = c.env;
    env["LD_PRELOAD"] = kStandin;
    const std::string dir = test::make_temp_dir("look");
    const test::RunResult alone = test::run("/bin/sh", env, dir, 30, {"-c", c.script});
    EXPECT_EQ(alone.exit_status, 0) << alone.err;
    EXPECT_EQ(alone.out, c.out) << alone.err;

    // Taken out so that the second run depends on what hat-run itself loads, not on the library
    // preloaded by hand above.
    env.erase("LD_PRELOAD");
    std::vector<std::string> args;
    // The board goes to hat-run as an option: HAT_BOARD=pi5 becomes `--board pi5`. Other settings,
    // such as HAT_GPIOCHIP or HAT_KERNEL_FAULTS, stay in the environment. The value is copied into
    // args before the erase, which would leave `board` dangling.
    if (const auto board = env.find("HAT_BOARD"); board != env.end()) {
        args = {"--board", board->second};
        env.erase(board);
    }
    // The `--` ends hat-run's own options, so that `-c` reaches the shell. A Pi 5 case runs as
    // `--board pi5 -- /bin/sh -c` followed by the script.
    for (const char* more : {"--", "/bin/sh", "-c"}) {
        args.push_back(more);
    }
    // One single argument, with its newlines and quotes, as `sh -c` takes its program from one
    // word.
    args.push_back(c.script);
    const test::RunResult run = test::run(kHatRun, env, dir, 30, args);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, c.out) << "under hat-run\n" << run.err;
}

// In the expected outputs, a pattern printed as it was written, such as /dev/spidev*, means that
// the glob matched nothing. stat's %t is hexadecimal, so major 254 shows as fe and 153 as 99. The
// sysfs chip numbers are running sums from 512: on the Pi 5, chips of 32, 4, 17 and 6 lines give
// 544, 548, 565 and 571, the last being the header's chip. The line counts in the gpiodetect case
// and these bases must therefore be changed together.
INSTANTIATE_TEST_SUITE_P(
    , Looking,
    testing::Values(
        LookCase{"DevListsTheBoardsNodesInPlaceOfThePcs",
                 {},
                 "ls /dev | grep -E '^(gpiochip|spidev)'; echo /dev/gpiochip* /dev/spidev*",
                 "gpiochip0\ngpiochip1\nspidev0.0\nspidev0.1\n"
                 "/dev/gpiochip0 /dev/gpiochip1 /dev/spidev0.0 /dev/spidev0.1\n"},
        // stat(1) asks statx, test(1) stat; 254 and 153 are the GPIO and spidev majors.
        LookCase{"TheNodesAreCharacterDevices",
                 {},
                 "stat -c '%n %F %t:%T %a' /dev/gpiochip1 /dev/spidev0.1\n"
                 "for f in /dev/gpiochip0 /dev/spidev0.0 /dev/gpiochip2 /dev/spidev0.2; do\n"
                 "  test -c $f && echo $f || echo no $f; done\n"
                 "ls -l /dev/gpiochip0 | cut -c1-10",
                 "/dev/gpiochip1 character special file fe:1 660\n"
                 "/dev/spidev0.1 character special file 99:1 660\n"
                 "/dev/gpiochip0\n/dev/spidev0.0\nno /dev/gpiochip2\nno /dev/spidev0.2\n"
                 "crw-rw----\n"},
        // Current Pi 5 kernels: the header chip 0, Raspberry Pi OS's link from 4, the SoC's
        // chips 10..13.
        LookCase{"APi5sLinkFromChip4",
                 {{"HAT_BOARD", "pi5"}},
                 "ls /dev | grep gpiochip | tr '\\n' ' '; echo\n"
                 "test -L /dev/gpiochip4 && readlink /dev/gpiochip4 && readlink -f /dev/gpiochip4\n"
                 "test -c /dev/gpiochip4 && echo chr",
                 "gpiochip0 gpiochip10 gpiochip11 gpiochip12 gpiochip13 gpiochip4 \n"
                 "gpiochip0\n/dev/gpiochip0\nchr\n"},
        LookCase{"WithoutSpiNoSpidevAndNoModule",
                 {{"HAT_KERNEL_FAULTS", "spidev_missing,gpiochip_missing:1"}},
                 "echo /dev/spidev* /dev/gpiochip*; test -e /sys/module/spidev || echo no module\n"
                 "ls /sys/bus/gpio/devices",
                 "/dev/spidev* /dev/gpiochip0\nno module\ngpiochip0\n"},
        LookCase{"SysfsAttributes",
                 {},
                 "cat /sys/bus/gpio/devices/gpiochip0/dev /sys/module/spidev/parameters/bufsiz\n"
                 "ls /sys/bus/gpio /sys/class/gpio | tr '\\n' ' '; echo\n"
                 "cat /sys/class/gpio/gpiochip570/base /sys/class/gpio/gpiochip570/ngpio\n"
                 "cat /sys/class/gpio/gpiochip570/label",
                 "254:0\n4096\n"
                 "/sys/bus/gpio: devices drivers  /sys/class/gpio: export gpiochip512 gpiochip570 "
                 "unexport \n"
                 "570\n8\nraspberrypi-exp-gpio\n"},
        LookCase{"TheSpidevBufferAsTheModuleParameterSetsIt",
                 {{"HAT_KERNEL_CMDLINE", "spidev.bufsiz=65536"}},
                 "cat /sys/module/spidev/parameters/bufsiz",
                 "65536\n"},
        LookCase{"ThePi5sSysfsBases",
                 {{"HAT_BOARD", "pi5"}},
                 "ls /sys/class/gpio | tr '\\n' ' '; echo; cat /sys/class/gpio/gpiochip571/label",
                 "export gpiochip512 gpiochip544 gpiochip548 gpiochip565 gpiochip571 unexport \n"
                 "pinctrl-rp1\n"},
        LookCase{"TheModelOfThePi4",
                 {},
                 "tr -d '\\000' < /proc/device-tree/model; echo; grep ^Model /proc/cpuinfo\n"
                 "grep -c ^processor /proc/cpuinfo > /dev/null && echo processors",
                 "Raspberry Pi 4 Model B Rev 1.5\nModel\t\t: Raspberry Pi 4 Model B Rev 1.5\n"
                 "processors\n"},
        LookCase{"TheModelOfThePi5",
                 {{"HAT_BOARD", "pi5"}},
                 "tr '\\000' ' ' < /proc/device-tree/compatible; echo\n"
                 "tr -d '\\000' < /sys/firmware/devicetree/base/model; echo\n"
                 "grep ^Model /proc/cpuinfo",
                 "raspberrypi,5-model-b brcm,bcm2712 \nRaspberry Pi 5 Model B Rev 1.0\n"
                 "Model\t\t: Raspberry Pi 5 Model B Rev 1.0\n"},
        LookCase{
            "PythonsOsAndGlob",
            {},
            "/usr/bin/python3 -c \"\n"
            "import glob, os, stat\n"
            "print(os.path.exists('/dev/gpiochip0'), os.path.exists('/dev/gpiochip3'),\n"
            "      stat.S_ISCHR(os.stat('/dev/spidev0.0').st_mode))\n"
            "print(glob.glob('/dev/spidev*'), sorted(os.listdir('/sys/bus/gpio/devices')))\n"
            "print(open('/sys/module/spidev/parameters/bufsiz').read().strip())\n"
            "for path, mode in (('/sys/module/spidev/parameters/bufsiz', 'w'),\n"
            "                   ('/sys/class/gpio/gpiochip9/base', 'r'),\n"
            "                   ('/sys/bus/gpio/devices/gpiochip01/dev', 'r')):\n"
            "    try:\n"
            "        open(path, mode)\n"
            "    except OSError as e:\n"
            "        print(e.strerror)\n"
            "\"",
            "True False True\n['/dev/spidev0.0', '/dev/spidev0.1'] ['gpiochip0', 'gpiochip1']\n"
            "4096\nPermission denied\nNo such file or directory\nNo such file or directory\n"},
        // The sysfs GPIO interface, GPIO17 by its number on a Pi 4 (the chip's base 512 + 17);
        // each write answered as the kernel answers it.
        LookCase{
            "SysfsGpioExportedAndSet",
            {},
            "/usr/bin/python3 -c \"\n"
            "import os\n"
            "g = '/sys/class/gpio/'\n"
            "def w(path, text):\n"
            "    try:\n"
            "        with open(g + path, 'w') as f:\n"
            "            f.write(text)\n"
            "        return 'ok'\n"
            "    except OSError as e:\n"
            "        return e.strerror\n"
            "def r(path):\n"
            "    with open(g + path) as f:\n"
            "        return f.read().strip()\n"
            "print(w('export', '529'), w('export', '529'), w('export', '520'), w('export', 'x'))\n"
            "print(sorted(os.listdir(g)), r('gpio529/direction'), r('gpio529/value'))\n"
            "print(w('gpio529/value', '1'), w('gpio529/direction', 'high'), r('gpio529/value'))\n"
            "print(w('gpio529/active_low', '1'), r('gpio529/value'), r('gpio529/direction'))\n"
            "print(w('gpio529/direction', 'sideways'), w('gpio529/edge', 'both'))\n"
            "with open(g + 'gpio529/value', 'r+') as f:\n"
            "    f.write('1'); f.flush(); f.seek(0); print(f.read().strip())\n"
            "print(w('unexport', '529'), w('unexport', '529'), os.path.exists(g + 'gpio529'))\n"
            "\"",
            "ok Device or resource busy Device or resource busy Invalid argument\n"
            "['export', 'gpio529', 'gpiochip512', 'gpiochip570', 'unexport'] in 0\n"
            "Operation not permitted ok 1\n"
            "ok 0 out\n"
            "Invalid argument Input/output error\n"
            "1\n"
            "ok Invalid argument False\n"},
        LookCase{"NodesFs",
                 {},
                 "node -e \"const fs = require('fs');\n"
                 "console.log(['/dev/gpiochip0', '/dev/spidev0.1', '/dev/gpiochip7'].map(\n"
                 "    p => fs.existsSync(p)).join(' '));\"",
                 "true true false\n"},
        LookCase{"GpiodetectOnAPi5",
                 {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}},
                 "gpiodetect",
                 "gpiochip0 [gpio-brcmstb@107d508500] (32 lines)\n"
                 "gpiochip1 [gpio-brcmstb@107d508520] (4 lines)\n"
                 "gpiochip2 [gpio-brcmstb@107d517c00] (17 lines)\n"
                 "gpiochip3 [gpio-brcmstb@107d517c20] (6 lines)\n"
                 "gpiochip4 [pinctrl-rp1] (54 lines)\n"}),
    test::Named([](const LookCase& c) { return std::string(c.name); }));

// A shell's `echo N > export` writes onto a copy of the descriptor: under hat-run the export is
// the board's, seen by the programs after it (cat, gpioinfo); a write the kernel would refuse
// cannot be refused to the shell here, and is said at the end.
TEST(SysfsGpio, AShellDrivesALineUnderHatRun) {
    const std::string dir = test::make_temp_dir("sysfs");
    // This runs under hat-run alone, with no board named, so the default one answers. The paths in
    // the script are absolute, so it does not depend on whether the `cd` works.
    const test::RunResult r =
        test::run(kHatRun, {}, dir, 30,
                  {"--", "/bin/sh", "-c",
                   "cd /sys/class/gpio 2>/dev/null; g=/sys/class/gpio\n"
                   "echo 529 > $g/export && echo out > $g/gpio529/direction\n"
                   "echo 1 > $g/gpio529/value; cat $g/gpio529/value\n"
                   "gpioinfo gpiochip0 | grep 'line  17'\n"
                   "echo 529 > $g/export; echo 529 > $g/unexport; ls $g | grep -c gpio529"});
    // The shell's status is that of the last command in its last pipeline, and hat-run passes it
    // on. A 0 here would mean that gpio529 was still listed after the unexport.
    EXPECT_EQ(r.exit_status, 1) << r.err;  // grep -c found none
    // The first 1 is the value read back by cat, a different process from the shell that wrote it.
    // The gpioinfo line shows the same state through the character device, with "sysfs" as the
    // line's user, and the closing 0 is grep's count.
    EXPECT_EQ(r.out,
              "1\n\tline  17:     \"GPIO17\"      \"sysfs\"  output  active-high [used]\n0\n");
    // The refused write leaves no trace in the exit status, which comes from grep, or in the
    // standard output, so the message is the only sign of it. It quotes the value without the
    // newline that echo adds. The text is searched for, not compared whole, so other lines may
    // stand beside it.
    EXPECT_NE(r.err.find("a write of '529' to /sys/class/gpio/export failed with Device or "
                         "resource busy"),
              std::string::npos)
        << r.err;
}

}  // namespace
