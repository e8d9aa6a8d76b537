// Driver of the 1.44-inch 128 x 128 panel.
#include "lcd/lcd_1inch44.h"

#include <array>
#include <cstring>

#include "board/board_io.h"

namespace {

// Controller commands.
constexpr uint8_t SWRESET = 0x01;    // software reset
constexpr uint8_t SLPOUT = 0x11;     // leave sleep mode
constexpr uint8_t DISPON = 0x29;     // display on
constexpr uint8_t CASET = 0x2A;      // column address set
constexpr uint8_t RASET = 0x2B;      // row address set
constexpr uint8_t RAMWR = 0x2C;      // memory write
constexpr uint8_t MADCTL = 0x36;     // memory data access control (address mode)
constexpr uint8_t COLMOD = 0x3A;     // interface pixel format
constexpr uint8_t FRMCTR1 = 0xB1;    // frame-rate control, normal mode
constexpr uint8_t FRMCTR2 = 0xB2;    // frame-rate control, idle mode
constexpr uint8_t FRMCTR3 = 0xB3;    // frame-rate control, partial mode
constexpr uint8_t INVCTR = 0xB4;     // display inversion control
constexpr uint8_t VENDOR_BB = 0xBB;  // controller-specific register
constexpr uint8_t PWCTR1 = 0xC0;     // power control 1
constexpr uint8_t PWCTR2 = 0xC1;     // power control 2
constexpr uint8_t PWCTR3 = 0xC2;     // power control 3
constexpr uint8_t PWCTR4 = 0xC3;     // power control 4
constexpr uint8_t PWCTR5 = 0xC4;     // power control 5
constexpr uint8_t VMCTR1 = 0xC5;     // VCOM control
constexpr uint8_t GMCTRP1 = 0xE0;    // positive gamma correction
constexpr uint8_t GMCTRN1 = 0xE1;    // negative gamma correction
constexpr uint8_t VENDOR_F0 = 0xF0;  // controller-specific register
constexpr uint8_t VENDOR_F6 = 0xF6;  // controller-specific register

// MADCTL bits.
constexpr uint8_t MADCTL_MX = 0x40;   // column address order reversed
constexpr uint8_t MADCTL_MV = 0x20;   // row/column exchange
constexpr uint8_t MADCTL_BGR = 0x08;  // BGR colour-filter order

// COLMOD: 16 bits per pixel.
constexpr uint8_t COLMOD_16BIT = 0x05;

struct InitStep {
    uint8_t command;
    uint8_t length;  // data bytes
    std::array<uint8_t, 16> data;
    uint16_t wait_ms;  // after the step
};

// The register set-up, walked in this order after the reset.
constexpr InitStep kInitSequence[] = {
    {SWRESET, 0, {}, 20},
    {SLPOUT, 0, {}, 50},
    {FRMCTR1, 3, {0x02, 0x35, 0x36}, 0},
    {FRMCTR2, 3, {0x02, 0x35, 0x36}, 0},
    {FRMCTR3, 6, {0x02, 0x35, 0x36, 0x02, 0x35, 0x36}, 0},
    {INVCTR, 1, {0x03}, 0},
    {VENDOR_BB, 1, {0x1F}, 0},
    {PWCTR1, 3, {0xA2, 0x02, 0x84}, 0},
    {PWCTR2, 1, {0xC5}, 0},
    {PWCTR3, 2, {0x0D, 0x00}, 0},
    {PWCTR4, 2, {0x8D, 0x2A}, 0},
    {PWCTR5, 2, {0x8D, 0xEE}, 0},
    {VMCTR1, 1, {0x0A}, 0},
    {MADCTL, 1, {MADCTL_MX | MADCTL_MV | MADCTL_BGR}, 0},
    {GMCTRP1,
     16,
     {0x12, 0x1C, 0x10, 0x18, 0x33, 0x2C, 0x25, 0x28, 0x28, 0x27, 0x2F, 0x3C, 0x00, 0x03, 0x03,
      0x10},
     0},
    {GMCTRN1,
     16,
     {0x12, 0x1C, 0x10, 0x18, 0x2D, 0x28, 0x23, 0x28, 0x28, 0x26, 0x2F, 0x3B, 0x00, 0x03, 0x03,
      0x10},
     0},
    {VENDOR_F0, 1, {0x01}, 0},
    {VENDOR_F6, 1, {0x00}, 0},
    {COLMOD, 1, {COLMOD_16BIT}, 0},
    {DISPON, 0, {}, 50},
};

constexpr bool Init_sequence_is_sound() {
    int total_wait = 0;
    for (const InitStep& step : kInitSequence) {
        if (step.length > step.data.size()) {
            return false;
        }
        for (std::size_t i = step.length; i < step.data.size(); ++i) {
            if (step.data[i] != 0) {  // a byte beyond the length would be silently dropped
                return false;
            }
        }
        total_wait += step.wait_ms;
    }
    return total_wait == 120;
}
static_assert(std::size(kInitSequence) == 20, "the register set-up has 20 steps");
static_assert(Init_sequence_is_sound(), "lengths fit, no stray bytes, 120 ms of waits");
static_assert(kInitSequence[0].command == SWRESET && kInitSequence[19].command == DISPON);

constexpr unsigned kResetWaitMs = 100;
constexpr int kRowBytes = LCD_WIDTH * 2;

void Set_dc(int level) {
    Lgpio_write_pin(Board_line(LCD_DC), level);
}

void Lcd_Reset() {
    Board_cs_release();
    delay(kResetWaitMs);
    Lgpio_write_pin(Board_line(LCD_RST), 0);
    delay(kResetWaitMs);
    Lgpio_write_pin(Board_line(LCD_RST), 1);
    delay(kResetWaitMs);
}

void Spi_write_cmd(uint8_t cmd) {
    Board_cs_select();
    Set_dc(0);
    LG_SPI_writebyte(cmd);
}

void Spi_write_data(uint8_t data) {
    Board_cs_select();
    Set_dc(1);
    LG_SPI_writebyte(data);
    Board_cs_release();
}

}  // namespace

