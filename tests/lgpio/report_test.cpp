// hat_demo_lgpio's board layer says on standard error why the board cannot be reached: what
// failed, the library's text and the usual remedy, one line for each failure, while standard
// output stays as it is. And it claims no header line on a chip that is not the header's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/key.h"
#include "board/board_report.h"
#include "board/lgpio.h"
#include "lcd/lcd_1inch44.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

using testing::HasSubstr;

struct Output {
    std::string out;
    std::string err;
};

// The start-up as the entry makes it (chip, keys, panel), then a few passes of key reads and one
// frame: what it prints on each stream.
Output Start_up(std::map<std::string, std::string> settings) {
    EXPECT_EQ(test::restart_traced(std::move(settings)), "");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Lgpio_export();
    Key_Init();
    Lcd_Init();
    for (int pass = 0; pass < 3; ++pass) {
        for (int line : {17, 18, 22}) {
            Lgpio_read_pin(line);
        }
    }
    Lcd_Clear(0xF800);
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

struct ReportCase {
    const char* name;
    std::map<std::string, std::string> settings;
    std::vector<std::string>
        lines;  // each stderr line starts with the program's name and holds this
};

class Reports : public testing::TestWithParam<ReportCase> {};

TEST_P(Reports, OneLineOnStandardErrorForEachFailure) {
    const ReportCase& c = GetParam();
    const Output o = Start_up(c.settings);
    const std::vector<std::string> lines = Lines(o.err);
    ASSERT_EQ(lines.size(), c.lines.size()) << o.err;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("hat_demo_lgpio: ", 0), 0u) << lines[i];
        EXPECT_THAT(lines[i], HasSubstr(c.lines[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Reports,
    testing::Values(
        ReportCase{"Nothing", {}, {}},
        // No chip opens: the chip's line and the search's; the claims, reads and the PWM that
        // then fail add nothing.
        ReportCase{"NoChip",
                   {{"HAT_FAULTS", "gpiochip"}},
                   {"cannot open gpiochip0: can not open gpiochip (-78); /dev/gpiochip0",
                    "no GPIO chip labelled pinctrl-rp1, pinctrl-bcm2711 or pinctrl-bcm2835 "
                    "opens: the keys, the panel's lines and its backlight cannot be reached"}},
        ReportCase{
            "NoSpiDevice",
            {{"HAT_FAULTS", "spi_open"}},
            {"cannot open SPI device 0.0, nothing reaches the panel: can not open SPI device "
             "(-28); /dev/spidev0.0"}},
        // The busy line says who holds it, once: the program makes no further call on it, and
        // with D/C or reset held sends nothing to the panel.
        ReportCase{"DataCommandLineBusy",
                   {{"HAT_FAULTS", "claim:25"}},
                   {"cannot claim GPIO 25 as an output: GPIO busy (-79); held by \"HAT_FAULTS\" (a "
                    "driver or overlay from the boot config, or another program); nothing is sent "
                    "to the panel"}},
        ReportCase{"BacklightBusy",
                   {{"HAT_FAULTS", "claim:24"}},
                   {"cannot claim GPIO 24 as an output: GPIO busy (-79); held by \"HAT_FAULTS\" (a "
                    "driver or overlay from the boot config, or another program); the backlight "
                    "stays off"}},
        ReportCase{"KeyLineBusy",
                   {{"HAT_FAULTS", "claim:18"}},
                   {"cannot claim GPIO 18 as an input with its pull-up: GPIO busy (-79); held by "
                    "\"HAT_FAULTS\" (a driver or overlay from the boot config, or another "
                    "program); the key counts as released"}},
        ReportCase{"ReadFails",
                   {{"HAT_FAULTS", "read:17"}},
                   {"cannot read GPIO 17: bad GPIO read (-76); later failures of this line are "
                    "not reported"}},
        ReportCase{"TransfersFail",
                   {{"HAT_FAULTS", "spi_write"}},
                   {"cannot send 1 bytes to the panel: spi xfer/read/write failed (-48); later "
                    "failures are not reported"}}),
    test::Named([](const ReportCase& c) { return std::string(c.name); }));

// Standard output is the same whatever fails.
TEST(ReportsLeaveStandardOutput, AsItIs) {
    const std::string normal = Start_up({}).out;
    for (const char* faults : {"spi_open", "claim:25", "claim:24", "read:17", "spi_write"}) {
        EXPECT_EQ(Start_up({{"HAT_FAULTS", faults}}).out, normal) << faults;
    }
}

// A Compute Module 5 is not told from older boards by the board detection, and on kernels before
// 6.6.45 its chip 0 is the SoC's own GPIO: the label shows it, and the header chip is found by
// its label. Every line is claimed there, none on chip 0.
TEST(HeaderChip, AFirstChoiceWithAnotherLabelIsClosedAndTheHeaderChipFoundByLabel) {
    ASSERT_EQ(test::restart_traced({{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "4"}}), "");
    // The board detection's `cat` prints a Compute Module 5's /proc/cpuinfo.
    const std::string dir = test::make_temp_dir("cm5");
    test::write_file(dir + "/cat",
                     "#!/bin/sh\necho 'Model\t\t: Raspberry Pi Compute Module 5 Rev 1.0'\n");
    chmod((dir + "/cat").c_str(), 0755);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (dir + ":" + path).c_str(), 1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = Lgpio_export();
    setenv("PATH", path.c_str(), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "gpiochip0 open failed\nopen gpiochip4 (pinctrl-rp1)\n");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err,
              "hat_demo_lgpio: gpiochip0 is \"gpio-brcmstb@107d508500\", not the 40-pin header's "
              "chip (pinctrl-rp1, pinctrl-bcm2711 or pinctrl-bcm2835): looking for that one by "
              "its label\n");
    const std::vector<std::string> events = test::trace_events();
    // chip 0 opened and closed before anything else; the handle number comes again.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "gpiochip_open 0 0");
    EXPECT_EQ(events[1], "chip_info 0 0 gpio-brcmstb@107d508500");
    EXPECT_EQ(events[2], "gpiochip_close 0 0");
    EXPECT_THAT(events, testing::Contains("gpiochip_open 4 0"));
    // Claimed through the header chip's handle, the key line gets its pull-up on the board.
    testing::internal::CaptureStdout();
    Key_Init();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vhat::line_level(17), 1);
    EXPECT_EQ(test::trace_events("claim_input").size(), 11u);
    for (const std::string& claim : test::trace_events("claim_input")) {
        EXPECT_EQ(claim.back(), '0') << claim;  // each claim worked
    }
}

}  // namespace

