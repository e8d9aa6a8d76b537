/* The stand-in benchmarks' program (bench/standin_bench.cpp), on the real liblgpio over the
   kernel-device stand-in it is started with (preloaded, or under hat-run):
     lgpio_calls read COUNT   claims a key line with its pull-up and reads it COUNT times;
     lgpio_calls spi COUNT    opens SPI 0.0 and writes 4096 bytes COUNT times, then closes it
                              (under hat-run the close waits until the board has taken them);
   as fast as it can, then prints the seconds one call took, and 1 if every call succeeded. */
#include <lgpio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    if (argc != 3 || (strcmp(argv[1], "read") != 0 && strcmp(argv[1], "spi") != 0)) {
        fprintf(stderr, "usage: lgpio_calls read|spi COUNT\n");
        return 2;
    }
    const long count = atol(argv[2]);
    const int spi = strcmp(argv[1], "spi") == 0;
    static char bytes[4096];
    int handle;
    if (spi) {
        handle = lgSpiOpen(0, 0, 10000000, 0);
    } else {
        handle = lgGpiochipOpen(0);
        if (handle >= 0 && lgGpioClaimInput(handle, LG_SET_PULL_UP, 21) < 0) {
            handle = -1;
        }
    }
    if (handle < 0) {
        fprintf(stderr, "lgpio_calls: the %s device cannot be had\n", spi ? "SPI" : "GPIO");
        return 1;
    }
    long good = 0;
    const double start = seconds();
    for (long i = 0; i < count; ++i) {
        good += spi ? lgSpiWrite(handle, bytes, sizeof bytes) == (int)sizeof bytes
                    : lgGpioRead(handle, 21) == 1;
    }
    /* The board took every byte: the time is the writes' throughput, not only their sending. */
    if (spi && lgSpiClose(handle) != 0) {
        good = 0;
    }
    const double span = seconds() - start;
    printf("%.9f %d\n", span / (double)count, good == count);
    return 0;
}
