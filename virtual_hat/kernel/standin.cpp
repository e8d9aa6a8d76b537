// The kernel-device stand-in's run state: settings, clock, chips and lines, the panel.
#include "virtual_hat/kernel/standin.h"

#include "virtual_hat/kernel/gpio_uapi.h"
#include "virtual_hat/kernel/sysfs_gpio.h"

#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/spi/spidev.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>

#include "virtual_hat/core/lifecycle.h"
#include "virtual_hat/core/outputs.h"

namespace vhat::kernel {

namespace {

// Read before main (by another file's static initializer): made at its first use.
std::string& prefix_text() {
    static std::string* text = new std::string("kernel-standin: ");
    return *text;
}
constexpr uint64_t kBacklightWindowUs = 100000;
// How long after its last edge a PWM's periods still measure the line (then its level does).
constexpr uint64_t kBacklightRecentUs = 3 * kBacklightWindowUs;

[[noreturn]] void fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s%s\n", prefix_text().c_str(), message.c_str());
    std::fflush(nullptr);
    _exit(status);
}

// Parses "/dev/gpiochipN" or "/dev/spidevB.C" numbers; the text must be exactly that.
bool parse_device_number(std::string_view& text, int& out) {
    std::size_t n = 0;
    while (n < text.size() && n < 5 && text[n] >= '0' && text[n] <= '9') {
        ++n;
    }
    if (n == 0 || (n > 1 && text[0] == '0')) {
        return false;
    }
    out = std::stoi(std::string(text.substr(0, n)));
    text.remove_prefix(n);
    return true;
}

}  // namespace

void set_message_prefix(std::string prefix) {
    prefix_text() = std::move(prefix);
}

const std::string& message_prefix() {
    return prefix_text();
}

Standin& Standin::get() {
    static Standin* instance = new Standin();  // lives as long as the process: threads use it
    return *instance;
}

namespace {
thread_local bool t_own_thread = false;
}  // namespace

bool Standin::on_own_thread() {
    return t_own_thread;
}

// The table starts false by value-initialisation (zeroed memory): 65536 ordered stores, one
// each, took a quarter of a millisecond of every start.
Standin::Standin() : node_used_(new std::atomic<bool>[kMaxFd]()) {
    clock_.start(false);
    if (std::string error = parse_standin_settings(environment_settings(), settings);
        !error.empty()) {
        fail(2, error);
    }
    // The outputs are opened with the first device (start_devices), so that the processes the
    // library is inherited by that never open one (the shell and cat of lgpio's board
    // detection) neither create the capture directory nor take its lock.
    build_chips();
    spi_devices = {{0, 0}, {0, 1}};

    machine_.set_observer(&machine_events_);
    machine_.set_fail_handler([this](std::string_view setting, const std::string& what) {
        log.flush();
        fail(3, std::string(setting) + ": " + what);
    });
    machine_.set_backlight_meter([this] { return backlight_percent(); });
    // A program that waits for a key's edges reads its keys, though it makes no read call.
    machine_.set_key_watch([this] {
        for (const KeyInfo& key : kKeyLines) {
            const auto line = static_cast<uint32_t>(key.bcm);
            if (lines.holder(kHeaderChip, line) > 0 &&
                (lines.flags(kHeaderChip, line) &
                 (GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING)) != 0) {
                return true;
            }
        }
        return false;
    });
}

void Standin::build_chips() {
    board_chips_ = pi_chips(settings.board, settings.gpiochip);
    build_kernel_lines(lines, machine_.board(), settings);
    lines.on_lines_changed([this] { lines_changed(); });
    lines.on_edge([this](const LineCore::Edge& e) { report_edge(*this, e); });
    lines.on_info_changed(
        [this](int chip, const std::vector<uint32_t>& offsets, LineChange change) {
            report_line_changes(*this, chip, offsets, static_cast<uint32_t>(change));
        });
    lines.on_warning([this](std::string text) { machine_.board_warned(std::move(text)); });
}

// ---------------------------------------------------------------- clock and run

uint64_t Standin::now() const {
    return clock_.now();
}

