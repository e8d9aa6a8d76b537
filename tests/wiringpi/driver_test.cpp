// The panel driver of hat_demo_wiringpi on the virtual HAT: the driver drives chip select itself,
// and every transfer overwrites what it sent with what came back.
#include <gtest/gtest.h>

#include <vector>

#include "board/board_io.h"
#include "lcd/lcd_1inch44.h"
#include "tests/support/expected_trace.h"
#include "tests/support/numbered_frame.h"
#include "tests/support/printed.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

// The trace since `from`, without times, and only the lines that show the panel's chip select,
// data/command line and bytes.
std::vector<std::string> bus_events(std::size_t from) {
    std::vector<std::string> out;
    const std::vector<std::string> all = test::trace_events();
    for (std::size_t i = from; i < all.size(); ++i) {
        const std::string& event = all[i];
        if (event.rfind("digital_write 8 ", 0) == 0 || event.rfind("digital_write 25 ", 0) == 0 ||
            event.rfind("spi_rw ", 0) == 0) {
            out.push_back(event);
        }
    }
    return out;
}

std::string rw(const std::vector<uint8_t>& bytes, int dc) {
    return test::transfer_event("spi_rw", bytes, dc);
}

class WiringpiDriver : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(test::restart_traced(), "");
        EXPECT_EQ(test::printed(Lcd_Init), "Init gpio for wiringpi\r\n");
        mark_ = vhat::trace_lines().size();
    }
    std::size_t mark_ = 0;
};

TEST_F(WiringpiDriver, ACommandKeepsChipSelectLowIntoItsFirstDataByte) {
    Set_Window(0, 0, 127, 127);
    const std::vector<std::string> events = bus_events(mark_);
    const std::vector<std::string> expected = {
        // 2A: chip select falls before the command and rises only after the first data byte.
        "digital_write 8 0", "digital_write 25 0", rw({0x2A}, 0), "digital_write 8 0",
        "digital_write 25 1", rw({0x00}, 1), "digital_write 8 1",
        // Each further data byte has a low period of its own.
        "digital_write 8 0", "digital_write 25 1", rw({0x01}, 1), "digital_write 8 1",
        "digital_write 8 0", "digital_write 25 1", rw({0x00}, 1), "digital_write 8 1",
        "digital_write 8 0", "digital_write 25 1", rw({0x80}, 1), "digital_write 8 1"};
    ASSERT_GE(events.size(), expected.size());
    EXPECT_TRUE(test::same_lines({events.begin(), events.begin() + expected.size()}, expected));
    // 2C has no data: chip select stays low after it.
    EXPECT_EQ(events.back(), rw({0x2C}, 0));
}

TEST_F(WiringpiDriver, AfterDisplayChipSelectStaysLowUntilTheNextDataByteEnds) {
    std::vector<uint8_t> frame = test::numbered_frame();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(LCD_FRAME_BYTES));
    const std::vector<uint8_t> before = frame;
    Display(frame.data());
    EXPECT_EQ(frame, before);  // the transfers overwrote the driver's copy, not the frame
    EXPECT_EQ(vhat::line_level(8), 0);
    EXPECT_EQ(vhat::frames(), 1);

    std::vector<std::string> events = bus_events(mark_);
    // After the window: data/command high once, then 128 rows with chip select untouched.
    const auto rows = std::find(events.begin(), events.end(), rw({0x2C}, 0)) + 1;
    ASSERT_EQ(events.end() - rows, 1 + 128);
    EXPECT_EQ(*rows, "digital_write 25 1");
    for (int r = 0; r < 128; ++r) {
        EXPECT_EQ(rows[1 + r], rw({before.begin() + r * 256, before.begin() + (r + 1) * 256}, 1));
    }

    // The next window: its first data byte ends the low period the frame left.
    const std::size_t after = vhat::trace_lines().size();
    Set_Window(0, 0, 127, 127);
    events = bus_events(after);
    EXPECT_TRUE(test::same_lines(
        {events.begin(), events.begin() + 7},
        {"digital_write 8 0", "digital_write 25 0", rw({0x2A}, 0), "digital_write 8 0",
         "digital_write 25 1", rw({0x00}, 1), "digital_write 8 1"}));
}

TEST(WiringpiReset, RaisesChipSelectBeforeTheResetPulse) {
    ASSERT_EQ(test::restart_traced(), "");
    test::printed(Lcd_Init);
    const std::vector<std::string> events = test::trace_events();
    const auto cs_high = std::find(events.begin(), events.end(), "digital_write 8 1");
    ASSERT_NE(cs_high, events.end());
    EXPECT_TRUE(test::same_lines({cs_high, cs_high + 6},
                                 {"digital_write 8 1", "delay 100", "digital_write 27 0",
                                  "delay 100", "digital_write 27 1", "delay 100"}));
    // Nothing reached the controller before: the set-up wrote no byte.
    EXPECT_EQ(std::find_if(events.begin(), cs_high,
                           [](const std::string& e) { return e.rfind("spi_rw", 0) == 0; }),
              cs_high);
}

TEST_F(WiringpiDriver, ClearFillsAllRowsAlthoughEveryTransferOverwritesItsBuffer) {
    Lcd_Clear(0xF800);
    std::vector<uint8_t> red;
    for (int i = 0; i < 128; ++i) {
        red.push_back(0xF8);
        red.push_back(0x00);
    }
    const std::vector<std::string> events = bus_events(mark_);
    int rows = 0;
    for (const std::string& e : events) {
        if (e.rfind("spi_rw 256 ", 0) == 0) {
            EXPECT_EQ(e, rw(red, 1)) << "row " << rows;
            ++rows;
        }
    }
    EXPECT_EQ(rows, 128);
    // What the glass shows: red everywhere.
    const vhat::GlassRgb glass = vhat::controller().glass_rgb();
    for (std::size_t i = 0; i < glass.size(); i += 3) {
        ASSERT_EQ(glass[i], 255);
        ASSERT_EQ(glass[i + 1], 0);
        ASSERT_EQ(glass[i + 2], 0);
    }
}

}  // namespace
