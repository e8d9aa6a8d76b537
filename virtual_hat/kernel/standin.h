// The kernel-device stand-in: a library loaded with LD_PRELOAD that gives a program on the real
// liblgpio the devices of a Raspberry Pi, /dev/gpiochipN (the GPIO character device, uAPI v2) and
// /dev/spidevB.C, with the virtual HAT's machine behind them (core/machine.h: the board, the
// panel's controller, the key script, the front-ends and the trace, as the shims' run has them).
// This header is the run's state; gpio_uapi.h and spidev.h answer the devices' ioctls,
// interpose.cpp takes the C library's calls that reach the devices and the files that describe
// them (opening, reading, writing, ioctl, poll and close; stat, access, readlink and directory
// listings), pi_files.h holds those files.
//
// ---- How the stand-in behaves where the kernel and the board leave a choice ----
//
// Start
// - The settings (standin_settings.h) are read before main; a bad one prints
//   "kernel-standin: HAT_NAME: what is wrong" on standard error and exits with status 2. The
//   capture directory is created then too.
// - Key events and the stop are applied at their time by a thread of the stand-in's, also while
//   the program makes no call (waiting for an edge in poll or read).
// - The library is inherited by the program's children (the shell and `cat` of the board
//   detection); nothing else happens until a process opens a device, so only the process that
//   uses the devices writes the captures and the log. With HAT_CAPTURE one line on standard
//   error says where the frames go.
//
// Clock
// - The real clock only: microseconds since the process started. Key events are applied when a
//   call reaches the stand-in (any thread's: lgpio's PWM thread calls it a thousand times a
//   second while the backlight runs). HAT_STOP_AT: a thread of the stand-in's, started with the
//   devices, stops the process at that time, or the first call after it; the stop logs `stop`,
//   completes every output as the shims' run does (the trace's stop line, each front-end
//   finished: the captures' index, a recording, a view; the trace closed), flushes the log and
//   the program's standard output, and ends the process with status 0 (any other thread calling
//   the stand-in waits meanwhile). A closed window (or Esc) stops it the same way, and so do
//   SIGINT, SIGTERM, SIGHUP and SIGPIPE where the program leaves them at their default when it
//   opens its first device (core/lifecycle.h; one ignored stays ignored): noted, acted on by the
//   stand-in's thread within 10 ms, then the process dies by the signal (a second one before
//   that ends it at once; later ones are ignored while the outputs complete).
//
// Front-ends and trace (HAT_CAPTURE, HAT_DISPLAY, HAT_ZOOM, HAT_RECORD, HAT_TRACE,
// HAT_TRACE_EVENTS)
// - As on the shims, made when the devices start. The stand-in's own thread makes them and is
//   the only one that polls them, at least every 10 ms (hat-run's main loop under hat-run): the
//   program's threads, lgpio's PWM thread among them, never do. Frames are complete at the time
//   of the call whose transfer completed them; the backlight they are lit by is the measured one
//   (Backlight, below).
// - The trace holds the machine's events: `key` (the script's and the views'), `frame`,
//   `lcd_warn` and `stop`; the devices' calls are in HAT_KERNEL_LOG.
//
// Chips (HAT_BOARD, HAT_GPIOCHIP)
// - The board's chips as virtual_hat/model/pi_chips.h describes them (the lgpio calls of the
//   virtual HAT show the same): pi4 gpiochip0 "pinctrl-bcm2711" (58 lines) and gpiochip1; pi5 as
//   current Raspberry Pi OS kernels number it, "pinctrl-rp1" (54 lines) on 0, /dev/gpiochip4 a
//   link to it, the SoC's GPIO on 10..13; HAT_GPIOCHIP=N moves the header chip to N (4: the first
//   Pi 5 kernels' numbering, the SoC's chips on 0..3 and no link).
// - Any other /dev/gpiochipN does not exist (ENOENT), whatever the PC has there.
// - Only the header chip's lines 0..27 are wired to the board; the other chips' lines can be
//   requested, set and read, and are connected to nothing.
//
// Lines (the line core, virtual_hat/model/line_core.h, which the lgpio calls of the virtual HAT
// request lines of too; gpio_uapi.cpp marshals the uAPI onto it)
// - Requests follow the uAPI: flags are checked as the kernel checks them (EINVAL), a line held
//   by another request or by the kernel gives EBUSY, a request's lines are released when its
//   descriptor is closed. A released output stays driven at its level, as Raspberry Pi OS
//   kernels leave it; with HAT_KERNEL_CMDLINE=strict_gpiod, as upstream kernels do, it stops
//   being driven (it becomes an input). Either way the line keeps its pad's bias.
// - A line's bias is the pad's: pull-up, pull-down or none, set by a request's bias flag and kept
//   until another sets it; "as is" (no bias flag) keeps what the pad had; the pads start with
//   the SoC's reset pulls (GPIO 0..8 up, 9..27 down, model/pi_chips.h), so a key above GPIO 8
//   never given its pull-up reads 0, as if held.
// - Level: an output drives its value (active low inverts it; open drain releases the line at 1,
//   open source at 0); a line not driven reads 0 while its key is held, else its bias (floating:
//   0; the panel's reset input, line 27, is held high by the board's pull-up). Reads return the
//   level, inverted for active low.
// - With SPI enabled (no spidev_missing fault) the kernel's SPI driver holds its chip selects,
//   lines 7 and 8 ("spi0 CS1", "spi0 CS0"), whether /dev/spidev0.x is open or not; MISO, MOSI
//   and SCLK (9..11) are muxed to the SPI function, not requested: a program may request one,
//   told that the panel loses that signal, and from then on the panel gets MOSI's GPIO level in
//   place of the data, or with SCLK taken nothing at all. The lines the device tree gives the
//   kernel's own drivers are held with their consumers (model/pi_chips.h: a Pi 4's "ACT" LED on
//   42, the expander's "PWR" LED, regulators and Wi-Fi power; a Pi 5's "phy-reset", its SoC's
//   "ACT"). line_busy:N makes line N held by consumer "overlay" (line_busy:N:CONSUMER by that
//   consumer).
// - Line info reports used, direction, drive, bias and active low for held lines and the
//   direction alone for free ones; line names are the device tree's (model/pi_chips.h: every
//   line of a Pi 4's chips, the Pi 5's header chip and its always-on SoC chip).
// - uAPI v1 beside v2: v1's line info, line handles and line event requests are v2 requests
//   underneath (flags turned into v2's and checked as the kernel checks them), so a line held
//   through one is busy through the other; each request answers only its own uAPI's ioctls.
// - Edge events: a request with edge detection (v2 EDGE_RISING/EDGE_FALLING, v1
//   GPIO_GET_LINEEVENT_IOCTL) gets an event on its descriptor for each change of a line's value
//   (the logical one, active low inverted) on an edge it detects. A key's edge is timed at the
//   key event's own time on the HAT's clock (the script's milliseconds, exactly, however late
//   the change is seen); any other change (an output, a new bias) at the call that made it. The
//   timestamps are the kernel's: CLOCK_MONOTONIC (the process's start plus the HAT's time, so a
//   program compares them with its own clock_gettime), CLOCK_REALTIME for a v2 request with
//   GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME; line-info changes CLOCK_MONOTONIC. v2 events count
//   seqno per request and line_seqno per line from 1. A debounce period (v2's debounce attribute)
//   is the kernel's software debounce (model/line_core.h): a change is an edge once the line has
//   kept it for the whole period, timed when the period ends; a shorter one is none; the line's
//   info shows the period.
// - The line-info watch (v2 GPIO_V2_GET_LINEINFO_WATCH_IOCTL, v1 GPIO_GET_LINEINFO_WATCH_IOCTL,
//   GPIO_GET_LINEINFO_UNWATCH_IOCTL): a chip descriptor watching a line gets a
//   gpio_v2_line_info_changed (v1: gpioline_info_changed) when the line is requested, released
//   or reconfigured, timed by the call on the HAT's clock; a line watched twice is EBUSY, a
//   descriptor watches through one uAPI only (EPERM), an unwatch of an unwatched line is EBUSY.
// - The board's warnings (model/board_rules.h, the same on every path; `board_warn` in the log,
//   with the controller's `lcd_warn`): a key's
//   line claimed as an output, or as an input without its pull-up; the panel's D/C, reset or
//   backlight line claimed as an input; a transfer reaching the panel with D/C not driven by an
//   output (the SPI mode and clock are the controller's to judge: modes 1 and 2 garble, above
//   15 MHz is warned once per speed). At the end of the process (or the stop) one line on
//   standard error sums them up, a kind of warning once with its count: "kernel-standin: 3
//   warnings: SPI bytes with D/C (GPIO25) not driven (the panel takes each as a command) (x128),
//   ...".
//
// Finding the devices (libgpiod, ls, test -c, Python's os.path, ...)
// - What a Pi has at the paths a PC lacks is kernel/pi_files.h's: /dev/gpiochipN a character
//   device 254:N (a link where the board has one), /dev/spidev0.C 153:C, the GPIO and spidev
//   sysfs, the device tree's model, /proc/cpuinfo's Model line; answered to stat, statx, access,
//   readlink, realpath, opendir and readdir, scandir, glob and open (interpose.cpp). A chip that
//   does not exist (or gpiochip_missing) is ENOENT everywhere.
//
// Backlight (line 24 of the header chip)
// - Lit only while driven by a push-pull output (the board model's rule). Its brightness is
//   observed, not told: the median duty of the complete high-low-high periods of the last
//   100 ms (lgpio's PWM thread toggles the line through the set-values ioctl), or 100 / 0 for a
//   line with no complete period in that time. The edges are timed when the program made the
//   call, before it waited for the stand-in's lock. captures' frames.tsv gives the brightness at
//   the frame's completion; lgpio's 1 kHz 90 % shows as 90..92 on an idle machine, less when its
//   thread is kept waiting by a busy one.
//
// SPI
// - /dev/spidev0.0 and /dev/spidev0.1 exist (unless spidev_missing). Mode, bits per word and
//   maximum speed are kept per device (defaults 0, 8, 125 MHz) as the kernel keeps them: modes
//   with bits other than CPHA, CPOL, CS_HIGH, NO_CS and 3WIRE, and bits per word other than 8,
//   give EINVAL (the Pi's SPI controller has no others). SPI_IOC_MESSAGE(n): n transfers, at most
//   4096 bytes in all (EMSGSIZE), each with its speed (0: the device's) and bits (0: the
//   device's); they return the bytes in all. The mode changes nothing the panel sees, except that
//   CS_HIGH and NO_CS leave it unselected.
// - Chip select: /dev/spidev0.0 selects the panel for its transfers, 0.1 selects line 7, so the
//   panel sees them unselected. D/C is line 25's level at the transfer.
// - The bytes received (rx_buf, read()) are the virtual HAT's MISO pattern: one xorshift32
//   sequence over the run, seed 0x2545f491, the top 8 bits of each step.
//
// Descriptors
// - Every device, chip and line request descriptor is one end of a socket pair whose other end
//   the stand-in keeps and writes the events to, so close, select, poll and read work on it as
//   on the kernel's (a read takes whole events, as many as fit; fewer bytes than one event is
//   EINVAL, as is any read of a v1 line handle). dup'ed copies are not known to the
//   stand-in, and a forked child gets a copy of its state where the kernel's would be shared
//   (the demo forks only for its board detection, before any device is open).
// - One lock serves every call, taken in turn (TurnLock), so that lgpio's PWM thread is not kept
//   out by the program's key loop.
#pragma once

