// The views' one rule for holding keys, on a board that records what is done to it: whose keys a
// view may release, a terminal's taps, the minimum hold and a stalled program.
#include "virtual_hat/frontends/key_holds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "virtual_hat/core/machine.h"

namespace {

using vhat::kK1;
using vhat::kK2;
using vhat::kUp;

class FakeBoard : public vhat::BoardAccess {
  public:
    void set_key(int key, bool down) override {
        down_[key] = down;
        log.push_back(std::string(vhat::kKeyLines[key].name) + (down ? "+" : "-"));
    }
    bool key_down(int key) const override { return down_[key]; }
    vhat::GlassRgb glass() const override { return {}; }
    uint64_t glass_generation() const override { return 0; }
    int backlight_percent() const override { return 0; }
    int frames() const override { return 0; }
    uint64_t last_frame_wire_us() const override { return 0; }
    uint64_t key_reads() const override { return 0; }
    void request_stop() override {}

    std::vector<std::string> log;
    std::array<bool, vhat::kBoardKeys> down_{};
};

constexpr uint64_t kMs = 1000;
constexpr uint64_t kTerminalHoldUs = 150 * kMs;

// Polls every 10 ms, as a running program does, from `from` to `to`.
void run(vhat::KeyHolds& holds, FakeBoard& board, uint64_t from, uint64_t to) {
    for (uint64_t t = from; t <= to; t += 10 * kMs) {
        holds.poll(t, board);
    }
}

// A key the script holds (HAT_KEYS='5500:K1+') is not a view's: typing it, tapping it or
// clicking it presses nothing, and nothing the view does releases it.
TEST(KeyHolds, AKeyHeldByTheScriptIsNeverReleasedByAView) {
    FakeBoard board;
    board.down_[kK1] = true;
    vhat::KeyHolds terminal, window;
    run(terminal, board, 0, 0);
    terminal.tap(kK1, 0, kTerminalHoldUs, board);
    window.press(kK1, 0, board);
    run(terminal, board, 10 * kMs, 500 * kMs);
    window.release(kK1, 300 * kMs, board);
    run(window, board, 300 * kMs, 600 * kMs);
    EXPECT_TRUE(board.key_down(kK1));
    EXPECT_TRUE(board.log.empty()) << board.log.front();
    EXPECT_FALSE(terminal.holds(kK1));
}

// A key two views hold is released by the last to let go, whichever pressed it.
TEST(KeyHolds, AKeyHeldByTwoViewsIsReleasedByTheLast) {
    FakeBoard board;
    for (bool first_lets_go_first : {true, false}) {
        board.log.clear();
        vhat::KeyHolds a, b;
        a.press(kUp, 0, board);
        b.press(kUp, 50 * kMs, board);
        vhat::KeyHolds& first = first_lets_go_first ? a : b;
        vhat::KeyHolds& second = first_lets_go_first ? b : a;
        first.release(kUp, 200 * kMs, board);
        EXPECT_TRUE(board.key_down(kUp));
        second.release(kUp, 300 * kMs, board);
        EXPECT_FALSE(board.key_down(kUp));
        EXPECT_EQ(board.log, (std::vector<std::string>{"UP+", "UP-"}));
    }
}

// A terminal's key is held 150 ms after its last tap; auto-repeat lengthens the hold without
// pressing again; a poll after a stall releases nothing.
TEST(KeyHolds, ATapIsHeldAfterItsLastRepeatAndOutlastsAStall) {
    FakeBoard board;
    vhat::KeyHolds terminal;
    run(terminal, board, 0, 0);
    terminal.tap(kK2, 0, kTerminalHoldUs, board);
    run(terminal, board, 10 * kMs, 100 * kMs);
    terminal.tap(kK2, 100 * kMs, kTerminalHoldUs, board);  // the terminal's auto-repeat
    run(terminal, board, 110 * kMs, 240 * kMs);
    EXPECT_TRUE(board.key_down(kK2));
    run(terminal, board, 250 * kMs, 250 * kMs);
    EXPECT_FALSE(board.key_down(kK2));
    EXPECT_EQ(board.log, (std::vector<std::string>{"K2+", "K2-"}));

    terminal.tap(kK2, 300 * kMs, kTerminalHoldUs, board);
    terminal.poll(310 * kMs, board);
    terminal.poll(900 * kMs, board);  // the program was kept from running
    EXPECT_TRUE(board.key_down(kK2)) << "released before the program could read it";
    terminal.poll(905 * kMs, board);
    EXPECT_FALSE(board.key_down(kK2));
}

// On the machine, the script and a view are both holders of a key: K1 is down from the first
// press to the last release, whichever holder comes first or lets go last, and the trace shows
// only those two changes.
TEST(KeyHolds, TheMachinesKeyIsDownWhileTheScriptOrAViewHoldsIt) {
    struct Case {
        const char* what;
        uint64_t script_down, script_up, view_down, view_up;
    };
    const Case cases[] = {
        {"the view presses first, the script lets go last", 200, 600, 100, 400},
        {"the view presses first and lets go last", 200, 400, 100, 600},
        {"the script presses first and lets go last", 100, 600, 200, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vhat::Clock clock;
        clock.start(true);
        vhat::Machine machine(clock);
        vhat::Settings settings;
        settings.keys = {{c.script_down * kMs, kK1, true}, {c.script_up * kMs, kK1, false}};
        ASSERT_EQ(machine.start(settings, false), "");
        struct Changes final : vhat::Machine::Observer {
            void key_changed(uint64_t t, int key, bool down) override {
                lines.push_back(std::to_string(t / kMs) + " " +
                                std::string(vhat::kKeyLines[key].name) + (down ? " down" : " up"));
            }
            void frame_completed(uint64_t, int) override {}
            void controller_warned(uint64_t, std::string_view) override {}
            std::vector<std::string> lines;
        } changes;
        machine.set_observer(&changes);
        vhat::KeyHolds view;
        for (uint64_t ms = 0; ms <= 700; ms += 10) {
            clock.set(ms * kMs);
            machine.apply_keys(ms * kMs);
            view.poll(ms * kMs, machine);
            if (ms == c.view_down) {
                view.press(kK1, ms * kMs, machine);
            }
            if (ms == c.view_up) {
                view.release(kK1, ms * kMs, machine);
            }
            if (machine.key_down(kK1) != (ms >= 100 && ms < 600)) {
                ADD_FAILURE() << "K1 " << (machine.key_down(kK1) ? "down" : "up") << " at " << ms
                              << " ms";
                break;
            }
        }
        EXPECT_EQ(changes.lines, (std::vector<std::string>{"100 K1 down", "600 K1 up"}));
    }
}

}  // namespace
