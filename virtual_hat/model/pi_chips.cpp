// The Raspberry Pi boards' GPIO chips.
#include "virtual_hat/model/pi_chips.h"

#include <iterator>

namespace vhat {

namespace {

struct ChipModel {
    int number;        // its number on the board's first kernels
    int number_moved;  // on the kernels that moved the header chip
    std::string_view label;
    int lines;
    int base;  // the first of its lines' numbers in sysfs (dynamic bases from 512, probe order)
};

// The header chip first.
constexpr ChipModel kPi4Chips[] = {{0, 0, "pinctrl-bcm2711", 58, 512},
                                   {1, 1, "raspberrypi-exp-gpio", 8, 570}};
constexpr ChipModel kPi5Chips[] = {{4, 0, "pinctrl-rp1", 54, 571},
                                   {0, 10, "gpio-brcmstb@107d508500", 32, 512},
                                   {1, 11, "gpio-brcmstb@107d508520", 4, 544},
                                   {2, 12, "gpio-brcmstb@107d517c00", 17, 548},
                                   {3, 13, "gpio-brcmstb@107d517c20", 6, 565}};
// Raspberry Pi OS's link for programs that open the first Pi 5 kernels' header chip.
constexpr int kPi5LinkedChip = 4;

}  // namespace

PiChips pi_chips(BoardKind board, std::optional<int> header_number) {
    const bool pi5 = board == BoardKind::kPi5;
    const ChipModel* first = pi5 ? std::begin(kPi5Chips) : std::begin(kPi4Chips);
    const ChipModel* last = pi5 ? std::end(kPi5Chips) : std::end(kPi4Chips);
    // A Pi 5's current kernels number the header chip 0; the first ones, 4.
    const int header = header_number.value_or(first->number_moved);
    const bool moved = header != first->number;
    PiChips out;
    for (const ChipModel* m = first; m != last; ++m) {
        const bool is_header = m == first;
        const int number = is_header ? header : moved ? m->number_moved : m->number;
        if (!is_header && number == header) {
            continue;  // the header chip took its number
        }
        out.chips.push_back({number, m->label, m->lines, is_header, m->base});
    }
    if (pi5 && moved && header == 0) {
        out.links.push_back({kPi5LinkedChip, 0});
    }
    return out;
}

int PiChips::index(int number) const {
    for (const Link& l : links) {
        if (l.from == number) {
            number = l.to;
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

const PiChip* PiChips::find(int number) const {
    const int i = index(number);
    return i < 0 ? nullptr : &chips[static_cast<std::size_t>(i)];
}

}  // namespace vhat
