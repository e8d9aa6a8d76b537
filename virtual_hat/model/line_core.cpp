// The GPIO line core: the chips' lines, their holders and requests, edges and info changes.
#include "virtual_hat/model/line_core.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "virtual_hat/model/board_rules.h"

namespace vhat {

namespace {

// Keeps a LineState for each line of each chip and turns it into a pad: configure() and hold()
// store flags, direction and logical value, update_pad() derives mode, drive and latch from them,
// and value() reads the resulting level back. Requests live in a map by id. Calls that change a
// request's pads go on to lines_changed(), which looks for edges only while edge_requests_ is
// above 0 and then runs the owner's hook. A debounced line's change waits in raw and settles_at
// until settle() deals with it. reset() has to come first, since board_ is null until then.
bool active_low(uint64_t flags) {
    return (flags & line_flag::kActiveLow) != 0;
}

bool has_edge(uint64_t flags) {
    return (flags & (line_flag::kEdgeRising | line_flag::kEdgeFalling)) != 0;
}

}  // namespace

void LineCore::reset(const PiChips& chips, Board& board, bool strict_gpiod) {
    board_ = &board;
    strict_gpiod_ = strict_gpiod;
    chips_.clear();
    for (const PiChip& c : chips.chips) {
        const auto lines = static_cast<std::size_t>(c.lines);
        // Lines and pads both get one entry per line, so an offset below lines.size() fits either;
        // the header chip's pads for board lines stay unused, as pad() goes to the board for them.
        // The `chip` argument elsewhere is the position in this vector, not the chip's number.
        chips_.push_back({c, std::vector<LineState>(lines), std::vector<Line>(lines)});
    }
    requests_.clear();
    next_id_ = 1;
    edge_requests_ = 0;
    time_ = 0;
    // The lines the device tree gives the kernel's own drivers (a status LED, a regulator).
    for (int chip = 0; chip < static_cast<int>(chips_.size()); ++chip) {
        for (const KernelHold& h : chips_[static_cast<std::size_t>(chip)].chip.holds) {
            hold(chip, static_cast<uint32_t>(h.offset), std::string(h.consumer),
                 line_flag::kUsed | (h.output ? line_flag::kOutput : line_flag::kInput) |
                     (h.active_low ? line_flag::kActiveLow : 0));
        }
    }
}

Line& LineCore::pad(int chip, uint32_t offset) {
    return on_board(chip, offset) ? board_->line(static_cast<int>(offset))
                                  : chips_[static_cast<std::size_t>(chip)].pads[offset];
}

const Line& LineCore::pad(int chip, uint32_t offset) const {
    // board_ points to a non-const Board even inside a const method, so as_const is what selects
    // the read-only access.
    return on_board(chip, offset) ? std::as_const(*board_).line(static_cast<int>(offset))
                                  : chip_at(chip).pads[offset];
}

void LineCore::update_pad(int chip, uint32_t offset) {
    const LineState& s = line_at(chip, offset);
    Line& p = pad(chip, offset);
    // Output is tested before the holder, because a released output can have holder 0 and still
    // drive its line.
    p.mode = s.output ? Line::kOutput : s.holder != 0 ? Line::kInput : Line::kUnclaimed;
    p.open_drain = s.output && (s.flags & line_flag::kOpenDrain);
    p.open_source = s.output && (s.flags & line_flag::kOpenSource);
    if (s.output) {
        // The latch is the physical level: value true on an active-low line gives 1 ^ 1 = 0, so
        // the pad drives low. For an input the old latch stays.
        p.latch = (s.value ? 1 : 0) ^ (active_low(s.flags) ? 1 : 0);
    }
}

void LineCore::configure(int chip, uint32_t offset, uint64_t flags, bool value) {
    LineState& s = chips_[static_cast<std::size_t>(chip)].lines[offset];
    s.flags = flags;
    // With neither direction flag the line keeps its direction and its stored value, but the new
    // flags still count: update_pad() below works out the latch again with the new polarity.
    if (flags & line_flag::kOutput) {
        s.output = true;
        s.value = value;
    } else if (flags & line_flag::kInput) {
        s.output = false;
    }
    // The pad's bias: set by a bias flag and kept until another sets it ("as is" keeps it).
    Line& p = pad(chip, offset);
    if (flags & line_flag::kPullUp) {
        p.pull = Line::kPullUp;
    } else if (flags & line_flag::kPullDown) {
        p.pull = Line::kPullDown;
    } else if (flags & line_flag::kBiasDisabled) {
        p.pull = Line::kPullNone;
    }
    update_pad(chip, offset);
}

// Sets the state and the pad only. No edge, info or change handler runs from here, so a caller
// that needs them told calls lines_changed() itself.
void LineCore::hold(int chip, uint32_t offset, std::string consumer, uint64_t flags) {
    LineState& s = chips_[static_cast<std::size_t>(chip)].lines[offset];
    s.holder = kKernelHolder;
    s.consumer = std::move(consumer);
    s.flags = flags;
    s.output = (flags & line_flag::kOutput) != 0;
    s.value = false;  // inactive: a chip select (active low) idles high
    update_pad(chip, offset);
}

void LineCore::unhold(int chip, uint32_t offset) {
    LineState& s = chips_[static_cast<std::size_t>(chip)].lines[offset];
    // A line that is free or belongs to a request is left as it is. For a kernel line the state is
    // wiped, while the pad keeps its pull and latch.
    if (s.holder != kKernelHolder) {
        return;
    }
    s = LineState{};
    Line& p = pad(chip, offset);
    p.mode = Line::kUnclaimed;
    p.open_drain = false;
    p.open_source = false;
}

int LineCore::check(int chip, const std::vector<uint32_t>& offsets) const {
    const ChipState& c = chip_at(chip);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t offset = offsets[i];
        // The range test comes first because the next test indexes lines with this offset.
        if (offset >= c.lines.size()) {
            return -EINVAL;
        }
        // Only the offsets before this one are searched, so a repeat is caught at its second
        // place: {4, 17, 4} passes 4 and 17 and fails at the third entry.
        if (c.lines[offset].holder != 0 ||
            std::find(offsets.begin(), offsets.begin() + static_cast<long>(i), offset) !=
                offsets.begin() + static_cast<long>(i)) {
            return -EBUSY;
        }
    }
    return 0;
}

