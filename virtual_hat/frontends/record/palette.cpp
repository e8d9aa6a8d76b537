/*
 * Reduces a picture to at most max_colours colours and gives each pixel an index into them. Pixels
 * are first counted into distinct colours, and the palette is worked out from those counted
 * entries, not from the pixels. With few enough colours the entries become the palette as they
 * are; otherwise boxes of entries are split at weighted medians, their means become the palette,
 * and rounds of reassigning and averaging move it. entry_of links each pixel to its colour's
 * entry, and nearest links that entry to its palette slot.
 */
#include "virtual_hat/frontends/record/palette.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace vhat {

namespace {

constexpr int kRefinements = 4;

struct Entry {
    std::array<uint8_t, 3> rgb;
    uint32_t count;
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

}  // namespace

Quantised quantise(const uint8_t* rgb, std::size_t pixels, int max_colours) {
    // Indices are bytes, so 256 is the most a palette may hold.
    max_colours = std::clamp(max_colours, 1, 256);
    // The picture's colours and how often each comes.
    std::unordered_map<uint32_t, uint32_t> slot_of;
    std::vector<Entry> entries;
    std::vector<uint32_t> entry_of(pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        const uint8_t* p = rgb + 3 * i;
        const uint32_t key = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        auto [it, added] = slot_of.try_emplace(key, static_cast<uint32_t>(entries.size()));
        if (added) {
            entries.push_back({{p[0], p[1], p[2]}, 0});
        }
        ++entries[it->second].count;
        entry_of[i] = it->second;
    }
    Quantised out;
    out.indices.resize(pixels);
    // No pixels at all also end here, with an empty palette. Past this point there are at least
    // two entries.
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
        // A copy, because *widest is overwritten below while the old bounds are still needed.
        const Box box = *widest;
        const auto axis = static_cast<std::size_t>(box.axis);
        std::sort(sorted.begin() + static_cast<std::ptrdiff_t>(box.begin),
                  sorted.begin() + static_cast<std::ptrdiff_t>(box.end),
                  [axis](const Entry& a, const Entry& b) { return a.rgb[axis] < b.rgb[axis]; });
        uint64_t total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            total += sorted[i].count;
        }
        // Moves the cut until the left part holds half the pixels, leaving at least one entry on
        // each side. Counts 1, 1, 6 stop at the last entry; counts 5, 1, 1, 1 cut after the first.
        std::size_t cut = box.begin + 1;
        for (uint64_t seen = sorted[box.begin].count; cut < box.end - 1 && 2 * seen < total;
             ++cut) {
            seen += sorted[cut].count;
        }
        *widest = measure(sorted, box.begin, cut);
        // Comes after the write through widest, since push_back may move the boxes.
        boxes.push_back(measure(sorted, cut, box.end));
    }
    std::vector<std::array<int, 3>> palette;
    for (const Box& box : boxes) {
        double n = 0, sum[3] = {0, 0, 0};
        for (std::size_t i = box.begin; i < box.end; ++i) {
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
    std::vector<uint32_t> nearest(entries.size());
    // A tie goes to the lower palette index, as only a smaller distance replaces the best.
    const auto assign = [&] {
        for (std::size_t e = 0; e < entries.size(); ++e) {
            int best = std::numeric_limits<int>::max();
            for (std::size_t p = 0; p < palette.size(); ++p) {
                const int d = distance(entries[e].rgb, palette[p]);
                if (d < best) {
                    best = d;
                    nearest[e] = static_cast<uint32_t>(p);
                }
            }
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
            // An entry that drew no colours keeps its place; averaging it would divide by zero.
            if (sums[p][3] > 0) {
                for (std::size_t c = 0; c < 3; ++c) {
                    palette[p][c] = static_cast<int>(sums[p][c] / sums[p][3] + 0.5);
                }
            }
        }
    }
    // The last round moved the palette after assigning, so the colours are matched once more to
    // what is output.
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
