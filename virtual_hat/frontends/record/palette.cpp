#include "virtual_hat/frontends/record/palette.h"

#include <algorithm>
#include <utility>

namespace vhat {

namespace {

constexpr int kRefinements = 4;

struct Entry {
    std::array<uint8_t, 3> rgb;
    uint32_t count;
    uint32_t id;  // its place among the picture's colours
};

// The picture's colours, each with a slot of its own: an open-addressed table of 24-bit colours,
// at most half full.
class Colour_slots {
  public:
    explicit Colour_slots(std::size_t pixels) {
        std::size_t size = 64;
        while (size < 2 * pixels) {
            size *= 2;
        }
        keys_.assign(size, kEmpty);
        slots_.resize(size);
        mask_ = size - 1;
    }

    // The colour's slot, and whether it is a new one (given the slot `next` if so).
    std::pair<uint32_t, bool> find_or_add(uint32_t key, uint32_t next) {
        std::size_t i = (key * 0x9E3779B1u) >> 8 & mask_;
        while (keys_[i] != key) {
            if (keys_[i] == kEmpty) {
                keys_[i] = key;
                slots_[i] = next;
                return {next, true};
            }
            i = (i + 1) & mask_;
        }
        return {slots_[i], false};
    }

  private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no 24-bit colour
    std::vector<uint32_t> keys_, slots_;
    std::size_t mask_ = 0;
};

// A box of the median cut: a run of entries, and how much splitting it would gain.
struct Box {
    // Half open, into the sorted entries; boxes never overlap, so one can be sorted without
    // disturbing the rest.
    std::size_t begin, end;
    int axis = 0;      // the channel of the largest spread
    double error = 0;  // the pixels' squared distance from the box's mean along that channel
};

// Scores a run per channel as the sum of squares less the squared sum over n, weighted by count.
// Values 10 and 20 with counts 1 and 3 give 1300 - 70 * 70 / 4 = 75. The run must not be empty, or
// n is 0.
Box measure(std::vector<Entry>& entries, std::size_t begin, std::size_t end) {
    Box box{begin, end};
    double best = -1;
    for (int c = 0; c < 3; ++c) {
        double n = 0, sum = 0, squares = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const double v = entries[i].rgb[static_cast<std::size_t>(c)];
            n += entries[i].count;
            sum += v * entries[i].count;
            squares += v * v * entries[i].count;
        }
        const double spread = squares - sum * sum / n;
        if (spread > best) {
            best = spread;
            box.axis = c;
        }
    }
    box.error = end - begin > 1 ? best : -1;  // one colour cannot be split
    return box;
}

// Squared, without a root, since only the order matters; at most 3 * 255 * 255 = 195075, well
// within int.
int distance(const std::array<uint8_t, 3>& a, const std::array<int, 3>& b) {
    int d = 0;
    for (std::size_t c = 0; c < 3; ++c) {
        const int e = int{a[c]} - b[c];
        d += e * e;
    }
    return d;
}

// The nearest palette entry of a colour. The entries are sorted by the sum of their channels,
// along which a picture's colours spread most (light and shade); a search starts from the entry
// of the nearest sum and walks outwards both ways, each way given up once the sums alone differ
// too much for a better entry (two colours' sums differ by at most sqrt(3) times their
// distance). Of entries equally near, the first in the palette wins. A hint (the colour's entry
// in the round before) gives the search a close first bound.
class Nearest {
  public:
    explicit Nearest(const std::vector<std::array<int, 3>>& palette) : palette_(palette) {
        sorted_.reserve(palette.size());
        for (std::size_t p = 0; p < palette.size(); ++p) {
            const std::array<int, 3>& c = palette[p];
            sorted_.push_back({c, c[0] + c[1] + c[2], static_cast<uint32_t>(p)});
        }
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const Slot& a, const Slot& b) { return a.sum < b.sum; });
    }

    uint32_t operator()(const std::array<uint8_t, 3>& colour, uint32_t hint) const {
        uint32_t best_index = hint;
        int best = distance(colour, palette_[hint]);
        const int sum = colour[0] + colour[1] + colour[2];
        const auto consider = [&](const Slot& s, int apart) {
            if (apart * apart > 3 * best) {
                return false;
            }
            const int d = distance(colour, s.rgb);
            if (d < best || (d == best && s.index < best_index)) {
                best = d;
                best_index = s.index;
            }
            return true;
        };
        const auto start = std::lower_bound(sorted_.begin(), sorted_.end(), sum,
                                            [](const Slot& s, int k) { return s.sum < k; });
        for (auto it = start; it != sorted_.end() && consider(*it, it->sum - sum); ++it) {
        }
        for (auto it = start; it != sorted_.begin() && consider(*(it - 1), sum - (it - 1)->sum);
             --it) {
        }
        return best_index;
    }

  private:
    struct Slot {
        std::array<int, 3> rgb;
        int sum;
        uint32_t index;
    };
    const std::vector<std::array<int, 3>>& palette_;
    std::vector<Slot> sorted_;
};

}  // namespace

