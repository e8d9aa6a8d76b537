// hat-run: runs any program on the virtual HAT through the kernel-device stand-in. The program
// and its children get /dev/gpiochipN and /dev/spidevB.C (LD_PRELOAD); one board behind them all,
// in this process, which serves their calls, applies the key script, writes the captures and,
// at the end, prints the run's summary line and its warnings.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/kernel/devices.h"
#include "virtual_hat/kernel/hat_run_golden.h"
#include "virtual_hat/kernel/remote.h"
#include "virtual_hat/kernel/standin.h"

extern char** environ;

namespace {

using vhat::kernel::Standin;
using vhat::lifecycle::signal_name;

constexpr const char* kUsage =
    "usage: hat-run [--board pi4|pi5] [--display window|terminal] [--record FILE]\n"
    "               [--keys SCRIPT] [--capture DIR] [--stop-at MS] [--share]\n"
    "               [--golden DIR [--update-golden]] -- PROGRAM [ARGS...]\n";

constexpr const char* kHelp =
    "Runs PROGRAM on the virtual HAT: it and its children find a Raspberry Pi's GPIO chips\n"
    "(/dev/gpiochipN, GPIO uAPI v1 and v2, as libgpiod, lgpio and the gpiod tools use them) and\n"
    "SPI devices (/dev/spidev0.0, 0.1, as Python's spidev uses them), with the board behind them:\n"
    "eleven keys, the panel's controller and its glass, the backlight. A program built on the\n"
    "virtual HAT's lgpio (hat_program, hat_demo_lgpio of a PC's build) joins the same board.\n"
    "The board is hat-run's user's alone (and root's); with --share another user's program\n"
    "reaches the devices as on a Pi: the chips are root:gpio and the SPI devices root:spi, 0660,\n"
    "with hat-run's user as root; outside the group, EACCES.\n"
    "\n"
    "  --board pi4|pi5      the board (HAT_BOARD; default pi4): its GPIO chips (pi4: header\n"
    "                       chip 0; pi5: chip 0, /dev/gpiochip4 a link to it, as current\n"
    "                       kernels number them; HAT_GPIOCHIP=4 the first ones) and its\n"
    "                       /proc/cpuinfo and /proc/device-tree/model\n"
    "  --display window|terminal\n"
    "                       a live view of the board, the keyboard as its keys (HAT_DISPLAY)\n"
    "  --record FILE        an animation of the panel, FILE.webp or FILE.gif (HAT_RECORD)\n"
    "  --keys SCRIPT        key presses, e.g. \"500:K1~200 2000:UP+ 2500:UP-\" (HAT_KEYS)\n"
    "  --capture DIR        every frame the panel completes as DIR/frame-NNNN.png, listed in\n"
    "                       DIR/frames.tsv (HAT_CAPTURE)\n"
    "  --stop-at MS         end the run at MS milliseconds on the HAT's clock (HAT_STOP_AT)\n"
    "  --golden DIR         at the end, the run's frames against the golden ones in DIR\n"
    "                       (frames.tsv, frame-NNNN.png), matched by what they show, in order:\n"
    "                       status 0 when they match, 1 with what differs (the pictures kept)\n"
    "  --share              the board open to the other users of this machine, as a Pi's is to\n"
    "                       the gpio and spi groups (by default only hat-run's user and root\n"
    "                       reach it)\n"
    "  --update-golden      with --golden: write the run's frames as the goldens instead (or\n"
    "                       HAT_UPDATE_GOLDEN=1), and say which files changed\n"
    "  --help               this text\n"
    "\n"
    "The other settings of the virtual HAT are read from the environment as it reads them (an\n"
    "option wins over its variable): HAT_GPIOCHIP, HAT_KERNEL_FAULTS, HAT_KERNEL_LOG, ...\n"
    "A setting that cannot be used is refused before the program starts (status 2).\n"
    "\n"
    "The run ends when PROGRAM ends (hat-run ends with its status), at --stop-at (every process\n"
    "of the run that uses the devices ends with status 0; status 0), or on SIGINT, SIGTERM or\n"
    "SIGHUP (passed on to PROGRAM; hat-run dies by the same signal; one that hat-run's caller\n"
    "ignores, as nohup does, is ignored by both). PROGRAM starts with the signals hat-run was\n"
    "started with: its blocked ones, SIGPIPE at its default unless ignored. Every output is "
    "complete\n"
    "first; one line says when the run stopped, and one sums up the warnings of the board and\n"
    "the panel's controller, e.g.\n"
    "  hat-run: 2 warnings: GPIO17 is K1's line, ..., SPI mode 1: the controller latches ...\n"
    "Status 3: an output could not be written.\n"
    "\n"
    "Example: a Python script on the panel, K1 pressed at 2 s, the frames in shots/:\n"
    "  hat-run --keys 2000:K1~300 --capture shots --stop-at 5000 -- python3 my_script.py\n"
    "and its test, against the frames of a run it wrote with --update-golden:\n"
    "  hat-run --golden tests/frames --keys 2000:K1~300 --stop-at 5000 -- python3 my_script.py\n";

// --share: other users reach the board as they would a Pi's devices.
bool g_share = false;

// Ties an option to the variable that main sets from it, so values are checked where the settings
// are read, not here.
struct Option {
    const char* name;
    const char* setting;
};
constexpr Option kOptions[] = {{"--board", "HAT_BOARD"},     {"--display", "HAT_DISPLAY"},
                               {"--record", "HAT_RECORD"},   {"--keys", "HAT_KEYS"},
                               {"--capture", "HAT_CAPTURE"}, {"--stop-at", "HAT_STOP_AT"}};

[[noreturn]] void refuse(const std::string& message) {
    std::fprintf(stderr, "hat-run: %s\n%s", message.c_str(), kUsage);
    std::exit(2);
}

// The program's preload (libhat_run_preload.so, which loads the stand-in beside it when a
// process first needs it): beside this program, where the install puts it, or where the build
// made it; the stand-in must be beside it.
std::string standin_library() {
    std::error_code code;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    const std::filesystem::path dir = self.parent_path();
    for (const std::filesystem::path& candidate :
         {dir / "libhat_run_preload.so", dir / HAT_RUN_STANDIN_FROM_BIN,
          std::filesystem::path(HAT_RUN_STANDIN_BUILT)}) {
        if (!std::filesystem::exists(candidate, code)) {
            continue;
        }
        const std::filesystem::path real = std::filesystem::weakly_canonical(candidate, code);
        if (std::filesystem::exists(real.parent_path() / "libhat_kernel_standin.so", code)) {
            return real.string();
        }
    }
    std::fprintf(stderr, "hat-run: cannot find the kernel-device stand-in (%s and %s) beside %s\n",
                 "libhat_run_preload.so", "libhat_kernel_standin.so", self.c_str());
    std::exit(2);
}

class HatRun {
  public:
    HatRun(std::vector<std::string> program) : program_(std::move(program)) {}
    [[noreturn]] void run();

