// A private tmux server for tests: a pane of known size running a script, keys sent to it, its
// screen read back with colours (capture-pane -e) and rebuilt as cells.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/record/animation.h"
#include "tests/support/cannot_run.h"

namespace rec {

inline bool have_tmux() {
    return std::system("tmux -V >/dev/null 2>&1") == 0;
}

// Skips the test (fails it in CI) when tmux is not installed.
#define REC_NEED_TMUX()                                                                \
    do {                                                                               \
        if (!rec::have_tmux()) {                                                       \
            TEST_CANNOT_RUN("tmux is not installed: the terminal view is not tested"); \
        }                                                                              \
    } while (0)

// The output of a shell command (its status in `status`).
inline std::string shell(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[65536];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    const int s = pclose(p);
    if (status != nullptr) {
        *status = s;
    }
    return out;
}

// One character cell of the pane: its text and colours (-1: the terminal's default).
struct Cell {
    std::string text;
    int32_t fg = -1, bg = -1;  // 0xRRGGBB
};
using Screen = std::vector<std::vector<Cell>>;

// Rebuilds the cells from capture-pane -e -p: SGR 0, 38;2;r;g;b, 48;2;r;g;b, 39 and 49 are
// followed (tmux writes its colours so); other SGR parameters are skipped.
inline Screen parse_screen(const std::string& captured) {
    Screen screen(1);
    int32_t fg = -1, bg = -1;
    for (std::size_t i = 0; i < captured.size();) {
        const char c = captured[i];
        if (c == '\n') {
            screen.emplace_back();
            ++i;
            continue;
        }
        if (c == '\x1b' && i + 1 < captured.size() && captured[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < captured.size() && !(captured[j] >= '@' && captured[j] <= '~')) {
                ++j;
            }
            if (j < captured.size() && captured[j] == 'm') {
                std::vector<int> p;
                std::string number;
                for (std::size_t k = i + 2; k <= j; ++k) {
                    if (captured[k] == ';' || captured[k] == ':' || k == j) {
                        p.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
                        number.clear();
                    } else {
                        number += captured[k];
                    }
                }
                for (std::size_t k = 0; k < p.size(); ++k) {
                    if (p[k] == 0) {
                        fg = bg = -1;
                    } else if (p[k] == 39) {
                        fg = -1;
                    } else if (p[k] == 49) {
                        bg = -1;
                    } else if ((p[k] == 38 || p[k] == 48) && k + 4 < p.size() && p[k + 1] == 2) {
                        const int32_t rgb = (p[k + 2] << 16) | (p[k + 3] << 8) | p[k + 4];
                        (p[k] == 38 ? fg : bg) = rgb;
                        k += 4;
                    } else if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                        k += 2;  // a palette colour: not the view's
                    }
                }
            }
            i = j + 1;
            continue;
        }
        // One UTF-8 character.
        std::size_t len = 1;
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0xF0) {
            len = 4;
        } else if (b >= 0xE0) {
            len = 3;
        } else if (b >= 0xC0) {
            len = 2;
        }
        screen.back().push_back({captured.substr(i, len), fg, bg});
        i += len;
    }
    return screen;
}

// The plain text of row `row`.
inline std::string row_text(const Screen& screen, std::size_t row) {
    std::string text;
    if (row < screen.size()) {
        for (const Cell& cell : screen[row]) {
            text += cell.text;
        }
    }
    return text;
}

class Tmux {
  public:
    // A server on a socket of its own in `dir`, one pane of columns x rows running `script`.
    Tmux(const std::string& dir, int columns, int rows, const std::string& script)
        : socket_(dir + "/tmux.sock") {
        const std::string script_path = dir + "/pane.sh";
        FILE* f = std::fopen(script_path.c_str(), "w");
        std::fputs(script.c_str(), f);
        std::fclose(f);
        int status = 0;
        shell(command("-f /dev/null new-session -d -s t -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows) + " 'bash " + script_path + "'") +
                  " 2>&1",
              &status);
        ok_ = status == 0;
        shell(command("set-option -t t remain-on-exit on") + " >/dev/null 2>&1");
        // The server runs apart from this process: should the test die before its destructor
        // runs (a timeout's kill), a watcher ends the server within a second of it.
        shell("(while kill -0 " + std::to_string(getpid()) + " 2>/dev/null; do sleep 1; done; " +
              command("kill-server") + ") </dev/null >/dev/null 2>&1 &");
    }
    ~Tmux() { shell(command("kill-server") + " >/dev/null 2>&1"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool ok() const { return ok_; }
    void send(const std::string& keys) { shell(command("send-keys -t t " + keys)); }
    void resize(int columns, int rows) {
        shell(command("resize-window -t t -x " + std::to_string(columns) + " -y " +
                      std::to_string(rows)));
    }
    std::string capture(bool colours) {
        return shell(command(std::string("capture-pane -p -t t") + (colours ? " -e" : "")));
    }
    // The pane's lines `first` to `last`, 0 the top row on the screen now and negative ones the
    // lines scrolled above it.
    std::string capture_lines(bool colours, int first, int last) {
        return shell(command("capture-pane -p -t t -S " + std::to_string(first) + " -E " +
                             std::to_string(last) + (colours ? " -e" : "")));
    }
    // The process the pane's shell runs now (its first child), or 0.
    int child_pid() {
        const std::string pane = shell(command("display-message -p -t t '#{pane_pid}'"));
        const std::string children =
            shell("cat /proc/" + std::to_string(std::atoi(pane.c_str())) + "/task/*/children");
        return std::atoi(children.c_str());
    }
    // Waits up to `seconds` for `done` to hold, checking every 50 ms.
    static bool wait_for(const std::function<bool()>& done, double seconds) {
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < until) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }

  private:
    std::string command(const std::string& args) const {
        return "env -u TMUX tmux -S '" + socket_ + "' " + args;
    }
    std::string socket_;
    bool ok_ = false;
};

}  // namespace rec