#include <unistd.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "virtual_hat/core/machine.h"
#include "virtual_hat/kernel/standin_log.h"
#include "virtual_hat/kernel/standin_settings.h"
#include "virtual_hat/kernel/sysfs_gpio.h"
#include "virtual_hat/model/board.h"
#include "virtual_hat/model/clock.h"
#include "virtual_hat/model/line_core.h"
#include "virtual_hat/model/pi_chips.h"

namespace vhat::kernel {

inline constexpr int kWiredLines = 28;  // header lines 0..27 reach the board

// A line request as the character device knows it beyond the line core's: which ioctl made it,
// where its events go, what its last logged read was. Keyed by the line core's request id.
struct Request {
    // Which ioctl made it: uAPI v2's line request, or v1's line handle or line event request.
    enum Api : uint8_t { kV2, kV1Handle, kV1Event };
    int id;
    Api api = kV2;
    int peer = -1;  // the socket its edge events are written to
    bool read_logged = false;
    uint64_t last_read = 0;
};

struct SpiDevice {
    int bus;
    int cs;
    uint32_t mode = 0;
    uint8_t bits = 8;
    uint32_t speed = 125000000;
};

// What a descriptor is.
struct Node {
    enum Kind : uint8_t { kChip, kRequest, kSpi, kSysfs };
    Kind kind;
    int index;      // chip index, request id, or SPI device index
    int peer = -1;  // the other end of the descriptor's socket, where its events are written
    // A sysfs GPIO attribute's descriptor (sysfs_gpio.h): its path, and where the next read
    // starts.
    std::string attribute = {};
    uint64_t offset = 0;
    // A value attribute's: signalled (one urgent byte in its socket, POLLPRI on the program's
    // end) since its open or an edge, until the program's next read takes the byte.
    bool edge_pending = false;
    // A chip's descriptor: the lines whose info it watches, and through which uAPI (a chip's
    // descriptor watches through one only, as the kernel's).
    uint64_t watched = 0;
    enum Watch : uint8_t { kNoWatch, kWatchV1, kWatchV2 } watch = kNoWatch;
    // In hat-run's board: the program's end until it is sent to the program (-1 after), and its
    // socket's inode, by which a descriptor the program shows is known for this node.
    int handoff = -1;
    uint64_t inode = 0;
};

// A lock taken in turn. The program's key loop calls the stand-in without pause; with an ordinary
// mutex it takes the lock again before lgpio's PWM thread, woken, can, and the backlight's edges
// come late by as long as the loop keeps it. The kernel has no such queue.
class TurnLock {
  public:
    void lock() {
        release_if_forked();
        const uint32_t ticket = next_.fetch_add(1, std::memory_order_relaxed);
        for (int spins = 0; serving_.load(std::memory_order_acquire) != ticket; ++spins) {
            if (spins > 64) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() { serving_.fetch_add(1, std::memory_order_release); }
    // In a child just forked by the thread that holds the lock: the other threads whose turns
    // are queued are not there, so the lock is free and no one waits.
    void free_in_child() { serving_.store(next_.load(std::memory_order_relaxed)); }
    // Around a fork: held by the forking thread while the process is copied, let go after it in
    // the parent and in the child. Another library's fork handler may call in before the child's
    // handler has run (the C library runs them in the order they were registered, and a program
    // registers its own before this library is loaded): the child's first lock lets it go then.
    void hold_for_fork() {
        lock();
        held_for_fork_.store(getpid(), std::memory_order_release);
    }
    void release_in_parent() {
        if (held_for_fork_.exchange(0) != 0) {
            unlock();
        }
    }
    void release_in_child() {
        if (held_for_fork_.exchange(0) != 0) {
            free_in_child();
        }
    }

  private:
    void release_if_forked() {
        const pid_t held = held_for_fork_.load(std::memory_order_acquire);
        if (held != 0 && held != getpid()) [[unlikely]] {
            release_in_child();
        }
    }

    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::atomic<pid_t> held_for_fork_{0};  // the forking process, while it holds the lock for it
};

// The start of the stand-in's lines on standard error: "kernel-standin: ", or "hat-run: " in
// hat-run's server.
void set_message_prefix(std::string prefix);
const std::string& message_prefix();

class Standin {
  public:
    // The process's instance.
    static Standin& get();
    // Whether the calling thread is the stand-in's own (the one that makes and polls the
    // front-ends, and whose libraries may fork while a program's thread holds the mutex).
    static bool on_own_thread();

    TurnLock mutex;

    // ---- called with the mutex held

    // Starts a call made at `start` (the clock read before the mutex was taken): applies the
    // key events due, and stops the process at the stop time.
    void begin_call(uint64_t start);
    // A look at the clock without a call (the stand-in's own thread, hat-run's server loop):
    // the key events due and the stop, then the front-ends polled; a front-end's request to stop
    // (a closed window) ends the process as the stop time does. Only the thread that made the
    // front-ends calls this: the stand-in's own thread in a program, hat-run's main thread.
    void tick();
    uint64_t now() const;
    // The clock at a CLOCK_MONOTONIC time (ns).
    uint64_t clock_at(uint64_t monotonic_ns) const {
        const uint64_t start_ns = clock_.start_ns();
        return monotonic_ns > start_ns ? (monotonic_ns - start_ns) / 1000 : 0;
    }
    // An event's timestamp for a time on the HAT's clock, as the kernel stamps it: CLOCK_MONOTONIC
    // (the HAT's clock is the monotonic clock since the start), or CLOCK_REALTIME for a request
    // that asks for it (the realtime clock's offset from the monotonic one as it is now).
    uint64_t event_ns(uint64_t time_us, bool realtime) const;
    // Starts the devices (captures, log) at the first open of a device path.
    void start_devices();

    // Opens a device path; the descriptor, or -errno. Sets `is_device` when the path is one of
    // the devices' (whether or not it exists on this board).
    int open_path(const char* path, int flags, bool& is_device);
    // What programs wrote to sysfs attributes' descriptors past the stand-in's write (a copy of
    // the descriptor, a shell's `echo 529 > export`, stdio), applied as those writes; at every
    // call, so that a write is done before anything that follows it.
    void take_sysfs_writes();
    // Closes a descriptor of the stand-in (true) or does nothing (false).
    bool close_node(int fd);
    bool is_node(int fd) const {
        return fd >= 0 && fd < kMaxFd && node_used_[static_cast<std::size_t>(fd)].load();
    }
    const Node* node(int fd) const;
    Node* node(int fd);
    // Calls f(Node&) for every descriptor's node.
    template <typename F>
    void for_each_node(F f) {
        for (auto& [fd, n] : nodes_) {
            f(n);
        }
    }
    // A new descriptor for a node (`flags`: O_CLOEXEC, O_NONBLOCK); -errno when none can be
    // made. The descriptor is one end of a socket pair whose other end (Node::peer) the
    // stand-in keeps, so that a read, poll or select on it waits for the events written there.
    int add_node(Node node, int flags);
    // hat-run's board: a node's key is its peer, which the board keeps; the program's end is sent
    // to the program (take_handoff) and not kept, so that the board holds one descriptor for each
    // of the programs' (set before any node is made).
    void hand_off_ends() { hand_off_ = true; }
    bool hands_off() const { return hand_off_; }
    // The program's end of a node, for the board to send; -1 once taken.
    int take_handoff(int key);
    // The node whose program end has this inode, or -1.
    int node_by_inode(uint64_t inode) const;
    // flock() on a device's node: one exclusive or shared holder set per device (the chip or the
    // SPI device, however many times it is opened), released with the node that holds it, as the
    // kernel releases a file's lock with its last descriptor. 0, or -EWOULDBLOCK where another
    // node holds it (a blocking call waits, giving its turn).
    int flock_node(int key, int operation);
    // The node that holds the lock on `key`'s device against it, or -1.
    int lock_holder(int key) const;
    // Closes a node made by a call that then failed (its structure could not be copied out): the
    // node and the program's end of it.
    void discard_node(int key);
    // Where a path is a chip's device: the chip's index, or -1 (also for a missing chip).
    // `link_to` is the number of the chip a link points at, or -1.
    int device_chip(int number, int& link_to) const;
    // The chips' device numbers as /dev lists them (links included).
    std::vector<int> device_chips() const;
    // The board's chips as its kernel numbers them, with their /dev/gpiochipN links.
    const PiChips& board_chips() const { return board_chips_; }

    // The next time the clock must be looked at without a call (a key event, the stop), if any.
    std::optional<uint64_t> next_timer() const;
    // The next time the board changes on its own (a key event, the stop, a debounce period's
    // end), if any: next_timer() without the front-ends' polls.
    std::optional<uint64_t> next_change() const;
    // Whether calls take the writes to sysfs attributes made past the stand-in (some attribute's
    // descriptor is open, or lingers).
    bool takes_sysfs_writes() const { return sysfs_nodes_ > 0 || !lingering_.empty(); }
    // Reads of key lines a program made without a call here (hat-run's programs, from the
    // board's page), for the live views.
    void count_key_reads(uint64_t reads) { machine_.board().count_key_reads(reads); }
    // Runs instead of ending the process at the stop, after the log and captures are flushed
    // (hat-run's server ends its programs and itself).
    std::function<void()> on_stop;

    // A warning of the board's (a line or a transfer the board does not expect), or of the
    // controller's: logged (the machine counts it for the summary at the end).
    void warning(KernelLogEvent source, std::string text);
    // "" or "N warnings: text, text (x5), ..." for the summary line: one item a kind of warning
    // (texts that differ in their numbers only), named by its first.
    std::string warning_summary() const;
    // The summary on standard error (nothing without warnings).
    void print_warnings() const;
    // Completes every output once, at the current call's time: the machine's (the trace's stop
    // line, each front-end finished, the trace closed) and the log; a failed write ends the
    // process with status 3. For hat-run's end of its run; the stop does it too.
    void complete_outputs();
    int frames() const { return machine_.frames(); }

    // The board.
    // After any change of the lines (the line core's hook): backlight edges, and the reset line
    // to the controller.
    void lines_changed();
    int backlight_percent();
    static constexpr int kHeaderChip = 0;  // the line core's index of the header chip
    // D/C (line 25's level) and the chip select the panel sees for a transfer on `device`.
    Machine::SpiLevels spi_levels(const SpiDevice& device) const;
    uint8_t miso_byte();

    // Lets the other threads waiting for the mutex have their turn, and takes it again (a long
    // transfer's, between two chunks of its bytes).
    void yield_turn() {
        mutex.unlock();
        std::this_thread::yield();
        mutex.lock();
    }
    bool spi_busy = false;  // a message is on the bus (it may be yielding its turn)

    // A transfer's bytes on `device` reach the controller (at `speed` Hz, for its time on the
    // wire).
    void transfer(const SpiDevice& device, const uint8_t* bytes, std::size_t count, uint32_t speed);

    // The chips and their lines (the chips in the order of pi_chips, the header chip first).
    LineCore lines;
    std::map<int, Request> requests;  // by the line core's id
    SysfsGpio sysfs;                  // the lines exported through /sys/class/gpio
    std::vector<SpiDevice> spi_devices;
    StandinSettings settings;
    StandinLog log;
    uint64_t call_time = 0;   // the current call's time; never goes back
    uint64_t call_start = 0;  // when the current call was made, before it waited for the mutex

  private:
    static constexpr int kMaxFd = 65536;

    Standin();
    void build_chips();
    void apply_keys(uint64_t time);
    // Ends the process at `time_us`: every output complete (complete_outputs), then status 0,
    // or death by `signal` when it is not 0.
    [[noreturn]] void stop(uint64_t time_us, int signal);

    void take_sysfs_writes(int peer, const std::string& attribute);
    std::unique_ptr<std::atomic<bool>[]> node_used_;
    int sysfs_nodes_ = 0;  // open sysfs attributes' descriptors
    // Closed sysfs attributes' sockets, kept a while: a copy of the descriptor (a shell's
    // redirection) may still write to it. The oldest are closed beyond kLingering.
    static constexpr std::size_t kLingering = 16;
    std::deque<std::pair<int, std::string>> lingering_;
    std::map<int, Node> nodes_;
    // Each device's lock (kind and index): its holders' nodes, and whether they share it.
    struct DeviceLock {
        std::vector<int> holders;
        bool shared = false;
    };
    std::map<std::pair<int, int>, DeviceLock> locks_;
    Clock clock_;  // the real clock, from the process's start
    bool outputs_complete_ = false;
    bool catching_signals_ = false;  // stopping signals are noted for the stop (core/lifecycle.h)
    bool started_ = false;
    bool hand_off_ = false;
    PiChips board_chips_;  // the board's chips and /dev/gpiochipN links

    // The board, the controller, the key script, the front-ends and the trace.
    Machine machine_{clock_};
    // The machine's own events: keys and frames to the log, a key's edge to the line requests
    // that watch it (at the key event's own time, however late the clock saw it), the
    // controller's warnings to the log and the summary.
    struct MachineEvents final : Machine::Observer {
        explicit MachineEvents(Standin& standin) : s(standin) {}
        void key_changed(uint64_t time_us, int key, bool down) override;
        void frame_completed(uint64_t time_us, int number) override;
        void controller_warned(uint64_t time_us, std::string_view text) override;
        void board_warned(uint64_t time_us, std::string_view text) override;
        Standin& s;
    };
    MachineEvents machine_events_{*this};

    uint32_t miso_ = kMisoSeed;

    // The backlight line's level changes while it is an output: (time, level), oldest first.
    std::deque<std::pair<uint64_t, int>> backlight_edges_;
    int backlight_level_ = -1;  // -1 while not an output
};

}  // namespace vhat::kernel
