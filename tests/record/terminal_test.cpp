// The terminal view as a person meets it: the real demo in a tmux pane of known size, keys typed
// into the pane, the screen read back with its colours. The half blocks' colours rebuild the
// picture, which must be the captured glass as lit (area-averaged where the pane is small); the
// program's lines appear beside it or below it as the layout says, the legend on the last row;
// however the run ends, the terminal's modes and its scroll region are back as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/record/tmux.h"
#include "tests/support/captures.h"
#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/picture_check.h"
#include "tests/support/run.h"

namespace {

enum class Ending { kCtrlC, kSigterm, kStopTime };

struct PaneCase {
    int columns, rows;
    int side;     // the picture's pixels a side in that pane
    bool beside;  // the program's output to the picture's right, else below it
    Ending ending;
    int status;  // as the shell reports it
};
const PaneCase kPanes[] = {
    {140, 80, 128, false, Ending::kCtrlC, 130},
    {80, 24, 46, true, Ending::kSigterm, 143},
    {100, 40, 78, true, Ending::kStopTime, 0},
};
// The stop-time case presses its keys by script, after the key test has surely started (at about
// 5.3 s), and reads the screen after the stop: the view's last frame and lines stay where they
// were drawn, scrolled up by the lines the run prints as it ends.
constexpr const char* kScriptedKeys = "6000:UP~200 6500:K1~200";
constexpr int kStopMs = 7500;
// The frames before the keys': the two scenes and the key test's diagram.
constexpr std::size_t kFramesBeforeKeys = 3;
// How long the view, a frame or a line may take to come on such a machine; a test that works
// never waits for it to pass.
constexpr double kReadyS = 60;

std::string describe(const PaneCase& c) {
    const char* ending = c.ending == Ending::kCtrlC     ? "ctrl_c"
                         : c.ending == Ending::kSigterm ? "sigterm"
                                                        : "stop_time";
    return std::to_string(c.columns) + "x" + std::to_string(c.rows) + "_" + ending;
}

// The picture the pane should show for `frame`, `side` pixels a side: lit, then each shown
// pixel the area average of the glass under it (glass pixels at its edges weighed by how much of
// them it covers), rounded.
std::vector<uint32_t> expected_pixels(const test::Frame& frame, int side) {
    // How much of glass pixel g shown pixel p covers, in 1/side of a glass pixel.
    const auto cover = [side](int p, int g) {
        const int lo = std::max(p * 128, g * side), hi = std::min((p + 1) * 128, (g + 1) * side);
        return std::max(0, hi - lo);
    };
    std::vector<uint32_t> out(static_cast<std::size_t>(side) * side);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            uint64_t sum[3] = {0, 0, 0};
            for (int gy = 0; gy < 128; ++gy) {
                const int wy = cover(y, gy);
                for (int gx = 0; wy > 0 && gx < 128; ++gx) {
                    const int w = wy * cover(x, gx);
                    const std::size_t i = (static_cast<std::size_t>(gy) * 128 + gx) * 3;
                    for (int ch = 0; ch < 3; ++ch) {
                        sum[ch] +=
                            uint64_t(w) * ((frame.image.rgb[i + ch] * frame.backlight + 50) / 100);
                    }
                }
            }
            uint32_t c = 0;
            for (uint64_t v : sum) {
                c = (c << 8) | static_cast<uint32_t>((v + 8192) / 16384);
            }
            out[static_cast<std::size_t>(y) * side + x] = c;
        }
    }
    return out;
}

