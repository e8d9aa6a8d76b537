#!/usr/bin/python3
"""The board from Python: the panel over spidev, the lines and K1 over libgpiod.

Resets the panel, sets it up, lights the backlight and draws a few shapes; then, until it is
stopped (Ctrl-C), shows a green box while K1 is held and prints "K1 pressed" for each press.

On a Raspberry Pi (SPI enabled, the user in the gpio and spi groups):
    python3 hat_panel.py
On a PC, on the virtual HAT (K1 pressed at 2.5 s for 0.3 s, the frames in shots/):
    hat-run --keys 2500:K1~300 --capture shots --stop-at 4000 -- python3 hat_panel.py

Needs Debian's python3-spidev and python3-libgpiod (libgpiod 1.6).
"""
import time

import gpiod
import spidev

SIDE = 128
RESET, DC, BACKLIGHT, K1 = 27, 25, 24, 17
HEADER_CHIPS = ("pinctrl-rp1", "pinctrl-bcm2711", "pinctrl-bcm2835")

WHITE, BLACK, RED, GREEN, BLUE = 0xFFFF, 0x0000, 0xF800, 0x07E0, 0x001F


def header_chip():
    """The GPIO chip with the 40-pin header's lines, found by its label (chip 0, or 4 on a Pi 5)."""
    for chip in gpiod.ChipIter():
        if chip.label() in HEADER_CHIPS:
            return chip
        chip.close()
    raise SystemExit("no GPIO chip of a Raspberry Pi's header (%s)" % ", ".join(HEADER_CHIPS))


class Panel:
    """The 128 x 128 panel: its controller on SPI 0.0 (mode 0, 8 MHz), D/C and reset lines."""

    def __init__(self, chip):
        self.lines = chip.get_lines([RESET, DC, BACKLIGHT])
        self.lines.request(consumer="hat_panel.py", type=gpiod.LINE_REQ_DIR_OUT,
                           default_vals=[1, 0, 0])
        self.spi = spidev.SpiDev()
        self.spi.open(0, 0)
        self.spi.mode = 0
        self.spi.max_speed_hz = 8000000
        self.reset, self.dc, self.backlight = 1, 0, 0

    def _set(self, reset=None, dc=None, backlight=None):
        self.reset = self.reset if reset is None else reset
        self.dc = self.dc if dc is None else dc
        self.backlight = self.backlight if backlight is None else backlight
        self.lines.set_values([self.reset, self.dc, self.backlight])

    def command(self, code, *data):
        self._set(dc=0)
        self.spi.writebytes([code])
        if data:
            self._set(dc=1)
            self.spi.writebytes(list(data))

    def start(self):
        # A hardware reset, then the controller out of sleep in 16-bit colour, rows and columns
        # exchanged so that the frame's rows run across the glass, BGR filter order.
        self._set(reset=0)
        time.sleep(0.01)
        self._set(reset=1)
        time.sleep(0.12)
        self.command(0x01)  # software reset
        time.sleep(0.15)
        self.command(0x11)  # out of sleep
        time.sleep(0.12)
        self.command(0x3A, 0x05)  # 16 bits a pixel
        self.command(0x36, 0x68)  # MX | MV | BGR
        self.command(0x29)  # display on
        self._set(backlight=1)

    def show(self, frame):
        """Sends a whole frame (128 x 128 RGB565, high byte first)."""
        # The glass starts at column 1 and row 2 of the controller's memory.
        self.command(0x2A, 0, 1, 0, SIDE)
        self.command(0x2B, 0, 2, 0, SIDE + 1)
        self.command(0x2C)
        self._set(dc=1)
        self.spi.writebytes2(frame)  # in pieces of spidev's buffer, one write() each


class Frame(bytearray):
    """128 x 128 pixels, RGB565 high byte first, as the controller takes them."""

    def __init__(self, colour=WHITE):
        super().__init__(bytes([colour >> 8, colour & 0xFF]) * (SIDE * SIDE))

    def pixel(self, x, y, colour):
        if 0 <= x < SIDE and 0 <= y < SIDE:
            at = 2 * (y * SIDE + x)
            self[at] = colour >> 8
            self[at + 1] = colour & 0xFF

    def box(self, x0, y0, x1, y1, colour):
        row = bytes([colour >> 8, colour & 0xFF]) * (x1 - x0 + 1)
        for y in range(y0, y1 + 1):
            self[2 * (y * SIDE + x0):2 * (y * SIDE + x1 + 1)] = row

    def disc(self, cx, cy, r, colour):
        for y in range(-r, r + 1):
            for x in range(-r, r + 1):
                if x * x + y * y <= r * r:
                    self.pixel(cx + x, cy + y, colour)

    def line(self, x0, y0, x1, y1, colour):
        steps = max(abs(x1 - x0), abs(y1 - y0), 1)
        for i in range(steps + 1):
            self.pixel(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps, colour)


def shapes(k1_held):
    frame = Frame(WHITE)
    frame.box(8, 8, 59, 39, RED)
    frame.disc(92, 28, 20, BLUE)
    frame.line(0, 127, 127, 56, BLACK)
    frame.box(44, 72, 83, 111, GREEN if k1_held else BLACK)
    return frame


def main():
    chip = header_chip()
    panel = Panel(chip)
    panel.start()
    k1 = chip.get_line(K1)
    k1.request(consumer="hat_panel.py", type=gpiod.LINE_REQ_EV_BOTH_EDGES,
               flags=gpiod.LINE_REQ_FLAG_BIAS_PULL_UP)
    held = k1.get_value() == 0  # active low
    panel.show(shapes(held))
    print("ready", flush=True)
    while True:
        if not k1.event_wait(sec=1):
            continue
        event = k1.event_read()
        now_held = event.type == gpiod.LineEvent.FALLING_EDGE
        if now_held != held:
            held = now_held
            if held:
                print("K1 pressed", flush=True)
            panel.show(shapes(held))


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