void Lcd_Gpio_Init() {
    Board_panel_setup();
}

void Spi_write_word(uint16_t word) {
    Board_cs_select();
    Set_dc(1);
    LG_SPI_writebyte(static_cast<uint8_t>(word >> 8));
    LG_SPI_writebyte(static_cast<uint8_t>(word & 0xFF));
    Board_cs_release();
}

void Lcd_Init() {
    Lcd_Gpio_Init();
    Lcd_Reset();
    for (const InitStep& step : kInitSequence) {
        Spi_write_cmd(step.command);
        for (int i = 0; i < step.length; ++i) {
            Spi_write_data(step.data[i]);
        }
        if (step.wait_ms != 0) {
            delay(step.wait_ms);
        }
    }
}

void Set_Window(uint16_t x_start, uint16_t y_start, uint16_t x_end, uint16_t y_end) {
    const uint16_t x0 = static_cast<uint16_t>(x_start + LCD_X_OFFSET);
    const uint16_t x1 = static_cast<uint16_t>(x_end + LCD_X_OFFSET);
    const uint16_t y0 = static_cast<uint16_t>(y_start + LCD_Y_OFFSET);
    const uint16_t y1 = static_cast<uint16_t>(y_end + LCD_Y_OFFSET);
    Spi_write_cmd(CASET);
    Spi_write_data(static_cast<uint8_t>(x0 >> 8));
    Spi_write_data(static_cast<uint8_t>(x0 & 0xFF));
    Spi_write_data(static_cast<uint8_t>(x1 >> 8));
    Spi_write_data(static_cast<uint8_t>(x1 & 0xFF));
    Spi_write_cmd(RASET);
    Spi_write_data(static_cast<uint8_t>(y0 >> 8));
    Spi_write_data(static_cast<uint8_t>(y0 & 0xFF));
    Spi_write_data(static_cast<uint8_t>(y1 >> 8));
    Spi_write_data(static_cast<uint8_t>(y1 & 0xFF));
    Spi_write_cmd(RAMWR);
}

void Set_Cursor(uint16_t x, uint16_t y) {
    Set_Window(x, y, x, y);
}

void Lcd_Clear(uint16_t color) {
    std::array<uint8_t, kRowBytes> filled;
    for (int i = 0; i < kRowBytes; i += 2) {
        filled[i] = static_cast<uint8_t>(color >> 8);
        filled[i + 1] = static_cast<uint8_t>(color & 0xFF);
    }
    Set_Window(0, 0, LCD_WIDTH - 1, LCD_HEIGHT - 1);
    Set_dc(1);
    std::array<uint8_t, kRowBytes> row;
    for (int r = 0; r < LCD_HEIGHT; ++r) {
        row = filled;  // a fresh copy: a full-duplex transfer overwrites what it sends
        LG_SPI_write_bytes(row.data(), kRowBytes);
    }
}

void Display(const void* frame) {
    // A private copy: the transfer may overwrite what it sends, and the caller's frame stays
    // intact.
    std::array<uint8_t, LCD_FRAME_BYTES> copy;
    std::memcpy(copy.data(), frame, copy.size());
    Set_Window(0, 0, LCD_WIDTH - 1, LCD_HEIGHT - 1);
    Set_dc(1);
    for (int row = 0; row < LCD_HEIGHT; ++row) {
        LG_SPI_write_bytes(copy.data() + row * kRowBytes, kRowBytes);
    }
}

void Draw_Point(uint16_t x, uint16_t y, uint16_t color) {
    Set_Cursor(x, y);
    Spi_write_word(color);
}
