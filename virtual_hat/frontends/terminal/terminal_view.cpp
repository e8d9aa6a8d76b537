// The terminal view: layout, drawing, keys, and putting the terminal back.
#include "virtual_hat/frontends/terminal/terminal_view.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "virtual_hat/frontends/key_holds.h"
#include "virtual_hat/frontends/keymap.h"
#include "virtual_hat/frontends/terminal/output_pane.h"
#include "virtual_hat/frontends/terminal/terminal_picture.h"

namespace vhat {
namespace {

constexpr uint64_t kInputPeriodUs = 2000;
constexpr uint64_t kDrawPeriodUs = 1000000 / kRefreshPerSecond;
constexpr uint64_t kHoldUs = uint64_t{kKeyHoldMs} * 1000;

// What putting the terminal back needs, reachable from atexit and signal handlers: plain data
// written before the view starts drawing, read there with async-signal-safe calls only.
struct Restore {
    volatile sig_atomic_t active = 0;
    int fd = -1;
    termios modes{};  // as the view found them
    termios raw{};    // as the view runs
    // Standard output and error, where the view took them: the pipe's write end in their place,
    // and copies of what they were (-1: not taken).
    int pipe_write = -1;
    int saved[2] = {-1, -1};
};
Restore g_restore;
// Colours off, the whole screen as scroll region (this homes the cursor, hence the save and
// restore around it), the cursor shown and on a fresh line (the view leaves it on the last row).
constexpr char kRestoreText[] =
    "\x1b[0m\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?25h\r\n";

// Standard output and error back as they were, or the pipe in their place again. Async-signal-
// safe.
void give_back_output() {
    for (int fd = 1; fd <= 2; ++fd) {
        if (g_restore.saved[fd - 1] >= 0) {
            ::dup2(g_restore.saved[fd - 1], fd);
        }
    }
}
void take_output() {
    for (int fd = 1; fd <= 2; ++fd) {
        if (g_restore.saved[fd - 1] >= 0) {
            ::dup2(g_restore.pipe_write, fd);
        }
    }
}

volatile sig_atomic_t g_resized = 0;

constexpr std::array<int, 6> kEndingSignals = {SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction g_earlier[kEndingSignals.size()];
struct sigaction g_earlier_winch;
struct sigaction g_earlier_tstp;
bool g_tstp_handled = false;
bool g_handlers_installed = false;
bool g_atexit_registered = false;

void write_all(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a terminal that is gone shows nothing more
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

void restore_terminal() {
    if (!g_restore.active) {
        return;
    }
    g_restore.active = 0;
    give_back_output();
    write_all(g_restore.fd, kRestoreText, sizeof kRestoreText - 1);
    ::tcsetattr(g_restore.fd, TCSANOW, &g_restore.modes);
}

void on_ending_signal(int sig) {
    const int saved_errno = errno;
    restore_terminal();
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        if (kEndingSignals[i] == sig) {
            ::sigaction(sig, &g_earlier[i], nullptr);
        }
    }
    // Delivered with the earlier action once this handler returns (a fault recurs by itself).
    if (sig == SIGQUIT || sig == SIGABRT) {
        ::raise(sig);
    }
    errno = saved_errno;
}

void on_resize(int) {
    g_resized = 1;
}

// Ctrl-Z: the terminal as it was while the program is stopped (the shell gets it back), the
// view's modes and a full redraw when it continues.
void on_stop_key(int) {
    const int saved_errno = errno;
    const bool was_active = g_restore.active != 0;
    restore_terminal();
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    ::sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);  // stops here until SIGCONT
    ::sigaction(SIGTSTP, &mine, nullptr);
    if (was_active) {
        take_output();
        ::tcsetattr(g_restore.fd, TCSANOW, &g_restore.raw);
        g_restore.active = 1;
        g_resized = 1;  // lays the screen out and draws it all again
    }
    errno = saved_errno;
}

void install_handlers() {
    if (g_handlers_installed) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        ::sigaction(kEndingSignals[i], &action, &g_earlier[i]);
    }
    struct sigaction winch {};
    winch.sa_handler = on_resize;
    winch.sa_flags = SA_RESTART;
    sigemptyset(&winch.sa_mask);
    ::sigaction(SIGWINCH, &winch, &g_earlier_winch);
    // Where the stop key is ignored (a process group without job control) it stays so.
    ::sigaction(SIGTSTP, nullptr, &g_earlier_tstp);
    g_tstp_handled = g_earlier_tstp.sa_handler != SIG_IGN;
    if (g_tstp_handled) {
        struct sigaction tstp {};
        tstp.sa_handler = on_stop_key;
        tstp.sa_flags = SA_RESTART;
        sigemptyset(&tstp.sa_mask);
        ::sigaction(SIGTSTP, &tstp, nullptr);
    }
    g_handlers_installed = true;
}

void remove_handlers() {
    if (!g_handlers_installed) {
        return;
    }
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
        ::sigaction(kEndingSignals[i], &g_earlier[i], nullptr);
    }
    ::sigaction(SIGWINCH, &g_earlier_winch, nullptr);
    if (g_tstp_handled) {
        ::sigaction(SIGTSTP, &g_earlier_tstp, nullptr);
    }
    g_handlers_installed = false;
}

