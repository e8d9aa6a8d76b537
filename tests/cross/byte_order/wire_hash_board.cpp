// A board layer that records nothing but a hash of every byte the demo sends to the panel, and
// ends the run once the key test has sent its first screen. Built natively and for a big-endian
// CPU (run under an emulator), the two hashes must agree: the frame buffer, the picture loader and
// the transfer have a defined byte order, whatever the CPU's.
#include <cstdio>
#include <cstdlib>

#include "board/board_io.h"

namespace {

uint64_t hash = 14695981039346656037ull;  // FNV-1a
int rows_sent = 0;

void Mix(uint8_t byte) {
    hash ^= byte;
    hash *= 1099511628211ull;
}

}  // namespace

extern "C" void delay(unsigned int) {}
int Lgpio_export() {
    return 0;
}
int Lgpio_set_pinmode(int, int) {
    return 0;
}
uint8_t Lgpio_read_pin(int) {
    return 1;
}
void Lgpio_write_pin(int pin, int value) {
    Mix(static_cast<uint8_t>(pin));
    Mix(static_cast<uint8_t>(value));
}
void LG_SPI_Init(int, int, int) {}
void LG_SPI_writebyte(uint8_t value) {
    Mix(value);
}
void LG_SPI_write_bytes(uint8_t* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        Mix(buffer[i]);
    }
    // The drawing scene, the picture scene and the key test's first screen: 3 x 128 rows.
    if (++rows_sent == 3 * 128) {
        std::fprintf(stderr, "wire hash %016llx\n", static_cast<unsigned long long>(hash));
        std::exit(0);
    }
}
void LG_PWM(int, float, float) {}
int Board_line(BoardLine line) {
    return line.bcm;
}
void Board_key_setup() {}
void Board_panel_setup() {}
void Board_cs_select() {}
void Board_cs_release() {}
