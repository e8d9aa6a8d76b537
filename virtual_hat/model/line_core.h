// The GPIO line core: what the kernel's gpiolib keeps of the board's GPIO chips. The chips (from
// the one chip table, pi_chips.h), their lines' holders and consumer names, the line requests
// with their flags, reconfiguration and release, the lines the kernel holds itself (the SPI
// controller's, an overlay's), and the subscribers to edges and line-info changes. Every way a
// program reaches the lines goes through it: the GPIO character device's ioctls
// (kernel/gpio_uapi.h, its marshalling) and the lgpio calls of the virtual HAT (shims/), as the
// real lgpio makes its requests through that device. wiringPi writes the pads directly, as its
// register access bypasses the kernel's requests.
//
// The header chip's lines 0..53 are the board's pads (Board::line); the other chips' lines, and
// a pi4's header lines 54..57, are pads of the core's own that reach nothing. A line's level is
// the one rule of the board (Board::level, pad_level): the core only sets the pads.
//
// Flags are the kernel's uAPI v2 line flags (their values, LineFlag below); the core applies them
// as given, the protocol on top checks them first (a drive without an output, two biases: the
// character device's EINVAL).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "virtual_hat/model/board.h"
#include "virtual_hat/model/pi_chips.h"

namespace vhat {

// The kernel's line flags, by their uAPI v2 values (GPIO_V2_LINE_FLAG_*).
namespace line_flag {
inline constexpr uint64_t kUsed = 1ULL << 0;
inline constexpr uint64_t kActiveLow = 1ULL << 1;
inline constexpr uint64_t kInput = 1ULL << 2;
inline constexpr uint64_t kOutput = 1ULL << 3;
inline constexpr uint64_t kEdgeRising = 1ULL << 4;
inline constexpr uint64_t kEdgeFalling = 1ULL << 5;
inline constexpr uint64_t kOpenDrain = 1ULL << 6;
inline constexpr uint64_t kOpenSource = 1ULL << 7;
inline constexpr uint64_t kPullUp = 1ULL << 8;
inline constexpr uint64_t kPullDown = 1ULL << 9;
inline constexpr uint64_t kBiasDisabled = 1ULL << 10;
inline constexpr uint64_t kClockRealtime = 1ULL << 11;
inline constexpr uint64_t kClockHte = 1ULL << 12;
}  // namespace line_flag

// What changed of a line's info, by the uAPI's values (GPIO_V2_LINE_CHANGED_*).
enum class LineChange : uint32_t { kRequested = 1, kReleased = 2, kConfig = 3 };

class LineCore {
  public:
    static constexpr int kKernelHolder = -1;  // the holder of a line the kernel holds

    // A line's info as the kernel reports it.
    struct Info {
        bool used;
        std::string_view consumer;  // "" for a free line
        uint64_t flags;             // the holder's flags with used and a direction; a free
                                    // line's direction only
    };
    // An edge on a requested line that detects it: request `id`'s line `index` (its `offset`),
    // rising or falling, at `time_us`; the request's events so far and that line's, both from 1.
    struct Edge {
        int id;
        std::size_t index;
        uint32_t offset;
        bool rising;
        uint64_t time_us;
        uint32_t seqno;
        uint32_t line_seqno;
    };
    using EdgeHandler = std::function<void(const Edge&)>;
    using InfoHandler =
        std::function<void(int chip, const std::vector<uint32_t>& offsets, LineChange change)>;
    // A request's line on the header chip that the board does not expect (board_rules.h).
    using WarnHandler = std::function<void(std::string text)>;

    // Fresh chips of `chips` over `board`: every line free and undriven but those the device tree
    // gives the kernel's drivers (PiChip::holds), held by them; `strict_gpiod` gives a
    // released output the upstream kernel's rule (it becomes an input), else Raspberry Pi OS's
    // (it stays driven at its level). Either way a pad keeps its bias.
    void reset(const PiChips& chips, Board& board, bool strict_gpiod);

    int chips() const { return static_cast<int>(chips_.size()); }
    const PiChip& chip(int chip) const { return chips_[static_cast<std::size_t>(chip)].chip; }
    int lines(int chip) const { return chip_at(chip).chip.lines; }

    // The kernel's own hold on a line (the SPI controller's, an overlay's): busy to every request,
    // reported with `consumer` and `flags` (an output flag drives it, at its inactive level).
    void hold(int chip, uint32_t offset, std::string consumer, uint64_t flags);
    void unhold(int chip, uint32_t offset);

    // The time of the current call, for the edges and info changes it makes.
    void at(uint64_t time_us) {
        time_ = time_us;
        if (debouncing_ > 0) {
            settle(time_us);
        }
    }
    uint64_t time() const { return time_; }