// How the pane's top rows differ from `frame` lit at `side` pixels a side, drawn in half blocks
// with nothing of it beyond the picture's width: one line per difference, at most `most` of them
// (empty when the pane shows the picture).
std::vector<std::string> picture_differences(const rec::Screen& screen, const test::Frame& frame,
                                             int side, int most) {
    std::vector<std::string> out;
    const std::vector<uint32_t> want = expected_pixels(frame, side);
    for (int row = 0; row < (side + 1) / 2 && static_cast<int>(out.size()) < most; ++row) {
        if (screen.size() <= static_cast<std::size_t>(row) ||
            screen[row].size() < static_cast<std::size_t>(side)) {
            out.push_back("row " + std::to_string(row) +
                          " is short: " + rec::row_text(screen, row));
            break;
        }
        for (int x = 0; x < side && static_cast<int>(out.size()) < most; ++x) {
            const rec::Cell& cell = screen[row][x];
            const uint32_t upper = want[static_cast<std::size_t>(2 * row) * side + x];
            const uint32_t lower =
                2 * row + 1 < side ? want[static_cast<std::size_t>(2 * row + 1) * side + x] : 0;
            if (cell.text != "\xE2\x96\x80" || cell.fg != static_cast<int32_t>(upper) ||
                cell.bg != static_cast<int32_t>(lower)) {
                std::ostringstream line;
                line << "cell " << x << "," << row << ": '" << cell.text << "' fg " << std::hex
                     << cell.fg << " bg " << cell.bg << ", want " << upper << " / " << lower
                     << " (side " << std::dec << side << ")";
                out.push_back(line.str());
            }
        }
        if (screen[row].size() > static_cast<std::size_t>(side) &&
            screen[row][side].text == "\xE2\x96\x80") {
            out.push_back("row " + std::to_string(row) + " goes on past the picture's width");
        }
    }
    return out;
}

// Whether the pane shows `frame` lit at `side`: what expect_picture checks, without failing the
// test.
bool shows_picture(const rec::Screen& screen, const test::Frame& frame, int side) {
    return picture_differences(screen, frame, side, 1).empty();
}

// Checks that the pane's top rows are `frame` lit at `side`; returns the picture's rows. A
// failure lists the first cells that differ, and compares the picture rebuilt from the half
// blocks with the one wanted (test::picture_mismatch: the pixels, and the pictures kept).
int expect_picture(const rec::Screen& screen, const test::Frame& frame, int side) {
    const std::vector<std::string> differences = picture_differences(screen, frame, side, 6);
    if (!differences.empty()) {
        const std::vector<uint32_t> want = expected_pixels(frame, side);
        test::RgbImage shown{side, side, {}}, wanted{side, side, {}};
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const std::size_t row = static_cast<std::size_t>(y / 2);
                int32_t c = -1;
                if (row < screen.size() && static_cast<std::size_t>(x) < screen[row].size()) {
                    c = y % 2 == 0 ? screen[row][x].fg : screen[row][x].bg;
                }
                const uint32_t s = c < 0 ? 0u : static_cast<uint32_t>(c);
                const uint32_t w = want[static_cast<std::size_t>(y) * side + x];
                shown.rgb.insert(shown.rgb.end(),
                                 {static_cast<uint8_t>(s >> 16), static_cast<uint8_t>(s >> 8),
                                  static_cast<uint8_t>(s)});
                wanted.rgb.insert(wanted.rgb.end(),
                                  {static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 8),
                                   static_cast<uint8_t>(w)});
            }
        }
        std::string cells;
        for (const std::string& difference : differences) {
            cells += "\n  " + difference;
        }
        ADD_FAILURE() << "the pane's picture is not frame " << frame.number << ":" << cells << "\n"
                      << test::picture_mismatch(shown, wanted,
                                                "terminal picture " + std::to_string(side));
    }
    return (side + 1) / 2;
}

