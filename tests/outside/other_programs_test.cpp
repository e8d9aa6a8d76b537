// Programs nobody here wrote on the kernel-device stand-in preloaded alone (the kernel suite's
// hat_run_test.cpp and this suite's drivers run them under hat-run): Debian's libgpiod 1.6 tools
// (GPIO uAPI v1) and Python's gpiod and spidev modules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/outside/outside.h"
#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/png_io.h"

namespace {

using outside::kPython;

struct Tool {
    test::RunResult result;
    std::vector<std::string> log;  // the stand-in's log, each line without its time
};

Tool run_tool(const std::string& program, const std::vector<std::string>& args,
              std::map<std::string, std::string> env = {}) {
    const std::string dir = test::make_temp_dir("tool");
    env["LD_PRELOAD"] = outside::kStandin;
    env["HAT_KERNEL_LOG"] = dir + "/log";
    Tool t;
    t.result = test::run(program, env, dir, 30, args);
    std::istringstream log(test::read_file(dir + "/log"));
    for (std::string line; std::getline(log, line);) {
        if (!line.empty() && line[0] != '#') {
            t.log.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return t;
}

// The log lines of one event, without the event's name.
std::vector<std::string> events(const std::vector<std::string>& log, const std::string& event) {
    std::vector<std::string> out;
    for (const std::string& line : log) {
        if (line.compare(0, event.size() + 1, event + " ") == 0) {
            out.push_back(line.substr(event.size() + 1));
        }
    }
    return out;
}

// The colours of a picture.
std::set<test::Rgb> colours(const test::RgbImage& image) {
    std::set<test::Rgb> out;
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
        out.insert({image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]});
    }
    return out;
}

bool has_line(const std::string& text, const std::string& line) {
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

// gpiodetect and gpioinfo find the chips through /dev and sysfs, and list the header chip's lines
// with a Raspberry Pi's names, the SPI controller's claims among them.
TEST(GpiodTools, ListTheBoardsChipsWithTheirLineNames) {
    if (access("/usr/bin/gpioinfo", X_OK) != 0) {
        TEST_CANNOT_RUN("no libgpiod tools (Debian: gpiod)");
    }
    const Tool detect = run_tool("/usr/bin/gpiodetect", {});
    ASSERT_EQ(detect.result.exit_status, 0) << detect.result.err;
    EXPECT_EQ(
        detect.result.out,
        "gpiochip0 [pinctrl-bcm2711] (58 lines)\ngpiochip1 [raspberrypi-exp-gpio] (8 lines)\n");
    const Tool info = run_tool("/usr/bin/gpioinfo", {"gpiochip0"});
    ASSERT_EQ(info.result.exit_status, 0) << info.result.err;
    for (const char* line :
         {"\tline   8:  \"SPI_CE0_N\"   \"spi0 CS0\"  output   active-low [used]",
          "\tline  17:     \"GPIO17\"       unused   input  active-high ",
          "\tline  10:   \"SPI_MOSI\"       unused   input  active-high ",
          "\tline  28: \"RGMII_MDIO\"       unused   input  active-high ",
          "\tline  42: \"STATUS_LED_G_CLK\" \"ACT\" output active-high [used]"}) {
        EXPECT_TRUE(has_line(info.result.out, line)) << line << "\n" << info.result.out;
    }
    // A Pi 5 on a kernel that moved its header chip to 0: /dev/gpiochip4 links to it.
    const Tool pi5 =
        run_tool("/usr/bin/gpioinfo", {"gpiochip4"}, {{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "0"}});
    ASSERT_EQ(pi5.result.exit_status, 0) << pi5.result.err;
    EXPECT_TRUE(has_line(pi5.result.out, "gpiochip0 - 54 lines:")) << pi5.result.out;
    EXPECT_TRUE(
        has_line(pi5.result.out, "\tline   2:      \"GPIO2\"       unused   input  active-high "))
        << pi5.result.out;
}

// A key's line requested without a bias keeps its pad's reset pull-down and reads 0, as if held;
// the board says why.
TEST(GpiodTools, AKeyWithoutItsPullUpReadsAsHeldAndTheBoardSaysWhy) {
    if (access("/usr/bin/gpioget", X_OK) != 0) {
        TEST_CANNOT_RUN("no libgpiod tools (Debian: gpiod)");
    }
    const Tool floating = run_tool("/usr/bin/gpioget", {"gpiochip0", "18"});
    ASSERT_EQ(floating.result.exit_status, 0) << floating.result.err;
    EXPECT_EQ(floating.result.out, "0\n");
    EXPECT_NE(
        floating.result.err.find("kernel-standin: 1 warning: GPIO18 is K2's line, claimed "
                                 "without its pull-up (the pad's pull-down reads it as held)"),
        std::string::npos)
        << floating.result.err;
}

struct PythonCase {
    const char* name;
    const char* code;  // prints what the case checks
    std::map<std::string, std::string> env;
    const char* out;
};

void PrintTo(const PythonCase& c, std::ostream* os) {
    *os << c.name;
}

class Python : public testing::TestWithParam<PythonCase> {};

// On the stand-in preloaded alone and under hat-run (whose board process answers the calls).
TEST_P(Python, ModulesSeeTheDevicesAsTheKernelsAnswerThem) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    const PythonCase& c = GetParam();
    const Tool t = run_tool(kPython, {"-c", c.code}, c.env);
    EXPECT_EQ(t.result.exit_status, 0) << t.result.err;
    EXPECT_EQ(t.result.out, c.out) << t.result.err;
    const test::RunResult r = test::run(outside::kHatRun, c.env, test::make_temp_dir("python"), 30,
                                        {"--", kPython, "-c", c.code});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << "under hat-run\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    , Python,
    testing::Values(
        // uAPI v1 line handles: outputs set and read back, a config change to an input with its
        // pull-up, a busy line.
        PythonCase{"GpiodLineHandles",
                   "import gpiod\n"
                   "c = gpiod.Chip('gpiochip0')\n"
                   "out = c.get_lines([25, 27])\n"
                   "out.request(consumer='t', type=gpiod.LINE_REQ_DIR_OUT, default_vals=[1, 0])\n"
                   "print(out.get_values())\n"
                   "out.set_values([0, 1])\n"
                   "print(out.get_values(), c.get_line(25).consumer())\n"
                   "k = c.get_line(17)\n"
                   "k.request(consumer='k', type=gpiod.LINE_REQ_DIR_IN)\n"
                   "print(k.get_value())\n"
                   "k.set_flags(gpiod.LINE_REQ_FLAG_BIAS_PULL_UP)\n"
                   "print(k.get_value(), k.bias() == gpiod.Line.BIAS_PULL_UP)\n"
                   "try:\n"
                   "    c.get_line(8).request(consumer='x', type=gpiod.LINE_REQ_DIR_OUT)\n"
                   "except OSError as e:\n"
                   "    print(e.errno)\n",
                   {{"HAT_KERNEL_FAULTS", ""}},
                   "[1, 0]\n[0, 1] t\n0\n1 True\n16\n"},
        // uAPI v1 line events: K2's press and release, 100 ms apart, on the monotonic clock as
        // the kernel stamps them. The press comes three seconds after the start, by when Python
        // started on a busy machine (under hat-run, after the board) has made its request.
        PythonCase{"GpiodLineEvents",
                   "import gpiod, time\n"
                   "t0 = time.monotonic_ns()\n"
                   "l = gpiod.Chip('gpiochip0').get_line(18)\n"
                   "l.request(consumer='py', type=gpiod.LINE_REQ_EV_BOTH_EDGES,\n"
                   "          flags=gpiod.LINE_REQ_FLAG_BIAS_PULL_UP)\n"
                   "print(l.get_value())\n"
                   "ts = []\n"
                   "for i in range(2):\n"
                   "    if l.event_wait(sec=10):\n"
                   "        e = l.event_read()\n"
                   "        ts.append(e.sec * 10**9 + e.nsec)\n"
                   "        print(e.type == gpiod.LineEvent.FALLING_EDGE)\n"
                   "print(ts[1] - ts[0], t0 - 10**9 < ts[0] <= time.monotonic_ns())\n",
                   {{"HAT_KEYS", "3000:K2~100"}},
                   "1\nTrue\nFalse\n100000000 True\n"},
        // The line-info watch (v2 through the ioctl, as libgpiod 2's gpiowatch does): a line
        // requested, reconfigured and released; a second watch of it is busy, a v1 watch on the
        // same descriptor not permitted, an unwatched line's unwatch busy.
        PythonCase{"LineInfoWatch",
                   "import fcntl, os, struct, gpiod\n"
                   "f = os.open('/dev/gpiochip0', os.O_RDWR)\n"
                   "info = bytearray(256)\n"
                   "struct.pack_into('I', info, 64, 17)\n"
                   "fcntl.ioctl(f, 0xC100B406, info)\n"
                   "for request, arg in ((0xC100B406, info), (0xC048B40B, bytearray(72)),\n"
                   "                     (0xC004B40C, struct.pack('I', 18))):\n"
                   "    try:\n"
                   "        fcntl.ioctl(f, request, arg)\n"
                   "    except OSError as e:\n"
                   "        print(e.errno)\n"
                   "l = gpiod.Chip('gpiochip0').get_line(17)\n"
                   "l.request(consumer='w', type=gpiod.LINE_REQ_DIR_IN)\n"
                   "l.set_flags(gpiod.LINE_REQ_FLAG_BIAS_PULL_UP)\n"
                   "l.release()\n"
                   "for i in range(3):\n"
                   "    e = os.read(f, 288)\n"
                   "    flags = struct.unpack_from('Q', e, 72)[0]\n"
                   "    print(len(e), struct.unpack_from('I', e, 264)[0],\n"
                   "          e[32:64].rstrip(b'\\0').decode(), flags & 0x101)\n",
                   {},
                   "16\n1\n16\n288 1 w 1\n288 3 w 257\n288 2  0\n"},
        // Requests spidev does not know, or knows without an argument: ENOTTY for another
        // type, number or direction, EINVAL for a message of part of a transfer, nothing done
        // for a message of none, EFAULT for a setting read to a null pointer.
        PythonCase{
            "SpidevOddRequests",
            "import errno, fcntl, os\n"
            "f = os.open('/dev/spidev0.0', os.O_RDWR)\n"
            "for request in (0x6b99, 0x80206b00, 0x40046b00, 0x40006b00, 0x5401, 0x80016b01):\n"
            "    try:\n"
            "        print(fcntl.ioctl(f, request, 0))\n"
            "    except OSError as e:\n"
            "        print(errno.errorcode[e.errno])\n",
            {},
            "ENOTTY\nENOTTY\nEINVAL\n0\nENOTTY\nEFAULT\n"},
        // Modes through SPI_IOC_WR_MODE32: the widths the controller lacks (dual, quad, octal)
        // dropped, two widths for one direction or a width with three wires refused, and so is
        // a bit it lacks (loopback, LSB first, ready).
        PythonCase{"SpidevWideModes",
                   "import errno, fcntl, os, struct\n"
                   "f = os.open('/dev/spidev0.0', os.O_RDWR)\n"
                   "for mode in (0x100, 0x4501, 0x2000, 0x300, 0xc00, 0x110, 0x20, 0x8, 0x80):\n"
                   "    try:\n"
                   "        fcntl.ioctl(f, 0x40046b05, struct.pack('I', mode))\n"
                   "        b = fcntl.ioctl(f, 0x80046b05, bytes(4))\n"
                   "        print(hex(mode), hex(struct.unpack('I', b)[0]))\n"
                   "    except OSError as e:\n"
                   "        print(hex(mode), errno.errorcode[e.errno])\n",
                   {},
                   "0x100 0x0\n0x4501 0x1\n0x2000 0x0\n0x300 EINVAL\n0xc00 EINVAL\n"
                   "0x110 EINVAL\n0x20 EINVAL\n0x8 EINVAL\n0x80 EINVAL\n"},
        // An opened device is the character device its path names (fstat), as a program that
        // checks what it opened finds it (Node's fs.fstatSync, Python's os.fstat).
        PythonCase{
            "OpenedDevicesAreCharacterDevices",
            "import os, stat\n"
            "for path in ('/dev/gpiochip0', '/dev/spidev0.0'):\n"
            "    st = os.fstat(os.open(path, os.O_RDWR))\n"
            "    print(stat.S_ISCHR(st.st_mode), os.major(st.st_rdev), os.minor(st.st_rdev))\n",
            {},
            "True 254 0\nTrue 153 0\n"},
        // A sysfs GPIO attribute read and written at an offset (pread, pwrite), as Node's onoff
        // reads and writes a line's value.
        PythonCase{"SysfsValueAtAnOffset",
                   "import os\n"
                   "open('/sys/class/gpio/export', 'w').write('536')\n"
                   "open('/sys/class/gpio/gpio536/direction', 'w').write('out')\n"
                   "fd = os.open('/sys/class/gpio/gpio536/value', os.O_RDWR)\n"
                   "print(os.pwrite(fd, b'1', 0), os.pread(fd, 2, 0))\n"
                   "os.close(fd)\n"
                   "open('/sys/class/gpio/unexport', 'w').write('536')\n",
                   {},
                   "1 b'1\\n'\n"},
        // An edge of an exported input wakes a poll for the value's POLLPRI (and select's
        // exceptfds) until the value is read, as Linux's sysfs does; a value opened is signalled
        // until its first read. Only the edges asked for: LEFT (BCM 5, GPIO 517) pressed is
        // falling, let go rising. An output's direction is refused while an edge is set.
        PythonCase{
            "SysfsEdgesWakeAPollOnTheValue",
            "import errno, os, select\n"
            "open('/sys/class/gpio/export', 'w').write('517')\n"
            "open('/sys/class/gpio/gpio517/edge', 'w').write('falling')\n"
            "fd = os.open('/sys/class/gpio/gpio517/value', os.O_RDONLY)\n"
            "p = select.poll()\n"
            "p.register(fd, select.POLLPRI | select.POLLERR)\n"
            "opened = p.poll(0)\n"
            "print(opened == [(fd, select.POLLPRI)], os.pread(fd, 2, 0), p.poll(0))\n"
            "pressed = p.poll(5000)\n"
            "print(pressed == [(fd, select.POLLPRI)], os.pread(fd, 2, 0))\n"
            "print(p.poll(1000))\n"
            "x = select.select([], [], [fd], 5)[2]\n"
            "print(x == [fd], os.read(fd, 2), p.poll(0), os.read(fd, 2), p.poll(0))\n"
            "try:\n"
            "    os.write(os.open('/sys/class/gpio/gpio517/direction', os.O_WRONLY), b'out')\n"
            "except OSError as e:\n"
            "    print(errno.errorcode[e.errno])\n"
            "os.close(fd)\n"
            "open('/sys/class/gpio/unexport', 'w').write('517')\n",
            {{"HAT_KEYS", "3000:LEFT~300 4800:LEFT~300"}},
            "True b'1\\n' []\nTrue b'0\\n'\n[]\nTrue b'0\\n' [] b'' []\nEIO\n"},
        // A device closed past the C library (the close system call itself, as Node's libuv
        // closes): the next file opened under its number is that file, and the device is
        // released (its lock with it).
        PythonCase{"ADeviceClosedByTheSystemCallIsReleased",
                   "import ctypes, fcntl, os, platform\n"
                   "close = {'x86_64': 3, 'aarch64': 57}.get(platform.machine(), 6)\n"
                   "fd = os.open('/dev/spidev0.0', os.O_RDWR)\n"
                   "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                   "ctypes.CDLL(None).syscall(close, fd)\n"
                   "other = os.open('/dev/zero', os.O_RDONLY)\n"
                   "again = os.open('/dev/spidev0.0', os.O_RDWR)\n"
                   "fcntl.flock(again, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                   "print(other == fd, os.read(other, 2))\n",
                   {},
                   "True b'\\x00\\x00'\n"},
        // spidev: write() and read(), SPI_IOC_MESSAGE through xfer2, its settings; a mode the Pi's
        // controller lacks.
        PythonCase{"SpidevTransfers",
                   "import spidev\n"
                   "s = spidev.SpiDev()\n"
                   "s.open(0, 0)\n"
                   "print(s.mode, s.bits_per_word, s.max_speed_hz)\n"
                   "s.max_speed_hz = 8000000\n"
                   "s.writebytes([0x00])\n"
                   "print(len(s.xfer2([0x2a, 0, 0, 0, 0x7f])), len(s.readbytes(3)))\n"
                   "try:\n"
                   "    s.lsbfirst = True\n"
                   "except OSError as e:\n"
                   "    print(e.errno)\n"
                   "print(s.max_speed_hz)\n",
                   {},
                   "0 8 125000000\n5 3\n22\n8000000\n"}),
    test::Named([](const PythonCase& c) { return std::string(c.name); }));

// SPI_IOC_MESSAGE with several transfers, each at its own speed, chip select released between
// two of them: the bytes arrive in order, the board names the clock the panel cannot take (mode
// 3 it takes), and the controller the commands it lost.
TEST(Spidev, SeveralTransfersInOneMessage) {
    OUTSIDE_NEEDS_PYTHON("spidev");
    const char* code =
        "import fcntl, struct, ctypes\n"
        "f = open('/dev/spidev0.0', 'r+b', buffering=0)\n"
        "fcntl.ioctl(f, 0x40016b01, struct.pack('B', 3))\n"  // SPI_IOC_WR_MODE
        "bufs = [ctypes.create_string_buffer(bytes(b)) for b in ([1], [0x11], [0x29])]\n"
        "xfers = b''.join(struct.pack('=QQIIHBBBBBB', ctypes.addressof(b), 0, 1, hz, 0, 0, cs,\n"
        "                             0, 0, 0, 0)\n"
        "                 for b, hz, cs in zip(bufs, (8000000, 20000000, 0), (1, 0, 0)))\n"
        "size = len(xfers)\n"
        "print(fcntl.ioctl(f, 0x40006b00 | (size << 16), xfers) == xfers)\n";
    const Tool t = run_tool(kPython, {"-c", code});
    ASSERT_EQ(t.result.exit_status, 0) << t.result.err;
    EXPECT_EQ(t.result.out, "True\n");
    const std::vector<std::string> transfers = events(t.log, "spi_transfer");
    EXPECT_EQ(transfers,
              (std::vector<std::string>{"0.0 1 8000000 8 0 0 1 01", "0.0 1 20000000 8 0 0 1 11",
                                        "0.0 1 125000000 8 0 0 1 29"}));
    // Speeds count as one kind (the device's 125 MHz default among them), named by the first.
    EXPECT_NE(t.result.err.find("kernel-standin: 3 warnings: SPI bytes with D/C (GPIO25) not "
                                "driven (the panel takes each as a command) (x3), SPI at "
                                "20000000 Hz (the panel takes at most 15000000 Hz) (x2), command "
                                "0x11 ignored 0 us after a software reset (the chip takes "
                                "commands 5 ms after it) (x2)\n"),
              std::string::npos)
        << t.result.err;
}

// A panel driver in Python on spidev and gpiod, written from the datasheet: with the chip's
// waits after the reset, the software reset and the sleep out, in mode 0 or 3, it draws, and its
// inversion afterwards is a frame of its own; in mode 1 or 2, or without the waits, the glass
// stays blank and the controller says why.
TEST(Spidev, APanelDriverDrawsOnlyInModesTheChipLatchesAndWithItsWaits) {
    OUTSIDE_NEEDS_PYTHON("gpiod, spidev");
    struct Case {
        int mode;
        double wait_s;
        bool red;             // a red frame, then its inversion; else no frame but white ones
        const char* warning;  // in the summary
    };
    for (const Case& c : {Case{0, 0.12, true, nullptr}, Case{3, 0.12, true, nullptr},
                          Case{1, 0.12, false,
                               "SPI mode 1: the controller latches on the rising edge, so it "
                               "takes every bit a clock late (modes 0 and 3 work)"},
                          Case{2, 0.12, false, "SPI mode 2"},
                          Case{0, 0, false,
                               "after a reset (the chip takes commands 5 ms after "
                               "it)"}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", waits " << c.wait_s);
        const std::string shots = test::make_temp_dir("spidev-panel") + "/shots";
        const std::string code =
            "import gpiod, spidev, time\n"
            "lines = gpiod.Chip('gpiochip0').get_lines([27, 25, 24])\n"
            "lines.request(consumer='mine', type=gpiod.LINE_REQ_DIR_OUT, default_vals=[1, 0, 1])\n"
            "s = spidev.SpiDev()\n"
            "s.open(0, 0)\n"
            "s.mode = " +
            std::to_string(c.mode) +
            "\n"
            "s.max_speed_hz = 8000000\n"
            "def command(code, *data):\n"
            "    lines.set_values([1, 0, 1])\n"
            "    s.writebytes([code])\n"
            "    if data:\n"
            "        lines.set_values([1, 1, 1])\n"
            "        s.writebytes(list(data))\n"
            "lines.set_values([0, 0, 1])\n"
            "time.sleep(0.01)\n"
            "lines.set_values([1, 0, 1])\n"
            "wait = " +
            std::to_string(c.wait_s) +
            "\n"
            "time.sleep(wait)\n"
            "command(0x01)\n"
            "time.sleep(wait)\n"
            "command(0x11)\n"
            "time.sleep(wait)\n"
            "command(0x3a, 0x05)\n"
            "command(0x36, 0x68)\n"
            "command(0x29)\n"
            "command(0x2a, 0, 1, 0, 128)\n"
            "command(0x2b, 0, 2, 0, 129)\n"
            "command(0x2c)\n"
            "lines.set_values([1, 1, 1])\n"
            "s.writebytes2(bytes([0xf8, 0x00]) * 128 * 128)\n"
            "command(0x21)\n";
        const Tool t = run_tool(kPython, {"-c", code}, {{"HAT_CAPTURE", shots}});
        ASSERT_EQ(t.result.exit_status, 0) << t.result.err;
        const std::vector<test::Frame> frames = test::read_frames(shots);
        if (c.red) {
            ASSERT_EQ(frames.size(), 2u);
            EXPECT_EQ(colours(frames[0].image), std::set<test::Rgb>{test::kRed});
            EXPECT_EQ(colours(frames[1].image), (std::set<test::Rgb>{{0, 255, 255}}));
        }
        for (const test::Frame& f : frames) {
            if (!c.red) {
                EXPECT_EQ(colours(f.image), std::set<test::Rgb>{test::kWhite});
            }
        }
        if (c.warning == nullptr) {
            EXPECT_EQ(t.result.err.find("warning"), std::string::npos) << t.result.err;
        } else {
            EXPECT_NE(t.result.err.find(c.warning), std::string::npos) << t.result.err;
        }
    }
}

}  // namespace