// A line whose claim failed costs that one failed claim: lgpio would claim it again on every
// read and write (a key line without its pull-up, then). Its reads count as released; with the
// panel's D/C or reset line held nothing goes to the panel, the SPI device is not even opened.
TEST(LinesThatCannotBeHad, CostOneFailedClaimAndNoFurtherCall) {
    struct Case {
        const char* faults;
        int line;
        std::vector<const char*> absent;  // trace events that must not appear for it
    };
    const Case cases[] = {
        {"claim:18", 18, {"gpio_read 18 ", "claim_output 18 "}},
        {"claim:25", 25, {"gpio_write 25 ", "spi_open ", "spi_write "}},
        {"claim:27", 27, {"gpio_write 27 ", "spi_open ", "spi_write "}},
        {"claim:24", 24, {"tx_pwm ", "gpio_write 24 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        Start_up({{"HAT_FAULTS", c.faults}});
        int claims = 0;
        for (const std::string& line : vhat::trace_lines()) {
            const std::string line_field = " " + std::to_string(c.line) + " ";
            if ((line.find(" claim_input" + line_field) != std::string::npos ||
                 line.find(" claim_output" + line_field) != std::string::npos)) {
                ++claims;
            }
            for (const char* event : c.absent) {
                EXPECT_EQ(line.find(std::string(" ") + event), std::string::npos) << line;
            }
        }
        EXPECT_EQ(claims, 1);
    }
    // The key whose line is held reads as released: the read gives 1 without a call.
    Start_up({{"HAT_FAULTS", "claim:18"}, {"HAT_KEYS", "0:K2+"}});
    EXPECT_EQ(Lgpio_read_pin(18), 1);
}

// The remedy for a device the user may not open names the group that opens it: gpio for the GPIO
// chips, spi for the SPI device; a missing one says what makes it appear.
TEST(DeviceAdvice, NamesTheGroupThatOpensTheDevice) {
    struct Case {
        std::string advice;
        const char* says;
    };
    const Case cases[] = {
        {Gpiochip_advice("/dev/gpiochip0", EACCES),
         "/dev/gpiochip0: permission denied: the user needs the gpio group; log in again after "
         "`sudo usermod -aG gpio,spi $USER`"},
        {Gpiochip_advice("/dev/gpiochip4", EPERM),
         "/dev/gpiochip4: permission denied: the user needs the gpio group"},
        {Spi_device_advice("/dev/spidev0.0", EACCES),
         "/dev/spidev0.0: permission denied: the user needs the spi group; log in again after "
         "`sudo usermod -aG gpio,spi $USER`"},
        {Spi_device_advice("/dev/spidev0.0", ENOENT),
         "/dev/spidev0.0 does not exist: SPI is off; enable it with `sudo raspi-config nonint "
         "do_spi 0`"},
        {Gpiochip_advice("/dev/gpiochip0", ENOENT), "/dev/gpiochip0 does not exist"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(c.advice, HasSubstr(c.says));
    }
}

// Who holds a line, and what to do: "lg" is every lgpio program's own name.
TEST(HolderAdvice, NamesAnotherLgpioProgramOrTheBootConfig) {
    EXPECT_EQ(Holder_advice("lg"),
              "; held by \"lg\": another lgpio program is driving the board, for example a "
              "second hat_demo_lgpio: stop it");
    EXPECT_EQ(Holder_advice("overlay"),
              "; held by \"overlay\" (a driver or overlay from the boot config, or another "
              "program)");
}