void append_cup(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Whether `fd` is this process's controlling terminal, the one /dev/tty opens.
bool controlling_terminal(int fd) {
    return ::isatty(fd) == 1 && ::tcgetsid(fd) == ::getsid(0);
}

class TerminalView final : public Frontend {
  public:
    explicit TerminalView(int fd) : fd_(fd) { out_.reserve(1 << 19); }
    ~TerminalView() override {
        finish(0);
        ::close(fd_);
    }
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    std::string_view setting() const override { return "HAT_DISPLAY"; }

    // "" or why the view cannot start.
    std::string start() {
        termios modes{};
        if (::tcgetattr(fd_, &modes) != 0) {
            return std::string("cannot read the terminal's modes: ") + std::strerror(errno);
        }
        std::string error = lay_out(true);
        if (!error.empty()) {
            return error;
        }
        termios raw = modes;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        g_restore.raw = raw;
        g_restore.fd = fd_;
        g_restore.modes = modes;
        g_restore.active = 1;
        if (!g_atexit_registered) {
            std::atexit(restore_terminal);
            g_atexit_registered = true;
        }
        install_handlers();

        take_program_output();
        ::tcsetattr(fd_, TCSANOW, &raw);
        write_all(fd_, out_.data(), out_.size());
        out_.clear();
        std::fputs(key_map_text().c_str(), stderr);
        std::fflush(stderr);
        return "";
    }

    std::string frame(const Frame& frame) override {
        last_frame_ = lit(frame.glass, frame.backlight_percent);
        frame_pending_ = true;
        next_draw_us_ = 0;  // within one refresh of the frame's end
        return "";
    }

    void poll(uint64_t now_us, BoardAccess& board) override {
        if (!g_restore.active) {
            return;
        }
        holds_.poll(now_us, board);
        if (now_us < next_input_us_) {
            return;
        }
        next_input_us_ = now_us + kInputPeriodUs;
        read_keys(now_us, board);
        read_output();
        if (g_resized) {
            g_resized = 0;
            if (lay_out(false).empty()) {
                write_all(fd_, out_.data(), out_.size());
            }
            out_.clear();
            next_draw_us_ = 0;
        }
        if (now_us >= next_draw_us_) {
            next_draw_us_ = now_us + kDrawPeriodUs;
            draw(lit(board.glass(), board.backlight_percent()));
            frame_pending_ = false;
        }
    }

    std::string finish(uint64_t) override {
        if (!g_restore.active) {
            return "";
        }
        give_back_output();
        read_output();
        if (frame_pending_) {
            draw(last_frame_);
            frame_pending_ = false;
        } else {
            draw_output();
        }
        restore_terminal();
        remove_handlers();
        close_output_pipe();
        return "";
    }

  private:
    // Lays the screen out for the terminal's size and puts its set-up in out_.
    std::string lay_out(bool first) {
        winsize size{};
        if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
            return "cannot read the terminal's size";
        }
        const int columns = size.ws_col, rows = size.ws_row;
        const TerminalLayout layout = terminal_layout(columns, rows);
        if (layout.side == 0) {
            return "the terminal (" + std::to_string(columns) + " x " + std::to_string(rows) +
                   ") is too small for the picture";
        }
        picture_ = std::make_unique<TerminalPicture>(layout.side);
        pane_.place(layout.output_top, layout.output_left, layout.output_rows,
                    layout.output_columns);
        legend_row_ = layout.legend_row;
        out_.clear();
        if (first) {
            // Scroll what is on the screen into the terminal's history, then start clean.
            append_cup(out_, rows, 1);
            out_.append(static_cast<std::size_t>(rows), '\n');
        }
        out_ += "\x1b[r\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
        append_cup(out_, legend_row_, 1);
        out_ += "\x1b[7m" + terminal_legend(columns) + "\x1b[0m";
        return "";
    }

    void draw(const GlassRgb& picture) {
        out_.clear();
        picture_->render(picture, out_);
        if (pane_.changed()) {
            pane_.render(out_);
        }
        if (!out_.empty()) {
            append_cup(out_, legend_row_, 1);  // the cursor kept out of the picture and the pane
            write_all(fd_, out_.data(), out_.size());
        }
        out_.clear();
    }

    void draw_output() {
        out_.clear();
        if (pane_.changed()) {
            pane_.render(out_);
            append_cup(out_, legend_row_, 1);
            write_all(fd_, out_.data(), out_.size());
        }
        out_.clear();
    }

    // Standard output and error, where they are this terminal, into the pipe the pane reads.
    void take_program_output() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return;  // the program's output goes to the terminal as it is
        }
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        bool taken = false;
        for (int fd = 1; fd <= 2; ++fd) {
            if (controlling_terminal(fd)) {
                g_restore.saved[fd - 1] = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
                taken = taken || g_restore.saved[fd - 1] >= 0;
            }
        }
        if (!taken) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        pipe_read_ = fds[0];
        g_restore.pipe_write = fds[1];
        take_output();
    }

    void read_output() {
        if (pipe_read_ < 0) {
            return;
        }
        // Standard output was a terminal when the program first wrote (line by line) or is a
        // pipe now (in blocks): either way what it holds is shown within a refresh.
        if (g_restore.saved[0] >= 0) {
            std::fflush(stdout);
        }
        char bytes[4096];
        for (;;) {
            const ssize_t n = ::read(pipe_read_, bytes, sizeof bytes);
            if (n <= 0) {
                break;
            }
            pane_.add(std::string_view(bytes, static_cast<std::size_t>(n)));
        }
    }

    // After the descriptors are back: the pipe and the copies closed.
    void close_output_pipe() {
        for (int& saved : g_restore.saved) {
            if (saved >= 0) {
                ::close(saved);
                saved = -1;
            }
        }
        if (g_restore.pipe_write >= 0) {
            ::close(g_restore.pipe_write);
            g_restore.pipe_write = -1;
        }
        if (pipe_read_ >= 0) {
            ::close(pipe_read_);
            pipe_read_ = -1;
        }
    }

    void press(int key, uint64_t now_us, BoardAccess& board) {
        holds_.tap(key, now_us, kHoldUs, board);
    }

    void read_keys(uint64_t now_us, BoardAccess& board) {
        char bytes[64];
        for (;;) {
            const ssize_t n = ::read(fd_, bytes, sizeof bytes);
            if (n <= 0) {
                break;
            }
            input_.append(bytes, static_cast<std::size_t>(n));
        }
        std::size_t i = 0;
        while (i < input_.size()) {
            const char c = input_[i];
            if (c != '\x1b') {
                press(board_key_for_char(c), now_us, board);
                ++i;
                continue;
            }
            // ESC [ params final, or ESC O final; an incomplete one waits for its rest.
            if (i + 1 >= input_.size()) {
                break;
            }
            const char kind = input_[i + 1];
            if (kind != '[' && kind != 'O') {
                ++i;  // a lone Esc: ignored
                continue;
            }
            std::size_t j = i + 2;
            while (j < input_.size() &&
                   (input_[j] == ';' || (input_[j] >= '0' && input_[j] <= '9'))) {
                ++j;
            }
            if (j >= input_.size()) {
                break;
            }
            switch (input_[j]) {
                case 'A':
                    press(board_key_for_arrow(ArrowKey::kUp), now_us, board);
                    break;
                case 'B':
                    press(board_key_for_arrow(ArrowKey::kDown), now_us, board);
                    break;
                case 'C':
                    press(board_key_for_arrow(ArrowKey::kRight), now_us, board);
                    break;
                case 'D':
                    press(board_key_for_arrow(ArrowKey::kLeft), now_us, board);
                    break;
                default:
                    break;  // other keys' sequences mean nothing to the board
            }
            i = j + 1;
        }
        input_.erase(0, i);
        if (input_.size() > 16) {
            input_.clear();  // never a sequence of ours
        }
    }

    int fd_;
    std::unique_ptr<TerminalPicture> picture_;
    OutputPane pane_;
    int legend_row_ = 1;
    int pipe_read_ = -1;
    std::string out_;
    std::string input_;
    GlassRgb last_frame_{};
    bool frame_pending_ = false;
    uint64_t next_input_us_ = 0;
    uint64_t next_draw_us_ = 0;
    KeyHolds holds_;
};

}  // namespace