int LineCore::request(int chip, const std::vector<uint32_t>& offsets,
                      const std::vector<uint64_t>& flags, const std::vector<int>& values,
                      std::string_view consumer) {
    if (const int error = check(chip, offsets); error != 0) {
        return error;
    }
    // The id is taken only after check() passed, so a refused request uses none up and next_id()
    // stays right.
    const int id = next_id_++;
    const bool had_edges = edge_requests_ > 0;
    Request r{chip, offsets, {}, 0, std::vector<uint32_t>(offsets.size(), 0)};
    bool edges = false;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        LineState& s = chips_[static_cast<std::size_t>(chip)].lines[offsets[i]];
        s.holder = id;
        s.consumer = consumer.empty() ? "?" : std::string(consumer);
        configure(chip, offsets[i], flags[i], values[i] != 0);
        edges = edges || has_edge(flags[i]);
    }
    // While no request wants edges, detect_edges() does not run and the stored values go stale.
    // They are read after the new pads are configured, so a level this request has just changed is
    // the starting value and not an edge.
    if (edges && !had_edges) {
        // Nobody looked for edges until now: every request's values are as they are.
        for (auto& [other, o] : requests_) {
            for (std::size_t i = 0; i < o.offsets.size(); ++i) {
                o.values[i] = value(o.chip, o.offsets[i]);
            }
        }
    }
    // Counts requests, not lines: a request with edge flags on three lines adds 1, and release()
    // takes 1 off again.
    edge_requests_ += edges ? 1 : 0;
    // The others' edges first: the new request sees its lines as they are now.
    lines_changed(time_);
    for (uint32_t offset : offsets) {
        r.values.push_back(value(chip, offset));
    }
    requests_.emplace(id, std::move(r));
    for (uint32_t offset : offsets) {
        if (on_board(chip, offset)) {
            board_->take_spi_pin(static_cast<int>(offset));  // the pad is a GPIO now
        }
    }
    if (warn_ && chip_at(chip).chip.header) {
        for (uint32_t offset : offsets) {
            if (offset < static_cast<uint32_t>(kHeaderLines)) {
                const LineState& s = line_at(chip, offset);
                // Input is passed from the flag and not as "no output", so an as-is request on an
                // undriven line claims neither direction.
                check_claim(static_cast<int>(offset), s.output, (s.flags & line_flag::kInput) != 0,
                            pad(chip, offset).pull, warn_);
            }
        }
    }
    // Comes last, so a handler finds the request already stored and its lines configured.
    changed(chip, offsets, LineChange::kRequested);
    return id;
}

