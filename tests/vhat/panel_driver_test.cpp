// A panel driver on the lgpio calls, in-process on the virtual clock: what the glass shows and
// which frames are taken when it skips the chip's waits, sends in another SPI mode or too fast,
// or changes the glass by other means than a memory write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <lgpio.h>

#include "tests/support/files.h"
#include "tests/support/st7735_commands.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr int kSpeed = 8000000;
constexpr int kDc = 25;
constexpr int kReset = 27;
constexpr int kBacklight = 24;

// A driver as one would write it from the datasheet, with its waits as settings.
struct Driver {
    explicit Driver(int spi_flags = 0, int speed = kSpeed) {
        chip = lgGpiochipOpen(0);
        spi = lgSpiOpen(0, 0, speed, spi_flags);
        for (int line : {kDc, kReset, kBacklight}) {
            lgGpioClaimOutput(chip, 0, line, 1);
        }
    }
    void command(uint8_t code, const std::vector<uint8_t>& parameters = {}) {
        lgGpioWrite(chip, kDc, 0);
        lgSpiWrite(spi, reinterpret_cast<const char*>(&code), 1);
        if (!parameters.empty()) {
            lgGpioWrite(chip, kDc, 1);
            lgSpiWrite(spi, reinterpret_cast<const char*>(parameters.data()),
                       static_cast<int>(parameters.size()));
        }
    }
    // A reset pulse, then the set-up, each step followed by `wait_s`.
    void start(double wait_s) {
        lgGpioWrite(chip, kReset, 0);
        lguSleep(0.001);
        lgGpioWrite(chip, kReset, 1);
        lguSleep(wait_s);
        for (uint8_t code : {st7735::kSwreset, st7735::kSlpout}) {
            command(code);
            lguSleep(wait_s);
        }
        command(st7735::kColmod, {st7735::kColmod16});
        command(st7735::kMadctl, {0x68});
        command(st7735::kDispon);
    }
    // The whole glass in one colour (the driver's window: columns 1..128, rows 2..129), less
    // `short_by` bytes.
    void frame(uint16_t colour, int short_by = 0) {
        command(st7735::kCaset, {0, 1, 0, 128});
        command(st7735::kRaset, {0, 2, 0, 129});
        command(st7735::kRamwr);
        std::vector<uint8_t> row;
        for (int x = 0; x < 128; ++x) {
            row.push_back(static_cast<uint8_t>(colour >> 8));
            row.push_back(static_cast<uint8_t>(colour & 0xFF));
        }
        lgGpioWrite(chip, kDc, 1);
        for (int y = 0; y < 128; ++y) {
            const int count = static_cast<int>(row.size()) - (y == 127 ? short_by : 0);
            lgSpiWrite(spi, reinterpret_cast<const char*>(row.data()), count);
        }
    }
    int chip = -1;
    int spi = -1;
};

bool glass_is(std::array<int, 3> rgb) {
    const vhat::GlassRgb glass = vhat::controller().glass_rgb();
    for (std::size_t i = 0; i < glass.size(); i += 3) {
        if (glass[i] != rgb[0] || glass[i + 1] != rgb[1] || glass[i + 2] != rgb[2]) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const std::string& line : vhat::trace_lines()) {
        if (const std::size_t at = line.find(" lcd_warn "); at != std::string::npos) {
            out.push_back(line.substr(at + 10));
        }
    }
    return out;
}

// Red with the BGR bit set: red on the glass.
constexpr uint16_t kRed = 0xF800;
constexpr std::array<int, 3> kRedGlass{255, 0, 0};
constexpr std::array<int, 3> kWhiteGlass{255, 255, 255};

TEST(PanelDriver, DrawsOnlyWithTheChipsWaitsInTheModesItLatchesAndIsToldWhyNot) {
    struct Case {
        const char* name;
        double wait_s;
        int spi_flags;
        int speed;
        std::array<int, 3> glass;
        const char* warning;  // among the warnings, or none at all
    };
    for (const Case& c : {
             Case{"the datasheet's waits", 0.120, 0, kSpeed, kRedGlass, nullptr},
             Case{"mode 3", 0.120, 3, kSpeed, kRedGlass, nullptr},
             Case{"20 MHz", 0.120, 0, 20000000, kRedGlass,
                  "SPI at 20000000 Hz (the panel takes at most 15000000 Hz)"},
             Case{"no wait after the reset", 0, 0, kSpeed, kWhiteGlass,
                  "command 0x01 ignored 2 us after a reset (the chip takes commands 5 ms after "
                  "it)"},
             Case{"4 ms after each step", 0.004, 0, kSpeed, kWhiteGlass,
                  "command 0x01 ignored 4002 us after a reset"},
             Case{"mode 1", 0.120, 1, kSpeed, kWhiteGlass,
                  "SPI mode 1: the controller latches on the rising edge"},
             Case{"mode 2", 0.120, 2, kSpeed, kWhiteGlass, "SPI mode 2"},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test::restart_traced(), "");
        Driver d(c.spi_flags, c.speed);
        d.start(c.wait_s);
        d.frame(kRed);
        EXPECT_TRUE(glass_is(c.glass));
        if (c.warning == nullptr) {
            EXPECT_THAT(warnings(), IsEmpty());
        } else {
            EXPECT_THAT(warnings(), Contains(HasSubstr(c.warning)));
        }
    }
}

