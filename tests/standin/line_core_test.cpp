// The stand-in suite's GPIO calls (uapi_cases.h) made in-process against the line core, with the
// character device's own rules (the chips' open, the flags' checks) from the stand-in's code and
// no descriptor, socket or preload between: the same cases as through the stand-in, so that a
// change of either path that the other does not share shows here.
#include <gtest/gtest.h>

#include <linux/gpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/standin/uapi_cases.h"
#include "tests/standin/uapi_language.h"
#include "tests/support/case_name.h"
#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/standin_settings.h"
#include "virtual_hat/model/board.h"
#include "virtual_hat/model/line_core.h"

namespace {

using test::ProbeCase;
using test::uapi::errno_text;

// The probe's calls on the line core: descriptors are indexes into `open`, a chip's or a
// request's.
class LineCoreProbe {
  public:
    // The order of setup matters: the settings come first, as the chips, the board and the
    // script's keys are all taken from them. EXPECT_EQ does not leave the constructor, so a
    // setting that does not parse is reported as a failure and the case still runs its calls.
    explicit LineCoreProbe(const std::map<std::string, std::string>& env) {
        const std::string error = vhat::kernel::parse_standin_settings(env, settings_);
        EXPECT_EQ(error, "");
        chips_ = vhat::pi_chips(settings_.board, settings_.gpiochip);
        board_ = vhat::Board(settings_.board);  // the pads as the SoC resets them
        vhat::kernel::build_kernel_lines(lines_, board_, settings_);
        keys_ = settings_.machine.keys;
        apply_keys(0);
        // Edges are filed under the request's id until an `events` call takes them. The lambda
        // holds `this`, so a probe must stay where it was built and not be copied or moved.
        lines_.on_edge([this](const vhat::LineCore::Edge& e) {
            edges_[e.id].push_back({e.offset, e.rising, e.seqno, e.line_seqno});
        });
    }

    // The script's keys due by `time_us`, each at its own time, as the machine applies them.
    void apply_keys(uint64_t time_us) {
        // next_key_ only moves forward, so a key is applied once. The loop stops at the first key
        // that is not yet due, which needs keys_ in time order: with keys at 0, 500 and 900, a
        // call for 500 leaves next_key_ at 2.
        for (; next_key_ < keys_.size() && keys_[next_key_].time_us <= time_us; ++next_key_) {
            const vhat::KeyEvent& k = keys_[next_key_];
            board_.set_key(k.key, k.down);
            // The edges are taken after each key and at that key's own time, not at time_us, so a
            // press and its release due in the same call are both shown to the line core.
            lines_.edges(k.time_us);
        }
    }