    // Whether `offsets` could be requested: 0, -EINVAL for a line the chip does not have, -EBUSY
    // for one held (or named twice).
    int check(int chip, const std::vector<uint32_t>& offsets) const;
    // The id the next request will have.
    int next_id() const { return next_id_; }
    // Requests the lines (check() first), each with its flags and logical output value: the
    // request's id (from 1), or check()'s error.
    int request(int chip, const std::vector<uint32_t>& offsets, const std::vector<uint64_t>& flags,
                const std::vector<int>& values, std::string_view consumer);
    // New flags and values for every line of request `id`: 0, or -ENOENT for no such request.
    int reconfigure(int id, const std::vector<uint64_t>& flags, const std::vector<int>& values);
    // Frees the request's lines by the release rule: 0, or -ENOENT.
    int release(int id);
    // The logical values of the request's lines in `mask` (bit i: its line i): 0, -ENOENT.
    int get(int id, uint64_t mask, uint64_t& bits) const;
    // Sets them: 0, -EPERM where a line in `mask` is no output, -ENOENT.
    int set(int id, uint64_t mask, uint64_t bits);
    // A single line of request `id` (its index), set: the quick form of set().
    void set_line(int id, std::size_t index, int value);

    Info info(int chip, uint32_t offset) const;

    // The kernel's software debounce of request `id`'s line `index` (its index in the request):
    // a period of 0 turns it off. A change of a debounced line is an edge only once the line has
    // kept its new value for the whole period since its last change, and is timed then; a change
    // shorter than the period is none. The line info shows the period (debounce_us).
    void set_debounce(int id, std::size_t index, uint32_t period_us);
    uint32_t debounce_us(int chip, uint32_t offset) const {
        return line_at(chip, offset).debounce_us;
    }
    // When the first debounce period in progress ends, if any (the owner looks at the clock
    // then, so that the edge is sent on time).
    std::optional<uint64_t> next_settle() const;
    // The request holding the line: its id, kKernelHolder, or 0 while free.
    int holder(int chip, uint32_t offset) const { return line_at(chip, offset).holder; }
    uint64_t flags(int chip, uint32_t offset) const { return line_at(chip, offset).flags; }
    bool is_output(int chip, uint32_t offset) const { return line_at(chip, offset).output; }
    const std::vector<uint32_t>* offsets(int id) const;
    int request_chip(int id) const;
    // The line's physical level, 0 or 1, and its value as its holder sees it (active low
    // inverted).
    int level(int chip, uint32_t offset) const;
    int value(int chip, uint32_t offset) const;

    void on_edge(EdgeHandler handler) { edge_ = std::move(handler); }
    void on_info_changed(InfoHandler handler) { info_changed_ = std::move(handler); }
    void on_warning(WarnHandler handler) { warn_ = std::move(handler); }
    // After the pads changed (by a request or from outside: a key): the edges of the requested
    // lines, timed `time_us`, to the edge handler, then the owner's `changed` hook.
    void lines_changed(uint64_t time_us);
    // The edges alone (a key's, at its own time).
    void edges(uint64_t time_us) {
        if (edge_requests_ > 0) {
            detect_edges(time_us);
        }
    }
    void on_lines_changed(std::function<void()> hook) { changed_ = std::move(hook); }

  private:
    struct LineState {
        int holder = 0;  // 0 free, a request's id, or kKernelHolder
        std::string consumer;
        uint64_t flags = 0;   // the holder's flags (kept for a released output still driven)
        bool output = false;  // the pad drives the line
        bool value = false;   // the logical output value
        uint32_t debounce_us = 0;
    };
    struct ChipState {
        PiChip chip;
        std::vector<LineState> lines;
        std::vector<Line> pads;  // the lines that reach nothing
    };
    struct Request {
        int chip;
        std::vector<uint32_t> offsets;
        std::vector<int> values;  // each line's value at the last look, for the edges
        uint32_t seqno = 0;
        std::vector<uint32_t> line_seqno;
        // A debounced line's value as it last changed, and when its period ends (0: settled).
        std::vector<int> raw = {};
        std::vector<uint64_t> settles_at = {};
    };

    const ChipState& chip_at(int chip) const { return chips_[static_cast<std::size_t>(chip)]; }
    const LineState& line_at(int chip, uint32_t offset) const {
        return chip_at(chip).lines[offset];
    }
    Line& pad(int chip, uint32_t offset);
    const Line& pad(int chip, uint32_t offset) const;
    bool on_board(int chip, uint32_t offset) const {
        return chip_at(chip).chip.header && offset < static_cast<uint32_t>(kHeaderLines);
    }
    void configure(int chip, uint32_t offset, uint64_t flags, bool value);
    void update_pad(int chip, uint32_t offset);
    void changed(int chip, const std::vector<uint32_t>& offsets, LineChange change);
    void detect_edges(uint64_t time_us);
    void settle(uint64_t time_us);  // the debounce periods ended by `time_us`: their edges
    void send_edge(int id, Request& r, std::size_t i, int value, uint64_t time_us);

    std::vector<ChipState> chips_;
    Board* board_ = nullptr;
    bool strict_gpiod_ = false;
    std::map<int, Request> requests_;
    int next_id_ = 1;
    int edge_requests_ = 0;
    int debouncing_ = 0;  // debounce periods in progress  // requests with an edge flag on a line:
                          // none, no look for edges
    uint64_t time_ = 0;
    EdgeHandler edge_;
    InfoHandler info_changed_;
    WarnHandler warn_;
    std::function<void()> changed_;
};

}  // namespace vhat
