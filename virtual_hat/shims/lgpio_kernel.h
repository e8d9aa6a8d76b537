// The lgpio calls of a program linked with the virtual HAT when it runs under hat-run
// (core/run.h: on_hat_run_board()): made on the board's devices as the real lgpio makes them on
// a Pi's kernel (/dev/gpiochipN line requests, /dev/spidevB.C messages), which hat-run's
// stand-in, preloaded, takes to hat-run's board. The program then shares that board with the
// others hat-run runs: its frames are in hat-run's captures and views, its claims are seen by the
// others, and it stops with them. The calls' results are lgpio's, as in-process (lgpio_api.cpp).
#pragma once

#include <lgpio.h>

namespace vhat::kernel_lgpio {

int gpiochip_open(int device);
int gpiochip_close(int handle);
int chip_info(int handle, lgChipInfo_t* info);
int line_info(int handle, int gpio, lgLineInfo_t* info);
int claim_output(int handle, int flags, int gpio, int level);
int claim_input(int handle, int flags, int gpio);
int gpio_free(int handle, int gpio);
int gpio_read(int handle, int gpio);
int gpio_write(int handle, int gpio, int level);
int tx_pwm(int handle, int gpio, float frequency, float duty);
int spi_open(int device, int channel, int baud, int flags);
int spi_close(int handle);
int spi_write(int handle, const char* bytes, int count);
int i2c_open(int bus, int address, int flags);
void sleep(double seconds);

}  // namespace vhat::kernel_lgpio
