// The panel driver of hat_demo_lgpio on the virtual HAT: the exact calls, bytes, D/C and
// chip-select levels and waits on the trace, and what the glass then shows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/lgpio.h"
#include "lcd/lcd_1inch44.h"
#include "tests/support/case_name.h"
#include "tests/support/expected_trace.h"
#include "tests/support/files.h"
#include "tests/support/numbered_frame.h"
#include "tests/support/png_io.h"
#include "tests/support/printed.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

using test::ExpectedTrace;
using test::trace_since;

// A command byte and its data bytes, one transfer each, the way the driver frames them.
void expect_command(ExpectedTrace& t, uint8_t command, const std::vector<uint8_t>& data = {}) {
    t.gpio("gpio_write 25 0 0");
    t.spi_write({command}, 0);
    for (uint8_t byte : data) {
        t.gpio("gpio_write 25 1 0");
        t.spi_write({byte}, 1);
    }
}

// Takes the coordinates as they go over the wire and adds no offset, so callers pass values
// already shifted by 1 in x and 2 in y.
void expect_window(ExpectedTrace& t, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
    auto bytes = [](uint16_t a, uint16_t b) {
        // High byte first, as the controller reads its addresses: 302 is 0x012E and goes out as
        // 0x01, 0x2E.
        return std::vector<uint8_t>{static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a),
                                    static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)};
    };
    expect_command(t, 0x2A, bytes(x0, x1));
    expect_command(t, 0x2B, bytes(y0, y1));
    // The memory write is left open with no data; each test that sends pixels adds the D/C rise
    // and the pixel bytes after it.
    expect_command(t, 0x2C);
}

// Opens the chip on a freshly restarted, traced HAT but leaves Lcd_Init to the tests, since one of
// them checks its trace. A failed restart is fatal here, and the test body then does not run.
class Driver : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test::restart_traced(), "");
        test::printed(Lgpio_export);
    }

    // Brings the panel up and returns where the trace stands afterwards.
    std::size_t init_panel() {
        // The index returned lies just past the start-up lines, so trace_since() with it gives
        // only what the call under test adds.
        test::printed(Lcd_Init);
        return vhat::trace_lines().size();
    }
};

TEST_F(Driver, InitClaimsLinesLightsTheBacklightResetsAndWritesTheRegisterTable) {
    const std::size_t start = vhat::trace_lines().size();
    // Built before the driver runs, because the expected times count from the clock's present
    // value; taken after Lcd_Init it would start too late.
    ExpectedTrace t(vhat::now_us());
    EXPECT_EQ(test::printed(Lcd_Init), "Init gpio for lgpio\r\n");

    t.gpio("claim_output 27 0 0 0");
    t.gpio("claim_output 25 0 0 0");
    t.gpio("claim_output 24 0 0 0");  // push-pull, so that the PWM can drive the backlight
    t.free("tx_pwm 24 1000 90 9");
    t.free("spi_open 0 0 8000000 0 1");
    t.sleep_us(100000);
    t.gpio("gpio_write 27 0 0");
    t.sleep_us(100000);
    t.gpio("gpio_write 27 1 0");
    t.sleep_us(100000);
    expect_command(t, 0x01);
    t.sleep_us(20000);
    // 0x11 takes the panel out of sleep and 0x29, at the end of the table, turns the display on;
    // sleeping() and display_on() below depend on these two.
    expect_command(t, 0x11);
    t.sleep_us(50000);
    expect_command(t, 0xB1, {0x02, 0x35, 0x36});
    expect_command(t, 0xB2, {0x02, 0x35, 0x36});
    expect_command(t, 0xB3, {0x02, 0x35, 0x36, 0x02, 0x35, 0x36});
    expect_command(t, 0xB4, {0x03});
    expect_command(t, 0xBB, {0x1F});
    expect_command(t, 0xC0, {0xA2, 0x02, 0x84});
    expect_command(t, 0xC1, {0xC5});
    expect_command(t, 0xC2, {0x0D, 0x00});
    expect_command(t, 0xC3, {0x8D, 0x2A});
    expect_command(t, 0xC4, {0x8D, 0xEE});
    expect_command(t, 0xC5, {0x0A});
    expect_command(t, 0x36, {0x68});
    expect_command(t, 0xE0,
                   {0x12, 0x1C, 0x10, 0x18, 0x33, 0x2C, 0x25, 0x28, 0x28, 0x27, 0x2F, 0x3C, 0x00,
                    0x03, 0x03, 0x10});
    expect_command(t, 0xE1,
                   {0x12, 0x1C, 0x10, 0x18, 0x2D, 0x28, 0x23, 0x28, 0x28, 0x26, 0x2F, 0x3B, 0x00,
                    0x03, 0x03, 0x10});
    expect_command(t, 0xF0, {0x01});
    expect_command(t, 0xF6, {0x00});
    expect_command(t, 0x3A, {0x05});
    expect_command(t, 0x29);
    t.sleep_us(50000);

    EXPECT_TRUE(test::same_lines(trace_since(start), t.lines()));
    // The clocks must agree to the microsecond, so the waits and the transfers together have to
    // add up to the time the driver really used.
    EXPECT_EQ(vhat::now_us(), t.now());
    EXPECT_EQ(vhat::backlight_percent(), 90);
    const vhat::Controller& lcd = vhat::controller();
    EXPECT_FALSE(lcd.sleeping());
    EXPECT_TRUE(lcd.display_on());
    EXPECT_EQ(lcd.madctl(), 0x68);
    EXPECT_EQ(lcd.bits_per_pixel(), 16);
}