    // Makes one call of a case and returns its answer as text: a new descriptor's name, a value or
    // an errno. The word count and the descriptor's kind are part of each match, so a `get` on a
    // chip ends in the test failure at the bottom, not in an errno.
    std::string call(const std::string& text) {
        const std::vector<std::string> p = test::uapi::split(text);
        // Decimal only, and text that is no number reads as 0. The word must exist, so a branch
        // checks p.size() before it asks for one.
        const auto num = [&p](std::size_t i) { return std::strtoll(p[i].c_str(), nullptr, 10); };
        if (p[0] == "open" && p.size() == 2 && p[1].rfind("/dev/gpiochip", 0) == 0) {
            // open_chip gives an index into the chips, or a negative errno; the number in the path
            // and the index need not be equal.
            const int chip = vhat::kernel::open_chip(
                settings_, chips_, std::atoi(p[1].c_str() + std::strlen("/dev/gpiochip")));
            return chip < 0 ? errno_text(-chip) : add({false, chip});
        }
        // The pointer is into open_, which add() may reallocate, so a branch must be done with `d`
        // before it adds a descriptor.
        const Descriptor* d = find(p.size() > 1 ? p[1] : "");
        if (d == nullptr) {
            return errno_text(EBADF);
        }
        if (p[0] == "chip" && p.size() == 2 && !d->request) {
            const vhat::PiChip& c = lines_.chip(d->index);
            return "gpiochip" + std::to_string(c.number) + " " + std::string(c.label) + " " +
                   std::to_string(c.lines);
        }
        if (p[0] == "req" && (p.size() == 4 || p.size() == 5) && !d->request) {
            gpio_v2_line_config config{};
            config.flags = static_cast<uint64_t>(num(3));
            // The flags are checked before the lines, and the request is made only when both pass.
            // With two things wrong, this order decides which errno the case sees.
            int result = vhat::kernel::check_line_config(config, 1);
            const std::vector<uint32_t> offsets = {static_cast<uint32_t>(num(2))};
            if (result == 0) {
                result = lines_.check(d->index, offsets);
            }
            if (result == 0) {
                // Only the lowest bit of the optional fifth word is the output value, so 3
                // requests a 1; without the word it is 0.
                result =
                    lines_.request(d->index, offsets, {config.flags},
                                   {p.size() == 5 ? static_cast<int>(num(4) & 1) : 0}, "probe");
            }
            return result < 0 ? errno_text(-result) : add({true, result});
        }
        if (p[0] == "reqs" && (p.size() == 4 || p.size() == 6) && !d->request) {
            gpio_v2_line_config config{};
            config.flags = static_cast<uint64_t>(num(3));
            std::vector<uint32_t> offsets;
            for (const std::string& offset : test::uapi::split_list(p[2])) {
                offsets.push_back(static_cast<uint32_t>(std::stoul(offset)));
            }
            // Each line starts from the request's common flags; the attribute below replaces them
            // where its mask says so. The config is what gets checked and this list is what gets
            // requested, so the two must be kept in step.
            std::vector<uint64_t> flags(offsets.size(), config.flags);
            if (p.size() == 6) {
                config.num_attrs = 1;
                config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_FLAGS;
                config.attrs[0].attr.flags = static_cast<uint64_t>(num(4));
                config.attrs[0].mask = static_cast<uint64_t>(num(5));
                for (std::size_t i = 0; i < offsets.size(); ++i) {
                    if ((config.attrs[0].mask >> i) & 1) {
                        flags[i] = config.attrs[0].attr.flags;
                    }
                }
            }
            int result =
                vhat::kernel::check_line_config(config, static_cast<unsigned>(offsets.size()));
            if (result == 0) {
                result = lines_.check(d->index, offsets);
            }
            if (result == 0) {
                result = lines_.request(d->index, offsets, flags,
                                        std::vector<int>(offsets.size(), 0), "probe");
            }
            return result < 0 ? errno_text(-result) : add({true, result});
        }
        if (p[0] == "events" && p.size() == 3 && d->request) {
            // The keys as the clock reaches them, until the request has had its events.
            const auto wanted = static_cast<std::size_t>(num(2));
            // Each pass applies at least the next key, so the loop ends. When the script runs out
            // of keys, the call returns the events there are, fewer than wanted, and does not
            // wait.
            while (edges_[d->index].size() < wanted && next_key_ < keys_.size()) {
                apply_keys(keys_[next_key_].time_us);
            }
            std::vector<test::uapi::Event>& events = edges_[d->index];
            const std::vector<test::uapi::Event> first(
                events.begin(),
                events.begin() + static_cast<long>(std::min(wanted, events.size())));
            // Only the events returned are dropped: of three waiting with two wanted, the third
            // stays for the next `events` call.
            events.erase(events.begin(), events.begin() + static_cast<long>(first.size()));
            return test::uapi::events_text(first);
        }
        if (p[0] == "get" && p.size() == 2 && d->request) {
            // The mask of 1 picks the request's first line, so on a request of several lines `get`
            // and `set` reach that one only.
            uint64_t bits = 0;
            const int result = lines_.get(d->index, 1, bits);
            return result < 0 ? errno_text(-result) : std::to_string(bits & 1);
        }
        if (p[0] == "set" && p.size() == 3 && d->request) {
            const int result = lines_.set(d->index, 1, static_cast<uint64_t>(num(2)));
            return result < 0 ? errno_text(-result) : "0";
        }
        if (p[0] == "line" && p.size() == 3 && !d->request) {
            const auto offset = static_cast<uint32_t>(num(2));
            // Tested here because info() returns no errno. A negative offset turns into a large
            // unsigned number and is refused as well.
            if (offset >= static_cast<uint32_t>(lines_.lines(d->index))) {
                return errno_text(EINVAL);
            }
            const vhat::LineCore::Info info = lines_.info(d->index, offset);
            return "user=" + std::string(info.consumer) + " " + test::uapi::flag_names(info.flags);
        }
        if (p[0] == "close" && p.size() == 2) {
            // A chip has nothing to release. The entry stays in open_ either way, so names are not
            // used again.
            if (d->request) {
                lines_.release(d->index);
            }
            return "0";
        }
        ADD_FAILURE() << "the in-process probe cannot make '" << text << "'";
        return "";
    }

  private:
    // A chip and a request can have the same index, so `request` decides which of the two is
    // meant.
    struct Descriptor {
        bool request;
        int index;  // chip index or request id
    };
    std::string add(Descriptor d) {
        open_.push_back(d);
        return "D" + std::to_string(open_.size() - 1);
    }
    // Turns a name such as "D3" back into entry 3 of open_; a name that add() has not given out
    // yields null.
    const Descriptor* find(const std::string& name) const {
        const std::size_t i = std::strtoul(name.c_str() + 1, nullptr, 10);
        return name.size() > 1 && name[0] == 'D' && i < open_.size() ? &open_[i] : nullptr;
    }

    vhat::kernel::StandinSettings settings_;
    vhat::PiChips chips_;
    vhat::Board board_;
    vhat::LineCore lines_;
    std::vector<Descriptor> open_;
    std::vector<vhat::KeyEvent> keys_;
    // The first key of keys_ not yet applied.
    std::size_t next_key_ = 0;
    std::map<int, std::vector<test::uapi::Event>> edges_;  // by request, not yet read
};

class LineCoreUapi : public testing::TestWithParam<ProbeCase> {};

// An expected line is "call = answer". The text before the first " = " is made as a call and
// joined to the answer it gets, so a mismatch shows the whole exchange. One probe serves all the
// lines of a case, as later calls name the descriptors that earlier ones opened.
TEST_P(LineCoreUapi, AnswersAsThroughTheStandin) {
    const ProbeCase& c = GetParam();
    LineCoreProbe probe(c.env);
    std::vector<std::string> lines;
    for (const std::string& expected : c.expected) {
        const std::string call = expected.substr(0, expected.find(" = "));
        lines.push_back(call + " = " + probe.call(call));
    }
    EXPECT_EQ(lines, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Gpio, LineCoreUapi, testing::ValuesIn(test::uapi::kGpioCases),
                         test::Named([](const ProbeCase& c) { return std::string(c.name); }));

}  // namespace