// The text of a row from column `from` on.
std::string text_from(const rec::Screen& screen, std::size_t row, int from) {
    std::string text;
    if (row < screen.size()) {
        for (std::size_t col = static_cast<std::size_t>(from); col < screen[row].size(); ++col) {
            text += screen[row][col].text.empty() ? " " : screen[row][col].text;
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

class TerminalTest : public testing::TestWithParam<PaneCase> {};

TEST_P(TerminalTest, ShowsTheGlassTakesKeysAndRestores) {
    REC_NEED_TMUX();
    const PaneCase& c = GetParam();
    const std::string dir = test::make_temp_dir("terminal");
    const std::string frames_dir = dir + "/frames";
    std::string env = "HAT_DISPLAY=terminal HAT_CLOCK=real HAT_CAPTURE='" + frames_dir + "'";
    const bool scripted = c.ending == Ending::kStopTime;
    if (scripted) {
        env += " HAT_STOP_AT=" + std::to_string(kStopMs) + " HAT_KEYS='" + kScriptedKeys + "'";
    }
    // After the run the shell waits, when the keys are scripted, until the test has read the
    // screen the run left (the file `go`), then scrolls it away.
    const std::string wait_for_go =
        scripted ? "while [ ! -e '" + dir + "/go' ]; do sleep 0.05; done\n" : "";
    rec::Tmux tmux(dir, c.columns, c.rows,
                   "cd '" + test::kBuildDir + "'\n" + "stty -a > '" + dir + "/before'\n" +
                       "trap : INT TERM\n" + "env " + env + " '" + test::kDemoLgpio + "'\n" +
                       "echo \"status $?\" > '" + dir + "/status'\n" + "stty -a > '" + dir +
                       "/after'\n" + wait_for_go + "seq 1 200\necho END\nsleep 60\n");
    ASSERT_TRUE(tmux.ok());
    const auto frame_count = [&] { return test::read_frames(frames_dir).size(); };
    const auto shows = [&](const std::string& text) {
        return tmux.capture(false).find(text) != std::string::npos;
    };
    rec::Screen screen;
    std::vector<test::Frame> frames;
    std::size_t before_keys = kFramesBeforeKeys;
    if (scripted) {
        ASSERT_TRUE(rec::Tmux::wait_for([&] { return access((dir + "/after").c_str(), F_OK) == 0; },
                                        kStopMs / 1000 + kReadyS))
            << tmux.capture(false);
        // The screen as the view left it: the legend was its last row.
        const rec::Screen now = rec::parse_screen(tmux.capture(false));
        int legend = static_cast<int>(now.size()) - 1;
        while (legend >= 0 &&
               rec::row_text(now, static_cast<std::size_t>(legend)).rfind("keys  1 K1", 0) != 0) {
            --legend;
        }
        ASSERT_GE(legend, 0) << "no legend on the screen:\n" << tmux.capture(false);
        const int scrolled = c.rows - 1 - legend;
        screen = rec::parse_screen(tmux.capture_lines(true, -scrolled, c.rows - 1 - scrolled));
        frames = test::read_frames(frames_dir);
        test::write_file(dir + "/go", "");
    } else {
        ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("Key Task"); }, kReadyS))
            << tmux.capture(false);
        // The key test's diagram is drawn; each key then gives two frames (held, free).
        ASSERT_TRUE(rec::Tmux::wait_for([&] { return frame_count() >= 1; }, kReadyS));
        before_keys = frame_count();
        tmux.send("Up");
        ASSERT_TRUE(rec::Tmux::wait_for([&] { return frame_count() >= before_keys + 2; }, kReadyS))
            << "UP typed: " << frame_count() - before_keys << " frames";
        tmux.send("1");
        ASSERT_TRUE(rec::Tmux::wait_for([&] { return frame_count() >= before_keys + 4; }, kReadyS))
            << "1 typed: " << frame_count() - before_keys << " frames";

        // The view draws the last frame and the key lines at its next refreshes, which a busy
        // machine may put off: the screen is read again until it shows them, or the time is up
        // and the last screen read is the one checked.
        rec::Tmux::wait_for(
            [&] {
                screen = rec::parse_screen(tmux.capture(true));
                frames = test::read_frames(frames_dir);
                const std::string text = tmux.capture(false);
                return !frames.empty() && shows_picture(screen, frames.back(), c.side) &&
                       text.find("UP Press") != std::string::npos &&
                       text.find("K1 Press") != std::string::npos;
            },
            kReadyS);
    }
    ASSERT_EQ(frames.size(), before_keys + 4) << "no frame after the keys' own";
    const int picture_rows = expect_picture(screen, frames.back(), c.side);
    // The program's own lines where the layout puts them: in the columns right of the picture,
    // or in the rows below it; the legend on the last row.
    std::string output;
    const std::size_t first_row = c.beside ? 0 : static_cast<std::size_t>(picture_rows);
    for (std::size_t row = first_row; row + 1 < static_cast<std::size_t>(c.rows); ++row) {
        output += text_from(screen, row, c.beside ? c.side + 1 : 0) + "\n";
    }
    EXPECT_NE(output.find("\nUP Press\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nK1 Press\n"), std::string::npos) << output;
    EXPECT_EQ(text_from(screen, static_cast<std::size_t>(c.rows - 1), 0).substr(0, 10),
              "keys  1 K1")
        << "the legend";

    switch (c.ending) {
        case Ending::kCtrlC:
            tmux.send("C-c");
            break;
        case Ending::kSigterm: {
            const int pid = tmux.child_pid();
            ASSERT_GT(pid, 0);
            kill(pid, SIGTERM);
            break;
        }
        case Ending::kStopTime:
            break;
    }
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("END"); }, kStopMs / 1000 + kReadyS))
        << tmux.capture(false);
    EXPECT_EQ(test::read_file(dir + "/status"), "status " + std::to_string(c.status) + "\n");
    EXPECT_EQ(test::read_file(dir + "/after"), test::read_file(dir + "/before"));
    // The scroll region is the whole screen again: seq's lines scrolled the picture away.
    const rec::Screen after = rec::parse_screen(tmux.capture(true));
    std::size_t end_row = 0;
    while (end_row < after.size() && rec::row_text(after, end_row) != "END") {
        ++end_row;
    }
    ASSERT_LT(end_row, after.size());
    ASSERT_GE(end_row, 2u);
    EXPECT_EQ(rec::row_text(after, end_row - 1), "200");
    EXPECT_EQ(rec::row_text(after, 0), std::to_string(200 - (end_row - 1)));
    // Colours reset and the cursor shown.
    EXPECT_EQ(after[0][0].fg, -1);
    EXPECT_EQ(rec::shell("env -u TMUX tmux -S '" + dir + "/tmux.sock' display-message -p -t t " +
                         "'#{cursor_flag}'"),
              "1\n");
}