struct WindowCase {
    uint16_t x0, y0, x1, y1;
    // Each is the given value plus 1 (x) or 2 (y) in 16 bits: 0xFFFF + 1 and 0xFFFE + 2 both wrap
    // to 0, while 0xFFFD + 2 stays at 0xFFFF.
    uint16_t sent_x0, sent_y0, sent_x1, sent_y1;
    // Judged on the sent values: 200 to 0xFFFF rises as given but goes out as 201 to 0, which is
    // reversed.
    bool reversed;  // the controller warns of a window whose start is after its end
};

void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << "(" << c.x0 << ", " << c.y0 << ", " << c.x1 << ", " << c.y1 << ")";
}

// Driver is already a testing::Test, so the parameter comes from WithParamInterface; TestWithParam
// would bring in a second Test base.
class Window : public Driver, public testing::WithParamInterface<WindowCase> {};

TEST_P(Window, SendsTheOffsetCoordinatesUnchecked) {
    const WindowCase c = GetParam();
    const std::size_t start = init_panel();
    ExpectedTrace t(vhat::now_us());
    Set_Window(c.x0, c.y0, c.x1, c.y1);
    expect_window(t, c.sent_x0, c.sent_y0, c.sent_x1, c.sent_y1);
    // The controller's warnings stand among the driver's calls in the trace, so they are taken out
    // before the calls are compared.
    std::vector<std::string> sent, warnings;
    for (const std::string& line : trace_since(start)) {
        (line.find(" lcd_warn ") != std::string::npos ? warnings : sent).push_back(line);
    }
    EXPECT_TRUE(test::same_lines(sent, t.lines()));
    // In the reversed cases both the x and the y range run backwards, and two warnings are
    // expected.
    EXPECT_EQ(warnings.size(), c.reversed ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Windows, Window,
                         testing::Values(WindowCase{0, 0, 127, 127, 1, 2, 128, 129, false},
                                         // end below start, beyond the panel, and 0xFFFF wrapping
                                         WindowCase{100, 90, 10, 5, 101, 92, 11, 7, true},
                                         WindowCase{200, 300, 0xFFFF, 0xFFFE, 201, 302, 0, 0, true},
                                         WindowCase{130, 140, 200, 0xFFFD, 131, 142, 201, 0xFFFF,
                                                    false}),
                         test::Named([](const WindowCase& c) {
                             return "from " + std::to_string(c.x0) + " " + std::to_string(c.y0) +
                                    " to " + std::to_string(c.x1) + " " + std::to_string(c.y1);
                         }));

TEST_F(Driver, SetCursorSelectsOnePixel) {
    const std::size_t start = init_panel();
    ExpectedTrace t(vhat::now_us());
    Set_Cursor(0, 0);
    expect_window(t, 1, 2, 1, 2);
    EXPECT_TRUE(test::same_lines(trace_since(start), t.lines()));
}

TEST_F(Driver, DrawPointSendsTheCursorAndTheColourHighByteFirst) {
    const std::size_t start = init_panel();
    ExpectedTrace t(vhat::now_us());
    Draw_Point(0, 0, 0xF800);
    expect_window(t, 1, 2, 1, 2);
    // Pixel data raises D/C once for both bytes, unlike the data of a command in expect_command.
    t.gpio("gpio_write 25 1 0");
    t.spi_write({0xF8}, 1);
    t.spi_write({0x00}, 1);
    t.inside_last("frame 1");  // the one-pixel window is complete
    EXPECT_TRUE(test::same_lines(trace_since(start), t.lines()));
    // The 0x68 in register 0x36 swaps the axes and mirrors the columns: sent address (1, 2) lands
    // in row 1, column 131 - 2 = 129.
    EXPECT_EQ(vhat::controller().memory_at(1, 129), 0xF800);  // glass (0, 0)
}

TEST_F(Driver, ClearSendsTheWholeWindowRowByRow) {
    const std::size_t start = init_panel();
    ExpectedTrace t(vhat::now_us());
    Lcd_Clear(0x001F);
    expect_window(t, 1, 2, 128, 129);
    t.gpio("gpio_write 25 1 0");
    std::vector<uint8_t> row;
    for (int i = 0; i < 128; ++i) {
        row.push_back(0x00);
        row.push_back(0x1F);
    }
    for (int r = 0; r < 128; ++r) {
        t.spi_write(row, 1);
        // 128 rows of 256 bytes fill the window's 32768 bytes, so the frame is counted inside the
        // last transfer and not before.
        if (r == 127) {
            t.inside_last("frame 1");
        }
    }
    EXPECT_TRUE(test::same_lines(trace_since(start), t.lines()));
}

TEST_F(Driver, DisplaySendsTheFrameInMemoryOrderAndLeavesItUnchanged) {
    const std::size_t start = init_panel();
    // Exactly 32768 bytes on the heap: a read past them shows under the address sanitizer.
    std::vector<uint8_t> frame = test::numbered_frame();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(LCD_FRAME_BYTES));
    // The first pixel's two bytes differ, so a driver that swapped them would fail the comparison.
    ASSERT_EQ(frame[0], 0x00);
    ASSERT_EQ(frame[1], 0x1F);
    const std::vector<uint8_t> before = frame;
    ExpectedTrace t(vhat::now_us());
    Display(frame.data());
    expect_window(t, 1, 2, 128, 129);
    t.gpio("gpio_write 25 1 0");
    for (int r = 0; r < 128; ++r) {
        // Row r is bytes 256r to 256r + 255 of the buffer; the last one, r = 127, ends at byte
        // 32767.
        t.spi_write({frame.begin() + r * 256, frame.begin() + (r + 1) * 256}, 1);
        if (r == 127) {
            t.inside_last("frame 1");
        }
    }
    EXPECT_TRUE(test::same_lines(trace_since(start), t.lines()));
    EXPECT_EQ(frame, before);
}

