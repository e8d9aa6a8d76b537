// A program of a user's own that drives the board wrongly, through lgpio: K1's line claimed as an
// output, a byte sent to the panel in SPI mode 1 with D/C left undriven. Built on the virtual
// HAT and on the real library, so that the suites see every path warn alike. With an argument it
// then sleeps that many seconds (a run that its stop time ends).
#include <lgpio.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const int chip = lgGpiochipOpen(0);
    const int spi = lgSpiOpen(0, 0, 8000000, 1);
    if (chip < 0 || spi < 0 || lgGpioClaimOutput(chip, 0, 17, 0) != 0) {
        std::fprintf(stderr, "wiring_mistakes: chip %d, spi %d\n", chip, spi);
        return 1;
    }
    char byte = 0x11;
    if (lgSpiWrite(spi, &byte, 1) != 1) {
        return 1;
    }
    if (argc > 1) {
        lguSleep(std::atof(argv[1]));
    }
    return 0;
}