TerminalLayout terminal_layout(int columns, int rows) {
    TerminalLayout l;
    l.legend_row = rows;
    const int area = rows - 1;  // above the legend
    l.beside = columns > 2 * rows;
    if (l.beside) {
        l.side = std::min({kGlassSide, 2 * area, columns - 1 - kMinOutputColumns});
        l.output_top = 1;
        l.output_left = l.side + 2;
        l.output_rows = area;
        l.output_columns = columns - l.side - 1;
    } else {
        l.side = std::min({kGlassSide, columns, 2 * (area - kMinOutputRows)});
        l.output_top = picture_rows(std::max(l.side, 0)) + 1;
        l.output_left = 1;
        l.output_rows = area - picture_rows(std::max(l.side, 0));
        l.output_columns = columns;
    }
    if (l.side < kMinPictureSide) {
        return TerminalLayout{};
    }
    return l;
}

std::string terminal_legend(int columns) {
    std::string legend = "keys";
    for (const KeyMapEntry& e : kKeyMap) {
        if (e.character != 0) {
            legend += std::string("  ") + e.keyboard + " " + kKeyLines[e.key].name;
        }
    }
    legend += "  arrows joystick  ^C quit";
    if (static_cast<int>(legend.size()) > columns) {
        legend.resize(static_cast<std::size_t>(std::max(columns, 0)));
    }
    return legend;
}

std::unique_ptr<Frontend> make_terminal_view(std::string& error) {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::string("no terminal to draw on (/dev/tty: ") + std::strerror(errno) + ")";
        return nullptr;
    }
    if (g_restore.active) {
        ::close(fd);
        error = "a terminal view is already running";
        return nullptr;
    }
    auto view = std::make_unique<TerminalView>(fd);
    error = view->start();
    if (!error.empty()) {
        return nullptr;
    }
    return view;
}

}  // namespace vhat