Quantised quantise(const uint8_t* rgb, std::size_t pixels, int max_colours) {
    max_colours = std::clamp(max_colours, 1, 256);
    // The picture's colours and how often each comes.
    Colour_slots slot_of(pixels);
    std::vector<Entry> entries;
    std::vector<uint32_t> entry_of(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        const uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        const auto [slot, added] = slot_of.find_or_add(key, static_cast<uint32_t>(entries.size()));
        if (added) {
            entries.push_back({{p[0], p[1], p[2]}, 0, slot});
        }
        ++entries[slot].count;
        entry_of[i] = slot;
    }
    Quantised out;
    out.indices.resize(pixels);
    if (entries.size() <= static_cast<std::size_t>(max_colours)) {
        for (const Entry& e : entries) {
            out.palette.push_back(e.rgb);
        }
        for (std::size_t i = 0; i < pixels; ++i) {
            out.indices[i] = static_cast<uint8_t>(entry_of[i]);
        }
        return out;
    }

    // Median cut: the box whose pixels lie furthest apart along one channel is split there at
    // its pixels' median, until there are as many boxes as colours.
    std::vector<std::size_t> order(entries.size());
    std::vector<Entry> sorted = entries;
    std::vector<Box> boxes{measure(sorted, 0, sorted.size())};
    while (static_cast<int>(boxes.size()) < max_colours) {
        auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
            return a.error < b.error;
        });
        if (widest->error <= 0) {
            break;
        }
        const Box box = *widest;
        const auto axis = static_cast<std::size_t>(box.axis);
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(box.begin),
                  sorted.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [axis](const Entry& a, const Entry& b) { return a.rgb[axis] < b.rgb[axis]; });
        uint64_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            total += sorted[i].count;
        }
        std::size_t cut = box.begin + 1;
        for (uint64_t seen = sorted[box.begin].count; cut < box.end - 1 && 2 * seen < total;
             ++cut) {
            seen += sorted[cut].count;
        }
        *widest = measure(sorted, box.begin, cut);
        boxes.push_back(measure(sorted, cut, box.end));
    }
    std::vector<std::array<int, 3>> palette;
    std::vector<uint32_t> nearest(entries.size());  // each colour's entry, its box's at first
    for (const Box& box : boxes) {
        double n = 0, sum[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i) {
            nearest[sorted[i].id] = static_cast<uint32_t>(palette.size());
            n += sorted[i].count;
            for (std::size_t c = 0; c < 3; ++c) {
                sum[c] += static_cast<double>(sorted[i].rgb[c]) * sorted[i].count;
            }
        }
        palette.push_back({static_cast<int>(sum[0] / n + 0.5), static_cast<int>(sum[1] / n + 0.5),
                           static_cast<int>(sum[2] / n + 0.5)});
    }

    // Refinement: each colour to its nearest palette entry, each entry to the mean of its
    // colours, a few times over.
    const auto assign = [&] {
        const Nearest search(palette);
        for (std::size_t e = 0; e < entries.size(); ++e) {
            nearest[e] = search(entries[e].rgb, nearest[e]);
        }
    };
    for (int round = 0; round < kRefinements; ++round) {
        assign();
        std::vector<std::array<double, 4>> sums(palette.size(), {0, 0, 0, 0});
        for (std::size_t e = 0; e < entries.size(); ++e) {
            std::array<double, 4>& s = sums[nearest[e]];
            for (std::size_t c = 0; c < 3; ++c) {
                s[c] += static_cast<double>(entries[e].rgb[c]) * entries[e].count;
            }
            s[3] += entries[e].count;
        }
        for (std::size_t p = 0; p < palette.size(); ++p) {
            if (sums[p][3] > 0) {
                for (std::size_t c = 0; c < 3; ++c) {
                    palette[p][c] = static_cast<int>(sums[p][c] / sums[p][3] + 0.5);
                }
            }
        }
    }
    assign();
    for (const std::array<int, 3>& c : palette) {
        out.palette.push_back(
            {static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]), static_cast<uint8_t>(c[2])});
    }
    for (std::size_t i = 0; i < pixels; ++i) {
        out.indices[i] = static_cast<uint8_t>(nearest[entry_of[i]]);
    }
    return out;
}

}  // namespace vhat
