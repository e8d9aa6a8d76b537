#!/usr/bin/python3
"""A panel driver on python-periphery alone, written from the ST7735S datasheet.

The board: the controller on /dev/spidev0.0, D/C on GPIO 25, reset on GPIO 27, the backlight on
GPIO 24 (all on the header's chip, /dev/gpiochip0). Draws the test picture (a pixel's red from
its column, green from its row, blue from their sum) over the whole 128 x 128 glass.

    st7735_periphery.py [--mode M] [--reset-wait MS] [--one-transfer] [--claim LINE]

--mode sets the SPI mode (0 by default), --reset-wait the wait after each reset and after the
sleep out (the chip asks 120 ms after a reset and after sleep out; with 0 the driver waits for
nothing, and sends the software reset and the sleep out in one transfer), --one-transfer sends the
picture in one transfer instead of spidev's 4096-byte buffers, --claim takes a header line as a
GPIO input first (the mistake of a program that claims one of SPI0's pins).
"""
import argparse
import sys
import time

from periphery import GPIO, SPI

SIDE = 128
CHIP = "/dev/gpiochip0"
DC, RESET, BACKLIGHT = 25, 27, 24
CHUNK = 4096  # spidev's default buffer: the most bytes one transfer may carry

SWRESET, SLPOUT, DISPON = 0x01, 0x11, 0x29
CASET, RASET, RAMWR, MADCTL, COLMOD = 0x2A, 0x2B, 0x2C, 0x36, 0x3A


def pixel(x, y):
    """The test picture's RGB565 pixel at column x, row y."""
    return (x >> 2) << 11 | (y >> 1) << 5 | ((x + y) >> 3)


def picture():
    out = bytearray()
    for y in range(SIDE):
        for x in range(SIDE):
            p = pixel(x, y)
            out += bytes((p >> 8, p & 0xFF))
    return bytes(out)


class Panel:
    def __init__(self, mode, one_transfer):
        self.dc = GPIO(CHIP, DC, "low", label="st7735 dc")
        self.reset = GPIO(CHIP, RESET, "high", label="st7735 reset")
        self.backlight = GPIO(CHIP, BACKLIGHT, "low", label="st7735 backlight")
        self.spi = SPI("/dev/spidev0.0", mode, 8000000)
        self.one_transfer = one_transfer

    def command(self, code, data=b""):
        self.dc.write(False)
        self.spi.transfer([code])
        if data:
            self.dc.write(True)
            self.send(bytes(data))

    def commands(self, *codes):
        """Commands without parameters, in one transfer."""
        self.dc.write(False)
        self.spi.transfer(list(codes))

    def send(self, data):
        step = len(data) if self.one_transfer else CHUNK
        for i in range(0, len(data), step):
            self.spi.transfer(data[i:i + step])

    def start(self, wait_s):
        # The reset line low for 10 us at least; the chip is ready 120 ms after it rises.
        self.reset.write(False)
        time.sleep(0.001)
        self.reset.write(True)
        if wait_s > 0:
            time.sleep(wait_s)
            self.command(SWRESET)
            time.sleep(wait_s)
            self.command(SLPOUT)
            time.sleep(wait_s)
        else:
            self.commands(SWRESET, SLPOUT)
        self.command(COLMOD, [0x05])  # 16 bits a pixel
        self.command(MADCTL, [0x68])  # rows and columns exchanged, mirrored, BGR glass
        self.command(DISPON)
        self.backlight.write(True)

    def draw(self, data):
        # The glass starts at column 1 and row 2 of the controller's memory.
        self.command(CASET, [0, 1, 0, SIDE])
        self.command(RASET, [0, 2, 0, SIDE + 1])
        self.command(RAMWR)
        self.dc.write(True)
        self.send(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", type=int, default=0)
    parser.add_argument("--reset-wait", type=float, default=120)
    parser.add_argument("--one-transfer", action="store_true")
    parser.add_argument("--claim", type=int)
    args = parser.parse_args()
    if args.claim is not None:
        claimed = GPIO(CHIP, args.claim, "in")  # noqa: F841 (held to the end)
    panel = Panel(args.mode, args.one_transfer)
    panel.start(args.reset_wait / 1000)
    try:
        panel.draw(picture())
    except OSError as e:
        print("drawing: %s" % e, file=sys.stderr)
        return 1
    print("drawn")
    return 0


if __name__ == "__main__":
    sys.exit(main())