// A terminal made smaller while the demo runs gets the picture at the size that fits now.
TEST(Terminal, ResizedTerminalIsLaidOutAgain) {
    REC_NEED_TMUX();
    const std::string dir = test::make_temp_dir("terminal-resize");
    const std::string frames_dir = dir + "/frames";
    rec::Tmux tmux(dir, 140, 80,
                   "cd '" + test::kBuildDir +
                       "'\nHAT_DISPLAY=terminal HAT_CLOCK=real HAT_CAPTURE='" + frames_dir + "' '" +
                       test::kDemoLgpio + "'\nsleep 60\n");
    ASSERT_TRUE(tmux.ok());
    ASSERT_TRUE(rec::Tmux::wait_for(
        [&] { return tmux.capture(false).find("Key Task") != std::string::npos; }, kReadyS));
    // The key diagram drawn whole in the big pane first.
    std::vector<test::Frame> frames;
    rec::Screen screen;
    const auto drawn_at = [&](int k) {
        frames = test::read_frames(frames_dir);
        screen = rec::parse_screen(tmux.capture(true));
        return !frames.empty() && shows_picture(screen, frames.back(), k);
    };
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return drawn_at(128); }, kReadyS)) << tmux.capture(false);
    tmux.resize(64, 40);  // the picture as wide as the terminal, the output below it
    rec::Tmux::wait_for([&] { return drawn_at(64); }, kReadyS);
    ASSERT_FALSE(frames.empty());
    expect_picture(screen, frames.back(), 64);
    tmux.send("C-c");
}