int LineCore::reconfigure(int id, const std::vector<uint64_t>& flags,
                          const std::vector<int>& values) {
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return -ENOENT;
    }
    Request& r = found->second;
    bool edges_before = false;
    bool edges_after = false;
    for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        // The old flags have to be read before configure() overwrites them, or the count below
        // would drift.
        edges_before = edges_before || has_edge(line_at(r.chip, r.offsets[i]).flags);
        edges_after = edges_after || has_edge(flags[i]);
    }
    // Here the values are read before the new settings are applied, so a value that these settings
    // change shows up as a change in lines_changed().
    if (edges_after && edge_requests_ == 0) {
        for (auto& [other, o] : requests_) {
            for (std::size_t i = 0; i < o.offsets.size(); ++i) {
                o.values[i] = value(o.chip, o.offsets[i]);
            }
        }
    }
    // Moves by at most one: gaining edge flags gives 1 - 0 = 1, dropping them 0 - 1 = -1, and
    // keeping them 0.
    edge_requests_ += (edges_after ? 1 : 0) - (edges_before ? 1 : 0);
    for (std::size_t i = 0; i < r.offsets.size(); ++i) {
        configure(r.chip, r.offsets[i], flags[i], values[i] != 0);
    }
    lines_changed(time_);
    changed(r.chip, r.offsets, LineChange::kConfig);
    return 0;
}

int LineCore::release(int id) {
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return -ENOENT;
    }
    // Moved out of the map before the pads change: lines_changed() then sends no edges for the
    // released lines, while their offsets are still at hand for the info change.
    const Request r = std::move(found->second);
    requests_.erase(found);
    // A period still running ends with its request, so it leaves the count that at() and
    // next_settle() go by.
    for (uint64_t at : r.settles_at) {
        debouncing_ -= at != 0 ? 1 : 0;
    }
    bool edges = false;
    for (uint32_t offset : r.offsets) {
        LineState& s = chips_[static_cast<std::size_t>(r.chip)].lines[offset];
        edges = edges || has_edge(s.flags);
        s.holder = 0;
        s.consumer.clear();
        s.debounce_us = 0;
        // Raspberry Pi OS kernels leave a released output driven at its level (its flags kept
        // for that); with strict_gpiod, as upstream, it becomes an input.
        if (strict_gpiod_ || !s.output) {
            s.flags = 0;
            s.output = false;
        }
        update_pad(r.chip, offset);
    }
    edge_requests_ -= edges ? 1 : 0;
    lines_changed(time_);
    changed(r.chip, r.offsets, LineChange::kReleased);
    return 0;
}

int LineCore::get(int id, uint64_t mask, uint64_t& bits) const {
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return -ENOENT;
    }
    const Request& r = found->second;
    bits = 0;
    for (std::size_t i = 0; i < r.offsets.size() && i < 64; ++i) {
        if ((mask >> i) & 1 && value(r.chip, r.offsets[i])) {
            bits |= 1ULL << i;
        }
    }
    return 0;
}

int LineCore::set(int id, uint64_t mask, uint64_t bits) {
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return -ENOENT;
    }
    const Request& r = found->second;
    // All the lines in the mask are tested before one is written, so -EPERM leaves every output as
    // it was. Lines past the 64th have no bit and are skipped.
    for (std::size_t i = 0; i < r.offsets.size() && i < 64; ++i) {
        if ((mask >> i) & 1 && !line_at(r.chip, r.offsets[i]).output) {
            return -EPERM;  // only outputs can be set
        }
    }
    for (std::size_t i = 0; i < r.offsets.size() && i < 64; ++i) {
        if ((mask >> i) & 1) {
            chips_[static_cast<std::size_t>(r.chip)].lines[r.offsets[i]].value = (bits >> i) & 1;
            update_pad(r.chip, r.offsets[i]);
        }
    }
    lines_changed(time_);
    return 0;
}

void LineCore::set_line(int id, std::size_t index, int value) {
    const auto found = requests_.find(id);
    if (found == requests_.end()) {
        return;
    }
    const Request& r = found->second;
    LineState& s = chips_[static_cast<std::size_t>(r.chip)].lines[r.offsets[index]];
    s.value = value != 0;
    // Only the latch is written; mode and drive stay as the last configure() left them. `index`
    // has to be one of the request's lines.
    Line& p = pad(r.chip, r.offsets[index]);
    p.latch = (s.value ? 1 : 0) ^ (active_low(s.flags) ? 1 : 0);
    if (edge_requests_ > 0 || changed_) {
        lines_changed(time_);
    }
}

LineCore::Info LineCore::info(int chip, uint32_t offset) const {
    const LineState& s = line_at(chip, offset);
    const uint64_t direction = s.output ? line_flag::kOutput : line_flag::kInput;
    if (s.holder == 0) {
        return {false, {}, direction};
    }
    uint64_t flags = line_flag::kUsed | s.flags;
    // An as-is request carries no direction flag, so the line's present direction is reported
    // instead.
    if (!(flags & (line_flag::kInput | line_flag::kOutput))) {
        flags |= direction;
    }
    return {true, s.consumer, flags};
}

const std::vector<uint32_t>* LineCore::offsets(int id) const {
    const auto found = requests_.find(id);
    return found == requests_.end() ? nullptr : &found->second.offsets;
}

int LineCore::request_chip(int id) const {
    const auto found = requests_.find(id);
    return found == requests_.end() ? -1 : found->second.chip;
}