// After the first frame, every change of the glass is a frame of its own; a command that
// leaves the glass as it was is none.
TEST(PanelDriver, AfterTheFirstFrameEveryOtherChangeOfTheGlassIsAFrame) {
    using Step = std::function<void(Driver&)>;
    struct Case {
        const char* name;
        Step step;
        int frames;  // taken by the step
    };
    const auto command = [](uint8_t code, std::vector<uint8_t> parameters = {}) {
        return [code, parameters](Driver& d) { d.command(code, parameters); };
    };
    const Case cases[] = {
        {"inversion on", command(st7735::kInvon), 1},
        {"inversion off, already off", command(st7735::kInvoff), 0},
        {"display off", command(st7735::kDispoff), 1},
        {"sleep in", command(st7735::kSlpin), 1},
        {"idle mode", command(st7735::kIdmon), 0},     // red stays red in eight colours
        {"partial mode", command(st7735::kPtlon), 0},  // the partial area is the whole memory
        {"partial area of 10 rows",
         [](Driver& d) {
             d.command(st7735::kPtlar, {0, 10, 0, 19});
             d.command(st7735::kPtlon);
         },
         1},
        {"scroll",
         [](Driver& d) {
             d.frame(0x001F, 128 * 2);  // the last row blue, unfinished: no frame of its own
             d.command(st7735::kScrlar, {0, 0, 0, 162, 0, 0});
             d.command(st7735::kVscsad, {0, 1});
         },
         1},
        {"the BGR bit", command(st7735::kMadctl, {0x60}), 1},
        {"a MADCTL with the same BGR bit", command(st7735::kMadctl, {0x28}), 0},
        {"the backlight", [](Driver& d) { lgTxPwm(d.chip, kBacklight, 1000, 50, 0, 0); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(test::restart_traced(), "");
        Driver d;
        d.start(0.120);
        d.frame(kRed);
        ASSERT_EQ(vhat::frames(), 1);
        c.step(d);
        EXPECT_EQ(vhat::frames(), 1 + c.frames);
        EXPECT_THAT(warnings(), ::testing::Each(HasSubstr("partial mode")));
    }
}

// A frame's time on the wire (the live views' status) is that of the transfers since the frame
// before it, each 2 us plus its bits at the clock: the window's three commands and their two
// 4-byte parameters, then 128 rows of 256 bytes.
TEST(PanelDriver, AFramesTimeOnTheWireIsItsOwnTransfersAtTheirClock) {
    const struct {
        int speed;
        uint64_t frame_us;    // the whole glass, its window set first
        uint64_t command_us;  // one command byte
    } cases[] = {
        {kSpeed, 3 + 6 + 3 + 6 + 3 + 128 * (2 + 256), 3},
        {4000000, 4 + 10 + 4 + 10 + 4 + 128 * (2 + 512), 4},
        {3000000, 5 + 13 + 5 + 13 + 5 + 128 * (2 + 683), 5},  // 683 us: 682.67 rounded up
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.speed);
        ASSERT_EQ(test::restart_traced(), "");
        Driver d(0, c.speed);
        d.start(0.120);
        d.frame(kRed);
        ASSERT_EQ(vhat::frames(), 1);
        EXPECT_GT(vhat::last_frame_wire_us(), c.frame_us) << "the set-up goes with the first";
        d.frame(0x001F);
        ASSERT_EQ(vhat::frames(), 2);
        EXPECT_EQ(vhat::last_frame_wire_us(), c.frame_us);
        d.command(st7735::kInvon);  // a frame of one byte
        ASSERT_EQ(vhat::frames(), 3);
        EXPECT_EQ(vhat::last_frame_wire_us(), c.command_us);
        lgTxPwm(d.chip, kBacklight, 1000, 50, 0, 0);  // a frame of nothing sent
        ASSERT_EQ(vhat::frames(), 4);
        EXPECT_EQ(vhat::last_frame_wire_us(), 0u);
    }
}

TEST(PanelDriverDeathTest, ARunEndsWithAFrameOfTheGlassWhenAWriteWasLeftUnfinished) {
    struct Case {
        const char* name;
        int frames;       // complete frames first
        bool unfinished;  // then a write left unfinished
        std::size_t captured;
    };
    for (const Case& c : {Case{"a complete frame last", 1, false, 1},
                          Case{"an unfinished write after a frame", 1, true, 2},
                          Case{"an unfinished write before any frame", 0, true, 0}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = test::make_temp_dir("vhat-panel");
        EXPECT_EXIT(
            {
                vhat::restart(
                    {{"HAT_CLOCK", "virtual"}, {"HAT_STOP_AT", "2000"}, {"HAT_CAPTURE", dir}});
                Driver d;
                d.start(0.120);
                for (int i = 0; i < c.frames; ++i) {
                    d.frame(kRed);
                }
                if (c.unfinished) {
                    d.frame(0x001F, 2);
                }
                lguSleep(3600);
                std::exit(3);
            },
            testing::ExitedWithCode(0), "");
        EXPECT_EQ(test::read_table(dir + "/frames.tsv", 4).size(), c.captured);
    }
}

}  // namespace