// Ctrl-Z: while the program is stopped the shell has the whole screen (its lines scroll the
// picture away); after fg the view is back, drawn afresh and taking keys.
TEST(Terminal, StopKeyHandsTheTerminalBackAndFgTakesItAgain) {
    REC_NEED_TMUX();
    const std::string dir = test::make_temp_dir("terminal-stop");
    const std::string frames_dir = dir + "/frames";
    rec::Tmux tmux(dir, 140, 80, "exec bash --norc --noprofile -i\n");
    ASSERT_TRUE(tmux.ok());
    const auto shows = [&](const std::string& text) {
        return tmux.capture(false).find(text) != std::string::npos;
    };
    const auto type = [&](const std::string& line) {
        tmux.send("-l '" + line + "'");
        tmux.send("Enter");
    };
    type("cd " + test::kBuildDir + " && HAT_DISPLAY=terminal HAT_CLOCK=real HAT_CAPTURE=" +
         frames_dir + " " + test::kDemoLgpio);
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("Key Task"); }, kReadyS))
        << tmux.capture(false);
    tmux.send("C-z");
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("Stopped"); }, kReadyS))
        << tmux.capture(false);
    type("seq 1 100");
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("100\n"); }, kReadyS))
        << tmux.capture(false);
    const rec::Screen stopped = rec::parse_screen(tmux.capture(true));
    EXPECT_NE(rec::row_text(stopped, 0).find_first_of("0123456789"), std::string::npos)
        << "the picture's rows still held: " << rec::row_text(stopped, 0);

    // The picture drawn afresh on the top row.
    rec::Screen again;
    const auto drawn_again = [&] {
        again = rec::parse_screen(tmux.capture(true));
        return !again.empty() && again[0].size() == 128u &&
               rec::row_text(again, 0).substr(0, 3) == "\xE2\x96\x80";
    };
    type("fg");
    // The view back in the foreground before the key is typed for it.
    rec::Tmux::wait_for(drawn_again, kReadyS);
    const std::size_t before = test::read_frames(frames_dir).size();
    tmux.send("Up");
    EXPECT_TRUE(rec::Tmux::wait_for(
        [&] { return test::read_frames(frames_dir).size() >= before + 2; }, kReadyS))
        << "UP after fg gave " << test::read_frames(frames_dir).size() - before << " frames";
    rec::Tmux::wait_for(drawn_again, kReadyS);
    ASSERT_FALSE(again.empty());
    EXPECT_EQ(again[0].size(), 128u) << rec::row_text(again, 0);
    EXPECT_EQ(rec::row_text(again, 0).substr(0, 3), "\xE2\x96\x80");
    tmux.send("C-c");
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("SIGINT"); }, kReadyS))
        << tmux.capture(false);
}

// A key the script holds stays held when the same key is typed in the view (terminals send no
// key-up, so the view lets go of its own keys 150 ms after the last): the trace shows K1 pressed
// by the script and never released, while a typed 2 goes down and up.
TEST(Terminal, TypingAKeyTheScriptHoldsDoesNotReleaseIt) {
    REC_NEED_TMUX();
    const std::string dir = test::make_temp_dir("terminal-script-key");
    const std::string trace = dir + "/trace";
    rec::Tmux tmux(
        dir, 140, 80,
        "cd '" + test::kBuildDir +
            "'\ntrap : INT TERM\nHAT_DISPLAY=terminal HAT_CLOCK=real HAT_KEYS='5500:K1+' "
            "HAT_TRACE_EVENTS=key HAT_TRACE='" +
            trace + "' '" + test::kDemoLgpio + "'\necho END\nsleep 60\n");
    ASSERT_TRUE(tmux.ok());
    const auto shows = [&](const std::string& text) {
        return tmux.capture(false).find(text) != std::string::npos;
    };
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("K1 Press"); }, kReadyS))
        << tmux.capture(false);
    tmux.send("1");
    tmux.send("2");
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("K2 Press"); }, kReadyS))
        << tmux.capture(false);
    // Past the view's hold of its keys, then stopped: the trace is complete.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    tmux.send("C-c");
    ASSERT_TRUE(rec::Tmux::wait_for([&] { return shows("END"); }, kReadyS)) << tmux.capture(false);
    const std::string lines = test::read_file(trace);
    EXPECT_NE(lines.find(" key K2 down\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find(" key K2 up\n"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(" key K1 up\n"), std::string::npos) << lines;
}

// Without a controlling terminal (a job started from cron or CI) the view is refused, with why.
TEST(Terminal, NoTerminalIsRefused) {
    const test::RunResult run =
        test::run("/usr/bin/setsid", {{"HAT_DISPLAY", "terminal"}, {"HAT_CLOCK", "real"}},
                  test::kBuildDir, 30, {"-w", test::kDemoLgpio});
    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_NE(run.err.find("virtual-hat: HAT_DISPLAY: no terminal to draw on (/dev/tty: "),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Panes, TerminalTest, testing::ValuesIn(kPanes), test::Named(describe));

}  // namespace
