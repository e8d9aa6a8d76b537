// Prints lguErrorText for every code the virtual HAT's lgpio calls return, one "code text" line
// each, and the layout of the two structures the calls fill. Built against the real liblgpio
// and against the virtual HAT, the two outputs must agree.
#include <lgpio.h>

#include <cstddef>
#include <cstdio>

int main() {
    const int codes[] = {LG_OKAY,
                         LG_BAD_HANDLE,
                         LG_NOT_PERMITTED,
                         LG_SPI_OPEN_FAILED,
                         LG_BAD_I2C_BUS,
                         LG_BAD_I2C_ADDR,
                         LG_BAD_I2C_FLAGS,
                         LG_BAD_SPI_COUNT,
                         LG_SPI_XFER_FAILED,
                         LG_BAD_GPIO_NUMBER,
                         LG_BAD_LINEINFO_IOCTL,
                         LG_BAD_READ,
                         LG_BAD_WRITE,
                         LG_CANNOT_OPEN_CHIP,
                         LG_GPIO_BUSY,
                         LG_GPIO_NOT_ALLOCATED,
                         LG_NOT_A_GPIOCHIP,
                         LG_UNEGPECTED_ERROR,
                         LG_BAD_PWM_MICROS,
                         LG_BAD_GPIOCHIP,
                         LG_BAD_CHIPINFO_IOCTL,
                         LG_BAD_PWM_FREQ,
                         LG_BAD_PWM_DUTY,
                         LG_GPIO_NOT_AN_OUTPUT};
    for (int code : codes) {
        std::printf("%d %s\n", code, lguErrorText(code));
    }
    std::printf("lgChipInfo_t %zu: lines %zu name %zu label %zu\n", sizeof(lgChipInfo_t),
                offsetof(lgChipInfo_t, lines), offsetof(lgChipInfo_t, name),
                offsetof(lgChipInfo_t, label));
    std::printf("lgLineInfo_t %zu: offset %zu lFlags %zu name %zu user %zu\n", sizeof(lgLineInfo_t),
                offsetof(lgLineInfo_t, offset), offsetof(lgLineInfo_t, lFlags),
                offsetof(lgLineInfo_t, name), offsetof(lgLineInfo_t, user));
    return 0;
}
