// The Raspberry Pi boards' GPIO chips.
#include "virtual_hat/model/pi_chips.h"

#include <iterator>

namespace vhat {

namespace {

// Describes each board's GPIO chips in constant tables and builds from them the chip list that the
// rest of the model works with. pi_chips() picks the board's rows, numbers them for the wanted
// kernel generation, and adds a link where the header chip has left its first number. index() and
// find() then resolve a chip number through that link, and line_name() reads a line's name from a
// chip of the result. reset_pull() stands apart: it works from the board and the line number
// alone.
struct ChipModel {
    int number;        // its number on the board's first kernels
    int number_moved;  // on the kernels that moved the header chip
    std::string_view label;
    int lines;
    int base;  // the first of its lines' numbers in sysfs (dynamic bases from 512, probe order)
    std::span<const std::string_view> names;
    std::span<const KernelHold> holds;
};

// The device trees' gpio-line-names (Raspberry Pi OS's bcm2711-rpi-4-b and bcm2712-rpi-5-b).
constexpr std::string_view kPi4Names[] = {"ID_SDA",
                                          "ID_SCL",
                                          "SDA1",
                                          "SCL1",
                                          "GPIO_GCLK",
                                          "GPIO5",
                                          "GPIO6",
                                          "SPI_CE1_N",
                                          "SPI_CE0_N",
                                          "SPI_MISO",
                                          "SPI_MOSI",
                                          "SPI_SCLK",
                                          "GPIO12",
                                          "GPIO13",
                                          "TXD1",
                                          "RXD1",
                                          "GPIO16",
                                          "GPIO17",
                                          "GPIO18",
                                          "GPIO19",
                                          "GPIO20",
                                          "GPIO21",
                                          "GPIO22",
                                          "GPIO23",
                                          "GPIO24",
                                          "GPIO25",
                                          "GPIO26",
                                          "GPIO27",
                                          "RGMII_MDIO",
                                          "RGMIO_MDC",
                                          "CTS0",
                                          "RTS0",
                                          "TXD0",
                                          "RXD0",
                                          "SD1_CLK",
                                          "SD1_CMD",
                                          "SD1_DATA0",
                                          "SD1_DATA1",
                                          "SD1_DATA2",
                                          "SD1_DATA3",
                                          "PWM0_MISO",
                                          "PWM1_MOSI",
                                          "STATUS_LED_G_CLK",
                                          "SPIFLASH_CE_N",
                                          "SDA0",
                                          "SCL0",
                                          "RGMII_RXCLK",
                                          "RGMII_RXCTL",
                                          "RGMII_RXD0",
                                          "RGMII_RXD1",
                                          "RGMII_RXD2",
                                          "RGMII_RXD3",
                                          "RGMII_TXCLK",
                                          "RGMII_TXCTL",
                                          "RGMII_TXD0",
                                          "RGMII_TXD1",
                                          "RGMII_TXD2",
                                          "RGMII_TXD3"};
// A name's position is its line offset, so one lost entry would shift every name after it. The
// count has to match the 58 lines of the chip's row in kPi4Chips.
static_assert(std::size(kPi4Names) == 58);
// Eight names for the eight lines of the expander's row. No assert guards this table, so the two
// have to be kept in step by hand.
constexpr std::string_view kPi4ExpanderNames[] = {
    "BT_ON", "WL_ON", "PWR_LED_OFF", "GLOBAL_RESET", "VDD_SD_IO_SEL", "CAM_GPIO", "SD_PWR_ON", ""};
// The "-" entries hold the places of lines without a name of their own, and line_name() returns
// them as they stand. Without the one at 33, CD0_IO0_MICCLK would move from 34 to 33.
constexpr std::string_view kPi5Names[] = {"ID_SDA",
                                          "ID_SCL",
                                          "GPIO2",
                                          "GPIO3",
                                          "GPIO4",
                                          "GPIO5",
                                          "GPIO6",
                                          "GPIO7",
                                          "GPIO8",
                                          "GPIO9",
                                          "GPIO10",
                                          "GPIO11",
                                          "GPIO12",
                                          "GPIO13",
                                          "GPIO14",
                                          "GPIO15",
                                          "GPIO16",
                                          "GPIO17",
                                          "GPIO18",
                                          "GPIO19",
                                          "GPIO20",
                                          "GPIO21",
                                          "GPIO22",
                                          "GPIO23",
                                          "GPIO24",
                                          "GPIO25",
                                          "GPIO26",
                                          "GPIO27",
                                          "PCIE_RP1_WAKE",
                                          "FAN_TACH",
                                          "HOST_SDA",
                                          "HOST_SCL",
                                          "ETH_RST_N",
                                          "-",
                                          "CD0_IO0_MICCLK",
                                          "CD0_IO0_MICDAT0",
                                          "RP1_PCIE_CLKREQ_N",
                                          "-",
                                          "CD0_SDA",
                                          "CD0_SCL",
                                          "CD1_SDA",
                                          "CD1_SCL",
                                          "USB_VBUS_EN",
                                          "USB_OC_N",
                                          "RP1_STAT_LED",
                                          "FAN_PWM",
                                          "CD1_IO0_MICCLK",
                                          "2712_WAKE",
                                          "CD1_IO1_MICDAT1",
                                          "EN_MAX_USB_CUR",
                                          "-",
                                          "-",
                                          "-",
                                          "-"};
// The same count as the lines of the pinctrl-rp1 row in kPi5Chips.
static_assert(std::size(kPi5Names) == 54);
// The always-on GPIO, where the Pi 5's status LED and SD card power sit.
constexpr std::string_view kPi5AonNames[] = {
    "RP1_SDA",   "RP1_SCL",  "RP1_RUN",  "SD_IOVDD_SEL", "SD_PWR_ON",
    "SD_CDET_N", "SD_FLG_N", "-",        "2712_WAKE",    "2712_STAT_LED",
    "-",         "-",        "PMIC_INT", "UART_TX_FS",   "UART_RX_FS",
    "-",         "-"};
// Matches the 17 lines of the third brcmstb row, the one that uses these names.
static_assert(std::size(kPi5AonNames) == 17);

// What the kernel holds on those boards: the status LEDs, the Wi-Fi's and Bluetooth's power,
// the SD card's regulators, the camera's, the Ethernet PHY's reset.
constexpr KernelHold kPi4Holds[] = {{42, "ACT", true, false}};
constexpr KernelHold kPi4ExpanderHolds[] = {{0, "shutdown", true, false},
                                            {1, "reset", true, true},
                                            {2, "PWR", true, true},
                                            {4, "vdd-sd-io", true, false},
                                            {5, "cam1_regulator", true, false},
                                            {6, "sd_vcc_reg", true, false}};
constexpr KernelHold kPi5Holds[] = {{32, "phy-reset", true, true}};
constexpr KernelHold kPi5AonHolds[] = {{4, "sd_vcc_reg", true, false}, {9, "ACT", true, true}};

// The header chip first.
constexpr ChipModel kPi4Chips[] = {
    {0, 0, "pinctrl-bcm2711", 58, 512, kPi4Names, kPi4Holds},
    {1, 1, "raspberrypi-exp-gpio", 8, 570, kPi4ExpanderNames, kPi4ExpanderHolds}};
// The header chip stands first because pi_chips() knows it by its place, though its base is the
// highest. The bases follow from the line counts in the order of the other rows: 512 + 32 = 544,
// 544 + 4 = 548, 548 + 17 = 565, 565 + 6 = 571. A changed line count therefore moves every base
// after it.
constexpr ChipModel kPi5Chips[] = {
    {4, 0, "pinctrl-rp1", 54, 571, kPi5Names, kPi5Holds},
    {0, 10, "gpio-brcmstb@107d508500", 32, 512, {}, {}},
    {1, 11, "gpio-brcmstb@107d508520", 4, 544, {}, {}},
    {2, 12, "gpio-brcmstb@107d517c00", 17, 548, kPi5AonNames, kPi5AonHolds},
    {3, 13, "gpio-brcmstb@107d517c20", 6, 565, {}, {}}};
// Raspberry Pi OS's link for programs that open the first Pi 5 kernels' header chip.
constexpr int kPi5LinkedChip = 4;

}  // namespace

// With no header_number a Pi 5 gets chips 0, 10, 11, 12 and 13 and a link from 4 to 0; with 4 it
// gets 4, 0, 1, 2 and 3 and no link. A Pi 4 has the same numbers in both columns, so by default it
// gets 0 and 1.
PiChips pi_chips(BoardKind board, std::optional<int> header_number) {
    const bool pi5 = board == BoardKind::kPi5;
    const ChipModel* first = pi5 ? std::begin(kPi5Chips) : std::begin(kPi4Chips);
    const ChipModel* last = pi5 ? std::end(kPi5Chips) : std::end(kPi4Chips);
    // A Pi 5's current kernels number the header chip 0; the first ones, 4.
    const int header = header_number.value_or(first->number_moved);
    // Any header number other than the first kernels' one switches all the other chips to their
    // second number, not just the header chip.
    const bool moved = header != first->number;
    PiChips out;
    for (const ChipModel* m = first; m != last; ++m) {
        const bool is_header = m == first;
        const int number = is_header ? header : moved ? m->number_moved : m->number;
        // Keeps the numbers in the list unique, which index() relies on as it stops at the first
        // match. A Pi 4 asked for header number 1 is left with the header chip alone, since the
        // expander is also 1.
        if (!is_header && number == header) {
            continue;  // the header chip took its number
        }
        out.chips.push_back({number, m->label, m->lines, is_header, m->base, m->names, m->holds});
    }
    // The link is made only when the header chip is at 0. Number 4 is free then, as the other
    // chips sit at 10 to 13.
    if (pi5 && moved && header == 0) {
        out.links.push_back({kPi5LinkedChip, 0});
    }
    return out;
}

std::string_view line_name(const PiChip& chip, int offset) {
    // The bound is the name table and not the chip's line count, so a chip without a table gives
    // an empty name for every line, including those it really has.
    if (offset < 0 || static_cast<std::size_t>(offset) >= chip.names.size()) {
        return "";
    }
    return chip.names[static_cast<std::size_t>(offset)];
}

ResetPull reset_pull(BoardKind board, int line) {
    // Has to come before the next test, which would otherwise take a negative line for one of 0 to
    // 8 and report a pull-up.
    if (line < 0) {
        return ResetPull::kNone;
    }
    if (line <= 8) {
        return ResetPull::kUp;
    }
    if (line <= 27 || board == BoardKind::kPi5) {
        return ResetPull::kDown;  // RP1's other banks reset pulled down too
    }
    // BCM2711 past the header: 28, 29 none; 30..33 down; 34..36 up; the rest down.
    if (line <= 29) {
        return ResetPull::kNone;
    }
    if (line >= 34 && line <= 36) {
        return ResetPull::kUp;
    }
    // There is no upper limit, so a number past the chip's last line also gets this answer.
    return ResetPull::kDown;
}

// Returns the position in `chips`, which is what LineCore takes as its `chip` argument, since
// reset() copies the chips in the same order. With the link from 4 to 0, number 4 becomes 0 and
// gives position 0. A number that matches nothing gives -1.
int PiChips::index(int number) const {
    for (const Link& l : links) {
        if (l.from == number) {
            number = l.to;
            // One link is followed at most. `number` has just been overwritten, so going on would
            // compare later links with the target instead of the number asked for.
            break;
        }
    }
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (chips[i].number == number) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The pointer leads into `chips`, so it holds only while this PiChips exists and its list is
// unchanged. It is null for an unknown number.
const PiChip* PiChips::find(int number) const {
    const int i = index(number);
    return i < 0 ? nullptr : &chips[static_cast<std::size_t>(i)];
}

}  // namespace vhat