int LineCore::level(int chip, uint32_t offset) const {
    if (on_board(chip, offset)) {
        return board_->level(static_cast<int>(offset));
    }
    return pad_level(pad(chip, offset));  // reaches nothing: its driver, else its bias
}

int LineCore::value(int chip, uint32_t offset) const {
    const LineState& s = line_at(chip, offset);
    // Polarity counts only for a request's line. At level 0 an active-low line reads 1 while
    // request 3 holds it, and 0 once it is free or the kernel's, even if its flags are kept.
    return level(chip, offset) ^ (s.holder > 0 && active_low(s.flags) ? 1 : 0);
}

void LineCore::lines_changed(uint64_t time_us) {
    if (edge_requests_ > 0) {
        detect_edges(time_us);
    }
    if (changed_) {
        changed_();
    }
}

void LineCore::detect_edges(uint64_t time_us) {
    // The edge handler is called from inside this walk, so it must not release the request being
    // walked.
    for (auto& [id, r] : requests_) {
        for (std::size_t i = 0; i < r.offsets.size(); ++i) {
            const uint32_t offset = r.offsets[i];
            const int v = value(r.chip, offset);
            const uint32_t period = line_at(r.chip, offset).debounce_us;
            if (period > 0 && i < r.raw.size()) {
                // With a period of 5000, a change at 1000 is due at 6000; a change back at 3000
                // moves that to 8000, where settle() finds the old value again and sends nothing.
                if (v != r.raw[i]) {
                    // the period starts again at every change, as the kernel's timer does
                    r.raw[i] = v;
                    // A restart of a running period is not counted again, as settle() takes off
                    // only one.
                    debouncing_ += r.settles_at[i] == 0 ? 1 : 0;
                    r.settles_at[i] = time_us + period;
                }
                continue;
            }
            if (v != r.values[i]) {
                send_edge(id, r, i, v, time_us);
            }
        }
    }
}

void LineCore::send_edge(int id, Request& r, std::size_t i, int value, uint64_t time_us) {
    // Stored before the flag test: a line that detects only rising edges must still note the fall,
    // or its next rise would look like no change.
    r.values[i] = value;
    const uint64_t edge = value ? line_flag::kEdgeRising : line_flag::kEdgeFalling;
    if (!(line_at(r.chip, r.offsets[i]).flags & edge)) {
        return;
    }
    ++r.line_seqno[i];
    ++r.seqno;
    if (edge_) {
        edge_({id, i, r.offsets[i], value != 0, time_us, r.seqno, r.line_seqno[i]});
    }
}

void LineCore::settle(uint64_t time_us) {
    for (auto& [id, r] : requests_) {
        for (std::size_t i = 0; i < r.settles_at.size(); ++i) {
            // 0 means no period is running; one that ends exactly at time_us is already over.
            if (r.settles_at[i] == 0 || r.settles_at[i] > time_us) {
                continue;
            }
            const uint64_t at = r.settles_at[i];
            r.settles_at[i] = 0;
            --debouncing_;
            if (r.raw[i] != r.values[i]) {
                send_edge(id, r, i, r.raw[i], at);  // timed when the period ended
            }
        }
    }
}

void LineCore::set_debounce(int id, std::size_t index, uint32_t period_us) {
    const auto found = requests_.find(id);
    if (found == requests_.end() || index >= found->second.offsets.size()) {
        return;
    }
    Request& r = found->second;
    // The first debounce on a request sizes both vectors for all its lines; until then they are
    // empty and detect_edges() treats its lines as not debounced.
    if (r.raw.size() != r.offsets.size()) {
        r.raw = r.values;
        r.settles_at.assign(r.offsets.size(), 0);
    }
    LineState& s = chips_[static_cast<std::size_t>(r.chip)].lines[r.offsets[index]];
    s.debounce_us = period_us;
    if (period_us == 0 && r.settles_at[index] != 0) {
        r.settles_at[index] = 0;  // no period any more: the line's changes are edges at once
        --debouncing_;
    }
    // Starts from the present value, so only a later change begins a period.
    r.raw[index] = value(r.chip, r.offsets[index]);
}

std::optional<uint64_t> LineCore::next_settle() const {
    std::optional<uint64_t> next;
    // The count saves a walk over all requests when nothing is being debounced.
    if (debouncing_ == 0) {
        return next;
    }
    for (const auto& [id, r] : requests_) {
        for (uint64_t at : r.settles_at) {
            if (at != 0 && (!next || at < *next)) {
                next = at;
            }
        }
    }
    return next;
}

void LineCore::changed(int chip, const std::vector<uint32_t>& offsets, LineChange change) {
    if (info_changed_) {
        info_changed_(chip, offsets, change);
    }
}

}  // namespace vhat