// Stands outside the Driver fixture because the capture directory has to be among the settings of
// the restart.
TEST(Glass, TheCapturedPictureShowsTheFrameUprightInItsColours) {
    const std::string dir = test::make_temp_dir("glass");
    ASSERT_EQ(vhat::restart({{"HAT_CLOCK", "virtual"}, {"HAT_CAPTURE", dir}}), "");
    test::printed([] {
        Lgpio_export();
        Lcd_Init();
    });

    std::vector<uint8_t> frame(LCD_FRAME_BYTES, 0xFF);  // white
    auto put = [&](int x, int y, uint16_t c) {
        // Two bytes a pixel, 128 pixels a row: (64, 10) is at 2 * (10 * 128 + 64) = 2688.
        frame[2 * (y * 128 + x)] = static_cast<uint8_t>(c >> 8);
        frame[2 * (y * 128 + x) + 1] = static_cast<uint8_t>(c);
    };
    put(0, 0, 0xF800);      // red, top left
    put(127, 0, 0x07E0);    // green, top right
    put(0, 127, 0x001F);    // blue, bottom left
    put(127, 127, 0x0000);  // black, bottom right
    put(64, 10, 0xFFE0);    // yellow
    Display(frame.data());
    // A second full window, so it becomes frame-0002.png and leaves the first picture as Display
    // made it.
    Lcd_Clear(0x001F);
    vhat::flush();

    test::RgbImage shown;
    std::string error;
    ASSERT_TRUE(test::read_png(dir + "/frame-0001.png", shown, error)) << error;
    ASSERT_EQ(shown.width, 128);
    ASSERT_EQ(shown.height, 128);
    using test::Rgb;
    auto at = [&](int x, int y) { return test::pixel(shown, x, y); };
    // Four different corners tell a mirrored or turned picture from an upright one, and red
    // against blue shows exchanged channels.
    EXPECT_EQ(at(0, 0), test::kRed);
    EXPECT_EQ(at(127, 0), test::kGreen);
    EXPECT_EQ(at(0, 127), test::kBlue);
    EXPECT_EQ(at(127, 127), test::kBlack);
    EXPECT_EQ(at(64, 10), (Rgb{255, 255, 0}));
    int white = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            white += at(x, y) == test::kWhite;
        }
    }
    // All but the five pixels put above must still be white, which a shifted or smeared picture
    // would not give.
    EXPECT_EQ(white, 128 * 128 - 5);

    // The second picture replaces the first in shown, and at() reads it from here on because it
    // captures by reference.
    ASSERT_TRUE(test::read_png(dir + "/frame-0002.png", shown, error)) << error;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            ASSERT_EQ(at(x, y), test::kBlue) << x << "," << y;
        }
    }
}

}  // namespace