uint64_t Standin::event_ns(uint64_t time_us, bool realtime) const {
    const uint64_t monotonic = clock_.start_ns() + time_us * 1000;
    if (!realtime) {
        return monotonic;
    }
    timespec mono{}, real{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    const auto ns = [](const timespec& t) {
        return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return static_cast<uint64_t>(static_cast<int64_t>(monotonic) + ns(real) - ns(mono));
}

void Standin::take_sysfs_writes(int peer, const std::string& attribute) {
    std::string bytes;
    char chunk[256];
    for (ssize_t got; (got = recv(peer, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (bytes.empty()) {
        return;
    }
    const int result = sysfs_gpio_write(*this, attribute, bytes);
    if (result < 0) {
        // the writer cannot be told: its write went to a copy of the descriptor
        machine_.board_warned("a write of '" + std::string(sysfs_word(bytes)) + "' to " +
                              attribute + " failed with " + std::strerror(-result) +
                              " (written through a copy of the descriptor or stdio, which hear "
                              "no error here)");
    }
    if (log.on()) {
        log.begin(call_time, KernelLogEvent::kSysfsWrite);
        log.field(std::string_view(attribute));
        log.field(result_text(result < 0 ? result : static_cast<int>(bytes.size())));
        log.end();
    }
}

void Standin::take_sysfs_writes() {
    if (sysfs_nodes_ == 0 && lingering_.empty()) {
        return;
    }
    for (const auto& [fd, n] : nodes_) {
        if (n.kind == Node::kSysfs) {
            take_sysfs_writes(n.peer, n.attribute);
        }
    }
    for (const auto& [peer, attribute] : lingering_) {
        take_sysfs_writes(peer, attribute);
    }
}

void Standin::begin_call(uint64_t start) {
    take_sysfs_writes();
    call_start = start;
    call_time = std::max(call_time, start);
    lines.at(call_time);
    if (lifecycle::stop_due(settings.stop_at_us, call_time)) {
        stop(*settings.stop_at_us, 0);
    }
    machine_.at(call_time);
    apply_keys(call_time);
}

void Standin::apply_keys(uint64_t time) {
    if (machine_.apply_keys(time)) {
        lines.lines_changed(call_time);
    }
}

void Standin::tick() {
    begin_call(now());
    if (const int signal = lifecycle::pending_signal(); signal != 0) {
        stop(call_time, signal);
    }
    if (machine_.has_frontends()) {
        machine_.poll(call_time);
        if (machine_.stop_requested()) {
            stop(call_time, 0);
        }
    }
}

void Standin::stop(uint64_t t, int signal) {
    // Later stopping signals must not cut the outputs short: the run ends by the first.
    lifecycle::begin_ending();
    call_time = t;
    lines.at(t);
    machine_.at(t);
    apply_keys(t);
    complete_outputs();
    if (on_stop) {
        on_stop();
    }
    print_warnings();
    std::fflush(nullptr);  // the program's own output, as an exit would
    if (signal != 0) {
        lifecycle::die_by(signal);  // as it would have without the stand-in
    }
    _exit(0);
}

void Standin::complete_outputs() {
    if (outputs_complete_) {
        return;
    }
    outputs_complete_ = true;
    // As the virtual HAT's run completes them: the trace's stop line (the log's too), each
    // front-end finished (the captures' index, a recording, a view), the trace closed.
    if (log.on()) {
        log.begin(call_time, KernelLogEvent::kStop);
        log.end();
    }
    // Each output on its own; every one that failed said once, then status 3.
    const Machine::Failure failure = machine_.complete_outputs(call_time);
    std::vector<std::string> failed;
    if (failure.failed()) {
        failed.push_back(failure.setting + ": " + failure.what);
    }
    for (const Machine::Failure& other : failure.others) {
        failed.push_back(other.setting + ": " + other.what);
    }
    if (!log.flush()) {
        failed.push_back("HAT_KERNEL_LOG: " + log.error());
    }
    if (!failed.empty()) {
        for (std::size_t i = 0; i + 1 < failed.size(); ++i) {
            std::fprintf(stderr, "%s%s\n", prefix_text().c_str(), failed[i].c_str());
        }
        fail(3, failed.back());
    }
}

std::optional<uint64_t> Standin::next_timer() const {
    std::optional<uint64_t> next = next_change();
    if (machine_.has_frontends() || catching_signals_) {
        // The front-ends are polled at least every 10 ms, as the virtual HAT's run polls them
        // while the program sleeps; a signal noted is acted on as soon.
        const uint64_t poll = now() + Clock::kChunkUs;
        if (!next || poll < *next) {
            next = poll;
        }
    }
    return next;
}

std::optional<uint64_t> Standin::next_change() const {
    std::optional<uint64_t> next;
    if (machine_.keys_pending()) {
        next = machine_.next_key_time();
    }
    if (settings.stop_at_us && (!next || *settings.stop_at_us < *next)) {
        next = settings.stop_at_us;
    }
    if (const std::optional<uint64_t> settle = lines.next_settle();
        settle && (!next || *settle < *next)) {
        next = settle;  // a debounced line's edge is due
    }
    return next;
}

void Standin::MachineEvents::key_changed(uint64_t time_us, int key, bool down) {
    if (s.log.on()) {
        s.log.begin(time_us, KernelLogEvent::kKey);
        s.log.field(kKeyLines[static_cast<std::size_t>(key)].name);
        s.log.field(std::string_view(down ? "down" : "up"));
        s.log.end();
    }
    s.lines.edges(time_us);  // timed at the key event's own time
}

void Standin::MachineEvents::frame_completed(uint64_t time_us, int number) {
    if (s.log.on()) {
        s.log.begin(time_us, KernelLogEvent::kFrame);
        s.log.field(number);
        s.log.end();
    }
}

void Standin::MachineEvents::controller_warned(uint64_t /*time_us*/, std::string_view text) {
    s.warning(KernelLogEvent::kLcdWarn, std::string(text));
}

void Standin::MachineEvents::board_warned(uint64_t /*time_us*/, std::string_view text) {
    s.warning(KernelLogEvent::kBoardWarn, std::string(text));
}

void Standin::warning(KernelLogEvent source, std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    if (log.on()) {
        log.begin(call_time, source);
        log.field(std::string_view(text));
        log.end();
    }
}

void Standin::print_warnings() const {
    if (const std::string summary = warning_summary(); !summary.empty()) {
        std::fprintf(stderr, "%s%s\n", prefix_text().c_str(), summary.c_str());
    }
}

std::string Standin::warning_summary() const {
    return machine_.warning_summary();
}

void Standin::start_devices() {
    if (started_) {
        return;
    }
    started_ = true;
    // A program that ends by itself (not by the stop time) gets its log flushed too.
    std::atexit([] {
        Standin& s = get();
        const std::lock_guard<TurnLock> lock(s.mutex);
        s.take_sysfs_writes();  // what a shell's last echo left in a descriptor
        if (!s.log.flush()) {
            fail(3, "HAT_KERNEL_LOG: " + s.log.error());  // never a silent success
        }
        s.machine_.trace().flush();
        s.print_warnings();
    });
    // The log and the machine's outputs are checked as the virtual HAT checks its outputs: a
    // FIFO, a device, a link, standard output or error, the program, the demo's picture or one
    // of the capture's files is refused.
    const Settings& outputs = settings.machine;
    std::string error = check_outputs({{"HAT_KERNEL_LOG", settings.log_path},
                                       {"HAT_TRACE", outputs.trace_path},
                                       {"HAT_RECORD", outputs.record_path}},
                                      outputs.capture_dir);
    if (!error.empty()) {
        fail(2, error);
    }
    if (!settings.log_path.empty() &&
        !log.open(settings.log_path, settings.machine.trace_max, error)) {
        fail(2, "HAT_KERNEL_LOG: " + error);
    }
    if (on_stop) {
        // hat-run's server: its own loop looks at the clock and polls the front-ends (tick()),
        // on the thread that makes them here.
        error = machine_.start(outputs, false);
    } else {
        // The stand-in's own thread: key events and the stop come at their time even while the
        // program makes no call (sleeping, or waiting for an edge in poll or read), as they
        // would from outside. It makes the machine's front-ends and is the one thread that polls
        // them, so that a window's calls stay on the thread that made it; the program's threads
        // (lgpio's PWM thread among them) reach the machine only through the devices' calls,
        // which never poll.
        // The stopping signals the program leaves at their default are noted, and acted on by
        // that thread within 10 ms.
        catching_signals_ = lifecycle::catch_stop_signals();
        std::promise<std::string> made;
        std::future<std::string> result = made.get_future();
        std::thread([this, made = std::move(made)]() mutable {
            t_own_thread = true;
            made.set_value(machine_.start(settings.machine, false));
            for (;;) {
                std::optional<uint64_t> next;
                {
                    const std::lock_guard<TurnLock> lock(mutex);
                    next = next_timer();
                }
                if (!next) {
                    return;
                }
                const uint64_t at_ns = clock_.start_ns() + *next * 1000;
                timespec until{static_cast<time_t>(at_ns / 1000000000ULL),
                               static_cast<long>(at_ns % 1000000000ULL)};
                while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
                }
                const std::lock_guard<TurnLock> lock(mutex);
                tick();
            }
        }).detach();
        error = result.get();
    }
    if (!error.empty()) {
        fail(2, error);
    }
    // The machine's start gave it a board at power-on: the kernel's holds on its pads again.
    build_chips();
    if (!outputs.capture_dir.empty()) {
        std::fprintf(stderr, "%spanel frames go to %s/frame-NNNN.png (index %s/frames.tsv)\n",
                     prefix_text().c_str(), outputs.capture_dir.c_str(),
                     outputs.capture_dir.c_str());
    }
}

// ---------------------------------------------------------------- descriptors

int Standin::open_path(const char* path, int flags, bool& is_device) {
    std::string_view text(path);
    is_device = false;
    int kind = -1;
    int first = 0, second = 0;
    if (text.substr(0, 13) == "/dev/gpiochip") {
        text.remove_prefix(13);
        if (parse_device_number(text, first) && text.empty()) {
            kind = Node::kChip;
        }
    } else if (text.substr(0, 11) == "/dev/spidev") {
        text.remove_prefix(11);
        if (parse_device_number(text, first) && !text.empty() && text.front() == '.') {
            text.remove_prefix(1);
            if (parse_device_number(text, second) && text.empty()) {
                kind = Node::kSpi;
            }
        }
    }
    if (kind < 0 && sysfs_gpio_attribute(path)) {
        kind = Node::kSysfs;
    }
    if (kind < 0) {
        return 0;
    }
    is_device = true;
    start_devices();
    begin_call(now());

    int result = -ENOENT;
    const int fd_flags = flags & (O_CLOEXEC | O_NONBLOCK);
    if (kind == Node::kSysfs) {
        std::string text;
        const int readable = sysfs_gpio_read(*this, path, text);
        if (readable == -ENOENT) {
            result = -ENOENT;  // a line not exported
        } else if ((flags & O_ACCMODE) == O_RDONLY && readable < 0) {
            result = readable;  // export and unexport are write only
        } else {
            Node n{Node::kSysfs, 0};
            n.attribute = path;
            result = add_node(n, fd_flags);
            sysfs_nodes_ += result >= 0 ? 1 : 0;
            if (result >= 0 && sysfs_gpio_value(path)) {
                sysfs_gpio_signal(*node(result));  // as sysfs: from the open to the first read
            }
        }
    } else if (kind == Node::kChip) {
        const int chip = open_chip(settings, board_chips_, first);
        result = chip < 0 ? chip : add_node({Node::kChip, chip}, fd_flags);
    } else {
        const auto device =
            std::find_if(spi_devices.begin(), spi_devices.end(),
                         [&](const SpiDevice& d) { return d.bus == first && d.cs == second; });
        if (device == spi_devices.end() || settings.faults.spidev_missing) {
            result = -ENOENT;
        } else if (settings.faults.spidev_denied) {
            result = -EACCES;
        } else {
            result =
                add_node({Node::kSpi, static_cast<int>(device - spi_devices.begin())}, fd_flags);
        }
    }
    if (log.on()) {
        log.begin(call_time, KernelLogEvent::kOpen);
        log.field(std::string_view(path));
        log.field(result_text(result));
        log.end();
    }
    return result;
}

int Standin::add_node(Node node, int flags) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return -errno;
    }
    if (hand_off_) {
        // hat-run's board: keyed by the peer, the program's end sent and closed here.
        struct stat st {};
        if (ends[1] >= kMaxFd || fstat(ends[0], &st) != 0) {
            ::close(ends[0]);
            ::close(ends[1]);
            return -EMFILE;
        }
        fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
        if (node.kind != Node::kSysfs) {
            shutdown(ends[1], SHUT_RD);
        }
        node.peer = ends[1];
        node.handoff = ends[0];
        node.inode = static_cast<uint64_t>(st.st_ino);
        nodes_[ends[1]] = node;
        node_used_[static_cast<std::size_t>(ends[1])].store(true);
        return ends[1];
    }
    const int fd = ends[0];
    if (fd >= kMaxFd || !(flags & O_CLOEXEC)) {
        // the program's end keeps the program's own flags; it is made again where it must be
        // below kMaxFd or inherited
        const int again = fcntl(fd, (flags & O_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD, 0);
        ::close(fd);
        if (again < 0 || again >= kMaxFd) {
            ::close(ends[1]);
            if (again >= 0) {
                ::close(again);
            }
            return again < 0 ? -errno : -EMFILE;
        }
        ends[0] = again;
    }
    if (flags & O_NONBLOCK) {
        fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    }
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    if (node.kind != Node::kSysfs) {
        shutdown(ends[1], SHUT_RD);  // nothing the program writes is read (but a sysfs write)
    }
    node.peer = ends[1];
    close_node(ends[0]);  // a node still under this number was closed past the stand-in
    nodes_[ends[0]] = node;
    node_used_[static_cast<std::size_t>(ends[0])].store(true);
    return ends[0];
}

int Standin::take_handoff(int key) {
    Node* n = node(key);
    if (n == nullptr) {
        return -1;
    }
    const int fd = n->handoff;
    n->handoff = -1;
    return fd;
}

int Standin::node_by_inode(uint64_t inode) const {
    for (const auto& [key, n] : nodes_) {
        if (n.inode == inode && inode != 0) {
            return key;
        }
    }
    return -1;
}

int Standin::flock_node(int key, int operation) {
    const Node* n = node(key);
    if (n == nullptr) {
        return -EBADF;
    }
    const int kind = operation & ~LOCK_NB;
    if (kind != LOCK_EX && kind != LOCK_SH && kind != LOCK_UN) {
        return -EINVAL;
    }
    const std::pair<int, int> device{n->kind == Node::kRequest ? -1 : n->kind, n->index};
    for (;;) {
        DeviceLock& held = locks_[device];
        std::erase(held.holders, key);  // a lock changed is the one lock of its node
        if (kind == LOCK_UN) {
            return 0;
        }
        const bool free = held.holders.empty() || (kind == LOCK_SH && held.shared);
        if (free) {
            held.holders.push_back(key);
            held.shared = kind == LOCK_SH;
            return 0;
        }
        if (operation & LOCK_NB) {
            return -EWOULDBLOCK;
        }
        mutex.unlock();
        usleep(1000);
        mutex.lock();
        if (node(key) == nullptr) {
            return -EBADF;
        }
    }
}

int Standin::lock_holder(int key) const {
    const Node* n = node(key);
    if (n == nullptr) {
        return -1;
    }
    const auto it = locks_.find({n->kind == Node::kRequest ? -1 : n->kind, n->index});
    if (it == locks_.end()) {
        return -1;
    }
    for (int holder : it->second.holders) {
        if (holder != key) {
            return holder;
        }
    }
    return -1;
}

void Standin::discard_node(int key) {
    if (close_node(key) && !hand_off_) {
        syscall(SYS_close, key);  // the program's end, which is the key here
    }
}

int Standin::device_chip(int number, int& link_to) const {
    link_to = -1;
    for (const PiChips::Link& l : board_chips_.links) {
        if (l.from == number) {
            link_to = l.to;
        }
    }
    const int target = link_to >= 0 ? link_to : number;
    if (settings.faults.gpiochip_missing.contains(number) ||
        settings.faults.gpiochip_missing.contains(target)) {
        return -1;
    }
    return board_chips_.index(number);
}

std::vector<int> Standin::device_chips() const {
    std::vector<int> out;
    for (const PiChip& c : board_chips_.chips) {
        out.push_back(c.number);
    }
    for (const PiChips::Link& l : board_chips_.links) {
        out.push_back(l.from);
    }
    std::vector<int> existing;
    for (int n : out) {
        int link = -1;
        if (device_chip(n, link) >= 0) {
            existing.push_back(n);
        }
    }
    std::sort(existing.begin(), existing.end());
    return existing;
}

Node* Standin::node(int fd) {
    const auto it = nodes_.find(fd);
    return it == nodes_.end() ? nullptr : &it->second;
}

const Node* Standin::node(int fd) const {
    const auto it = nodes_.find(fd);
    return it == nodes_.end() ? nullptr : &it->second;
}

bool Standin::close_node(int fd) {
    const auto it = nodes_.find(fd);
    if (it == nodes_.end()) {
        return false;
    }
    const Node n = it->second;
    nodes_.erase(it);
    node_used_[static_cast<std::size_t>(fd)].store(false);
    for (auto& [device, held] : locks_) {
        held.holders.erase(std::remove(held.holders.begin(), held.holders.end(), fd),
                           held.holders.end());
    }
    if (n.kind == Node::kSysfs) {
        --sysfs_nodes_;
        take_sysfs_writes(n.peer, n.attribute);
        lingering_.emplace_back(n.peer, n.attribute);  // a copy may still write to it
        while (lingering_.size() > kLingering) {
            take_sysfs_writes(lingering_.front().first, lingering_.front().second);
            ::close(lingering_.front().first);
            lingering_.pop_front();
        }
    } else {
        ::close(n.peer);
    }
    if (n.handoff >= 0) {
        ::close(n.handoff);  // never sent
    }
    std::string what;
    if (n.kind == Node::kRequest) {
        if (requests.erase(n.index) > 0) {
            lines.release(n.index);
        }
        what = "request " + std::to_string(n.index);
    } else if (n.kind == Node::kChip) {
        what = "chip " + std::to_string(lines.chip(n.index).number);
    } else if (n.kind == Node::kSysfs) {
        what = n.attribute;
    } else {
        const SpiDevice& d = spi_devices[static_cast<std::size_t>(n.index)];
        what = "spidev " + std::to_string(d.bus) + "." + std::to_string(d.cs);
    }
    if (log.on()) {
        log.begin(call_time, KernelLogEvent::kClose);
        log.field(fd);
        log.field(std::string_view(what));
        log.end();
    }
    return true;
}

// ---------------------------------------------------------------- board

void Standin::lines_changed() {
    Board& board = machine_.board();
    const int lit =
        board.line(kBacklightLine).mode == Line::kOutput ? board.level(kBacklightLine) : -1;
    if (lit != backlight_level_) {
        backlight_level_ = lit;
        // Timed when the program made the call: lgpio's PWM thread may wait for the mutex
        // while the key loop holds it.
        backlight_edges_.emplace_back(call_start, lit);
        while (backlight_edges_.size() > 2 &&
               backlight_edges_.front().first + 2 * kBacklightWindowUs < call_start) {
            backlight_edges_.pop_front();
        }
    }
    // The reset line to the controller, the backlight to the front-ends.
    machine_.lines_changed();
}

int Standin::backlight_percent() {
    // A PWM is seen, not told: the duty of each complete period (rise, fall, rise) of the last
    // window; their median is immune to the odd edge that came late. A thread that toggles the
    // line on a busy machine may wake a window apart: while its last edge is recent, a window
    // with no complete period takes the periods kept from before it, not the level of the moment.
    const uint64_t t = call_time;
    std::vector<double> duties;
    const auto periods_since = [&](uint64_t from) {
        const std::pair<uint64_t, int>* rise = nullptr;
        const std::pair<uint64_t, int>* fall = nullptr;
        for (const auto& e : backlight_edges_) {
            if (e.first < from) {
                continue;
            }
            if (e.second == 1) {
                if (rise != nullptr && fall != nullptr && fall->first >= rise->first &&
                    e.first > fall->first) {
                    duties.push_back(static_cast<double>(fall->first - rise->first) /
                                     static_cast<double>(e.first - rise->first));
                }
                rise = &e;
                fall = nullptr;
            } else if (e.second == 0 && rise != nullptr) {
                fall = &e;
            } else {
                rise = nullptr;  // not an output for a while: no period across it
                fall = nullptr;
            }
        }
    };
    periods_since(t > kBacklightWindowUs ? t - kBacklightWindowUs : 0);
    if (duties.empty() && !backlight_edges_.empty() &&
        backlight_edges_.back().first + kBacklightRecentUs >= t) {
        periods_since(0);
    }
    Board& board = machine_.board();
    Line& bl = board.line(kBacklightLine);
    bl.pwm_percent = -1;
    if (!duties.empty()) {
        std::nth_element(duties.begin(), duties.begin() + static_cast<long>(duties.size() / 2),
                         duties.end());
        bl.pwm_percent = static_cast<int>(std::lround(100.0 * duties[duties.size() / 2]));
    }
    const int percent = board.backlight_percent();
    bl.pwm_percent = -1;
    return percent;
}

Machine::SpiLevels Standin::spi_levels(const SpiDevice& device) const {
    // CS_HIGH and NO_CS leave the panel, whose chip select is active low and wanted, unselected.
    return machine_.spi_levels(device.cs, (device.mode & (SPI_CS_HIGH | SPI_NO_CS)) == 0);
}

uint8_t Standin::miso_byte() {
    return next_miso_byte(miso_);
}

void Standin::transfer(const SpiDevice& device, const uint8_t* bytes, std::size_t count,
                       uint32_t speed) {
    // Transfers take no modelled time on the real clock: a frame is complete at the call's time.
    machine_.transfer({bytes, count, device.cs, call_time, call_time,
                       Machine::wire_time_us(count, speed),
                       (device.mode & (SPI_CS_HIGH | SPI_NO_CS)) == 0,
                       static_cast<int>(device.mode & SPI_MODE_3), speed});
}

}  // namespace vhat::kernel