  private:
    void start_program(const std::string& library);
    void serve_forever();
    // The run's end: the summary line and the warnings, the socket removed.
    void summary(const std::string& how);
    [[noreturn]] void stopped();  // at the stop time: the programs end, status 0
    [[noreturn]] void program_ended(int status);
    bool wait_for_program(int timeout_ms);
    // Whether the program has ended (reaped here or by the thread that stops the run).
    bool reap_program();
    // One connection's calls, on a thread of its own, until the client is gone.
    void serve_connection(int connection);
    // A process that removes the socket and its directory however hat-run ends.
    void start_guard();

    std::vector<std::string> program_;
    std::string dir_;
    std::string socket_path_;
    int listener_ = -1;
    int signals_ = -1;
    int wake_ = -1;  // the server's new descriptors wake the main loop to watch them
    pid_t child_ = -1;
    std::mutex child_mutex_;  // child_status_, child_done_: the main loop and the stop
    int child_status_ = 0;
    bool child_done_ = false;
    std::atomic<bool> stopping_{false};
    int stopping_signal_ = 0;
    // hat-run's signals before it changed any: its program's.
    vhat::lifecycle::StartSignals start_signals_ = vhat::lifecycle::at_start();
    rlimit descriptors_{};  // the limit the program starts with: the caller's
    std::mutex notices_mutex_;
    std::vector<int> notices_;
    vhat::kernel::LocalDevices* devices_ = nullptr;
    vhat::kernel::Server* server_ = nullptr;
};

void HatRun::summary(const std::string& how) {
    Standin& s = Standin::get();
    s.complete_outputs();
    std::fprintf(
        stderr, "hat-run: %s\n",
        vhat::lifecycle::summary_line(how, s.call_time, s.frames(), s.settings.machine.capture_dir)
            .c_str());
    s.print_warnings();
    std::fflush(stderr);
    unlink(socket_path_.c_str());
    rmdir(dir_.c_str());
}

bool HatRun::reap_program() {
    const std::lock_guard<std::mutex> lock(child_mutex_);
    if (!child_done_ && waitpid(child_, &child_status_, WNOHANG) == child_) {
        child_done_ = true;
    }
    return child_done_;
}

bool HatRun::wait_for_program(int timeout_ms) {
    for (int waited = 0; !reap_program(); waited += 10) {
        if (waited >= timeout_ms) {
            return false;
        }
        usleep(10000);
    }
    return true;
}

void HatRun::stopped() {
    // Every process of the run that uses the devices is told, and ends with status 0; the
    // program itself is ended if it has not ended by then. (Called with the stand-in's mutex
    // held, on whichever thread saw the stop: the others wait.)
    stopping_ = true;
    bool told = false;
    {
        const std::lock_guard<std::mutex> lock(notices_mutex_);
        for (int n : notices_) {
            const char stop = 1;
            send(n, &stop, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        told = !notices_.empty();
    }
    // A program with no device open has nobody to tell: it is ended at once.
    if (!wait_for_program(told ? 2000 : 0)) {
        kill(child_, SIGTERM);
        if (!wait_for_program(2000)) {
            kill(child_, SIGKILL);
            wait_for_program(10000);
        }
    }
    summary("stopped");
    std::fflush(nullptr);
    _exit(vhat::kernel::golden_run().finish(0));
}

void HatRun::program_ended(int status) {
    Standin& s = Standin::get();
    // The writes the program queued before it ended are taken (its connections served to their
    // end), then the board's last calls are done: the outputs completed with the mutex held
    // until the end.
    server_->drain(5000);
    s.mutex.lock();
    s.call_time = std::max(s.call_time, s.now());
    const std::string name = std::filesystem::path(program_.front()).filename().string();
    if (stopping_signal_ != 0) {
        summary(vhat::lifecycle::stopped_how(stopping_signal_));
        std::fflush(nullptr);
        vhat::lifecycle::die_by(stopping_signal_);
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        summary(name + " was killed by " + signal_name(sig));
        std::fflush(nullptr);
        vhat::lifecycle::die_by(sig);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    summary(name + " ended with status " + std::to_string(code));
    std::fflush(nullptr);
    _exit(vhat::kernel::golden_run().finish(code));
}

void HatRun::start_program(const std::string& library) {
    std::vector<std::string> env;
    std::string preload = library;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view item(*e);
        if (item.rfind("HAT_", 0) == 0 || item.rfind("VIRTUAL_HAT_SERVER=", 0) == 0) {
            continue;  // the run's settings are this process's
        }
        if (item.rfind("LD_PRELOAD=", 0) == 0) {
            if (item.size() > 11) {
                preload += " " + std::string(item.substr(11));
            }
            continue;
        }
        env.emplace_back(item);
    }
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back(std::string(vhat::kernel::kServerVariable) + "=" + socket_path_);
    std::vector<char*> envp, argv;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    for (std::string& a : program_) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = fork();
    {
        const std::lock_guard<std::mutex> lock(child_mutex_);
        child_ = pid;
    }
    if (child_ < 0) {
        std::fprintf(stderr, "hat-run: cannot start %s: %s\n", program_.front().c_str(),
                     std::strerror(errno));
        std::exit(2);
    }
    if (child_ == 0) {
        // The program's signals as they came to hat-run: a SIGPIPE default unless hat-run's caller
        // ignored it, an ignored SIGHUP (nohup) still ignored, the caller's mask.
        vhat::lifecycle::restore_for_program(start_signals_);
        setrlimit(RLIMIT_NOFILE, &descriptors_);  // the board's own raised limit is not its
        execvpe(argv[0], argv.data(), envp.data());
        std::fprintf(stderr, "hat-run: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
}

void HatRun::serve_connection(int connection) {
    server_->greet(connection, 0);
    bool notice = false;
    while (server_->serve(connection, notice)) {
        if (notice) {
            {
                const std::lock_guard<std::mutex> lock(notices_mutex_);
                notices_.push_back(connection);
            }
            // Nothing more comes on it: it waits here for its process to end.
            char byte = 0;
            ssize_t got;
            do {
                got = recv(connection, &byte, 1, 0);
            } while (got > 0 || (got < 0 && errno == EINTR));
            break;
        }
    }
    server_->gone(connection);
    const std::lock_guard<std::mutex> lock(notices_mutex_);
    notices_.erase(std::remove(notices_.begin(), notices_.end(), connection), notices_.end());
    ::close(connection);
}

void HatRun::serve_forever() {
    Standin& s = Standin::get();
    for (;;) {
        std::vector<pollfd> fds = {
            {listener_, POLLIN, 0}, {signals_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The programs' descriptors, for their last close (a hang-up): the node is released;
        // not while a process's closed connection is still served (the writes it queued come
        // first: its end wakes this loop).
        const std::vector<int> keys = server_->draining() ? std::vector<int>{} : server_->keys();
        for (int k : keys) {
            fds.push_back({k, 0, 0});
        }
        // Until the next key event or the stop, to the microsecond: an edge reaches the program
        // as soon after its time as the machine lets it.
        timespec timeout{};
        bool timed = false;
        {
            const std::lock_guard<vhat::kernel::TurnLock> lock(s.mutex);
            if (const auto next = s.next_timer()) {
                const uint64_t now = s.now();
                const uint64_t wait = *next <= now ? 0 : *next - now;
                timeout = {static_cast<time_t>(wait / 1000000),
                           static_cast<long>(wait % 1000000) * 1000};
                timed = true;
            }
        }
        if (ppoll(fds.data(), fds.size(), timed ? &timeout : nullptr, nullptr) < 0 &&
            errno != EINTR) {
            std::fprintf(stderr, "hat-run: poll: %s\n", std::strerror(errno));
            std::exit(1);
        }
        {
            // key events and the stop at their time, the front-ends polled
            const std::lock_guard<vhat::kernel::TurnLock> lock(s.mutex);
            // the key reads the programs made from the page, for the views' status
            s.count_key_reads(server_->key_reads());
            s.tick();
            // the keys and debounced edges applied at their time, in the page at once
            server_->publish_locked();
        }
        if (fds[1].revents & POLLIN) {
            vhat::lifecycle::Arrived arrived;
            while (vhat::lifecycle::next_signal(signals_, arrived)) {
                if (arrived.signal == SIGCHLD) {
                    reap_program();
                } else if (stopping_signal_ == 0) {
                    stopping_signal_ = arrived.signal;
                    // From the terminal the program has it too; from kill() it is passed on.
                    if (!arrived.from_kernel) {
                        kill(child_, arrived.signal);
                    }
                }
            }
            if (reap_program() && !stopping_) {
                program_ended(child_status_);
            }
        }
        if (fds[2].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        }
        if (fds[0].revents & POLLIN) {
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            vhat::kernel::Peer peer;
            if (c >= 0 && vhat::kernel::peer_of(c, peer)) {
                // Each connection its own thread (a long call keeps only its caller waiting), up
                // to the caps of its process and of the board; past them, or where no thread can
                // be started, the connection is refused and the board goes on.
                int error = server_->admit(c, peer);
                if (error == 0) {
                    try {
                        std::thread([this, c] { serve_connection(c); }).detach();
                    } catch (const std::system_error&) {
                        server_->gone(c);
                        error = ENFILE;
                    }
                }
                if (error != 0) {
                    server_->greet(c, error);
                    ::close(c);
                }
            } else if (c >= 0) {
                ::close(c);
            }
        }
        for (std::size_t i = 3; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLHUP | POLLERR)) {
                server_->release_if_settled(fds[i].fd);
            }
        }
    }
}

void HatRun::start_guard() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    const pid_t guard = fork();
    if (guard == 0) {
        // Its own session, out of the terminal's signals: it outlives hat-run however that ends
        // (a crash, SIGKILL), sees the pipe's end, and removes the socket and its directory. It
        // holds nothing else open, so a pipeline hat-run writes to ends with hat-run.
        setsid();
        vhat::lifecycle::ignore_stop_signals();
        dup2(ends[0], 0);
        const int max = static_cast<int>(std::min<long>(sysconf(_SC_OPEN_MAX), 1 << 20));
        if (syscall(SYS_close_range, 1U, ~0U, 0U) != 0) {
            for (int fd = 1; fd < max; ++fd) {
                ::close(fd);
            }
        }
        char byte;
        while (::read(0, &byte, 1) < 0 && errno == EINTR) {
        }
        unlink(socket_path_.c_str());
        rmdir(dir_.c_str());
        _exit(0);
    }
    ::close(ends[0]);
    // ends[1] stays open, unseen by the program (close-on-exec), until hat-run ends.
}

void HatRun::run() {
    const std::string library = standin_library();
    vhat::kernel::set_message_prefix("hat-run: ");
    // The views name the program that runs on the board ("hat_demo_lgpio - virtual HAT"), as
    // with the stand-in preloaded alone, not hat-run.
    static std::string shown = std::filesystem::path(program_.front()).filename().string();
    program_invocation_short_name = shown.data();
    Standin& s = Standin::get();  // reads the settings, refuses a bad one (status 2)
    s.on_stop = [this]() { stopped(); };

    char templ[] = "/tmp/hat-run-XXXXXX";
    std::string base = templ;
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') {
        base = std::string(tmp) + "/hat-run-XXXXXX";
    }
    std::vector<char> dir(base.begin(), base.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) {
        std::fprintf(stderr, "hat-run: cannot make a directory for the server's socket: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
    dir_ = dir.data();
    socket_path_ = dir_ + "/server";
    // The board is its user's own unless shared (--share): then open to every user, as a Pi's
    // devices are, each open answered by the device's mode and group for the user who calls
    // (the board's own user in root's place).
    chmod(dir_.c_str(), g_share ? 0711 : 0700);
    listener_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path_.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "hat-run: the socket's path %s is too long\n", socket_path_.c_str());
        std::exit(1);
    }
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path_.c_str());
    if (listener_ < 0 ||
        bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        chmod(socket_path_.c_str(), g_share ? 0666 : 0600) != 0 || listen(listener_, 64) != 0) {
        std::fprintf(stderr, "hat-run: cannot listen on %s: %s\n", socket_path_.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }

    start_guard();
    // The board holds one descriptor for each of its programs': its own limit raised to the
    // most it may have, the program started with the caller's.
    getrlimit(RLIMIT_NOFILE, &descriptors_);
    rlimit raised = descriptors_;
    raised.rlim_cur = raised.rlim_max;
    setrlimit(RLIMIT_NOFILE, &raised);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    signals_ = vhat::lifecycle::stop_signal_descriptor(start_signals_);
    if (signals_ < 0) {
        std::fprintf(stderr, "hat-run: cannot take its signals: %s\n", std::strerror(errno));
        std::exit(1);
    }

    static vhat::kernel::LocalDevices devices(s);
    static vhat::kernel::Server server(devices, geteuid());
    devices_ = &devices;
    server_ = &server;
    server.set_wake(wake_);
    // Each SPI write is answered where the kernel log records it; else queued.
    server.answer_writes(!s.settings.log_path.empty());
    s.hand_off_ends();
    // The programs read their lines from the board's page (where the kernel cannot seal one,
    // every read is a call).
    server.make_page();
    {
        const std::lock_guard<vhat::kernel::TurnLock> lock(s.mutex);
        s.start_devices();  // the clock starts, the captures and the log open
        server.publish_locked();
    }
    start_program(library);
    serve_forever();
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> program;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--") {
            for (++i; i < argc; ++i) {
                program.emplace_back(argv[i]);
            }
            break;
        }
        if (arg.rfind("--", 0) != 0) {
            for (; i < argc; ++i) {
                program.emplace_back(argv[i]);
            }
            break;
        }
        if (vhat::kernel::golden_run().take_option(argc, argv, i)) {
            continue;
        }
        if (arg == "--share") {
            g_share = true;
            continue;
        }
        const std::string_view name = arg.substr(0, arg.find('='));
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [name](const Option& o) { return name == o.name; });
        if (option == std::end(kOptions)) {
            refuse("unknown option " + std::string(arg));
        }
        std::string value;
        if (name.size() < arg.size()) {
            value = std::string(arg.substr(name.size() + 1));
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            refuse(std::string(name) + " needs a value");
        }
        if (value.empty()) {
            refuse(std::string(name) + " needs a value");
        }
        setenv(option->setting, value.c_str(), 1);
    }
    if (program.empty()) {
        refuse("no program to run");
    }
    vhat::kernel::golden_run().prepare();
    HatRun(std::move(program)).run();
}
