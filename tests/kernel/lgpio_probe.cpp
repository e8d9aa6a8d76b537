// Makes the lgpio calls its arguments name, on the real library, and prints each call's result:
// what the kernel-device stand-in tests ask of the devices through the library itself.
//
//   open:N            lgGpiochipOpen(N)
//   label:H           lgGpioGetChipInfo(H): its label and lines
//   out:H:LINE:FLAGS  lgGpioClaimOutput(H, FLAGS, LINE, 0)
//   in:H:LINE:FLAGS   lgGpioClaimInput(H, FLAGS, LINE)
//   free:H:LINE       lgGpioFree(H, LINE)
//   read:H:LINE       lgGpioRead(H, LINE)
//   write:H:LINE:V    lgGpioWrite(H, LINE, V)
//   pwm:H:LINE        lgTxPwm(H, LINE, 1000, 50, 0, 0)
//   info:H:LINE       lgGpioGetLineInfo(H, LINE): its user and flags
//   spi:D:C           lgSpiOpen(D, C, 8000000, 0)
//   spiw:H:COUNT      lgSpiWrite(H, COUNT bytes, COUNT)
//   alert:H:LINE:MS   0.2 s of sleep, lgGpioClaimAlert(H, pull-up, both edges, LINE) and
//                     lgGpioSetAlertsFunc, then MS ms of sleep: the alerts as LEVEL@+NS, NS the
//                     time after the first alert (the timestamps are the monotonic clock's)
//
// Each line of output: the argument, " = ", the result, then " errno NAME" for a negative
// result, or what the call reported. A failed call does not stop the rest.
#include <lgpio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/errno_name.h"

namespace {

const char* errno_text(int e) {
    if (e == 0) {
        return "0";
    }
    const char* name = test::errno_name(e);
    return name != nullptr ? name : "other";
}

std::string flag_names(uint32_t flags) {
    struct Name {
        uint32_t flag;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {LG_GPIO_IS_KERNEL, "used"},           {LG_GPIO_IS_OUTPUT, "output"},
        {LG_GPIO_IS_INPUT, "input"},           {LG_GPIO_IS_ACTIVE_LOW, "active-low"},
        {LG_GPIO_IS_OPEN_DRAIN, "open-drain"}, {LG_GPIO_IS_OPEN_SOURCE, "open-source"},
        {LG_GPIO_IS_PULL_UP, "pull-up"},       {LG_GPIO_IS_PULL_DOWN, "pull-down"},
        {LG_GPIO_IS_PULL_NONE, "pull-none"}};
    std::string out;
    for (const Name& n : kNames) {
        if (flags & n.flag) {
            out += out.empty() ? "" : "|";
            out += n.name;
        }
    }
    return out.empty() ? "none" : out;
}

std::mutex g_alerts_mutex;
std::string g_alerts;  // what lgpio's alert thread reported
uint64_t g_first_alert = 0;

// Each alert's level and its time after the first (the kernel's monotonic timestamps).
void on_alerts(int count, lgGpioAlert_p alerts, void*) {
    const std::lock_guard<std::mutex> lock(g_alerts_mutex);
    for (int i = 0; i < count; ++i) {
        if (g_first_alert == 0) {
            g_first_alert = alerts[i].report.timestamp;
        }
        g_alerts += " " + std::to_string(alerts[i].report.level) + "@+" +
                    std::to_string(alerts[i].report.timestamp - g_first_alert);
    }
}

std::vector<int> numbers(const std::string& text) {
    std::vector<int> out;
    std::size_t at = text.find(':');
    while (at != std::string::npos) {
        out.push_back(std::atoi(text.c_str() + at + 1));
        at = text.find(':', at + 1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string op = arg.substr(0, arg.find(':'));
        const std::vector<int> n = numbers(arg);
        const auto need = [&](std::size_t count) { return n.size() == count; };
        std::string extra;
        int result = 0;
        errno = 0;
        if (op == "open" && need(1)) {
            result = lgGpiochipOpen(n[0]);
        } else if (op == "label" && need(1)) {
            lgChipInfo_t info{};
            result = lgGpioGetChipInfo(n[0], &info);
            extra = std::string(" ") + info.label + " " + std::to_string(info.lines);
        } else if (op == "out" && need(3)) {
            result = lgGpioClaimOutput(n[0], n[2], n[1], 0);
        } else if (op == "in" && need(3)) {
            result = lgGpioClaimInput(n[0], n[2], n[1]);
        } else if (op == "free" && need(2)) {
            result = lgGpioFree(n[0], n[1]);
        } else if (op == "read" && need(2)) {
            result = lgGpioRead(n[0], n[1]);
        } else if (op == "write" && need(3)) {
            result = lgGpioWrite(n[0], n[1], n[2]);
        } else if (op == "pwm" && need(2)) {
            result = lgTxPwm(n[0], n[1], 1000.0f, 50.0f, 0, 0);
        } else if (op == "info" && need(2)) {
            lgLineInfo_t info{};
            result = lgGpioGetLineInfo(n[0], n[1], &info);
            extra = std::string(" user=") + info.user + " " + flag_names(info.lFlags & 0xFFFFFu);
        } else if (op == "spi" && need(2)) {
            result = lgSpiOpen(n[0], n[1], 8000000, 0);
        } else if (op == "spiw" && need(2)) {
            // spiw:HANDLE:COUNT sends COUNT bytes in one transfer.
            const std::vector<char> bytes(static_cast<std::size_t>(std::max(n[1], 0)), 'x');
            result = lgSpiWrite(n[0], bytes.data(), n[1]);
        } else if (op == "alert" && need(3)) {
            // lgpio's alert thread, started by the chip's open, waits on a condition without a
            // predicate: an alert claimed before it waits wakes nobody and is never polled (on a
            // Pi too). It is given time to wait first.
            lguSleep(0.2);
            result = lgGpioClaimAlert(n[0], LG_SET_PULL_UP, LG_BOTH_EDGES, n[1], -1);
            if (result >= 0) {
                lgGpioSetAlertsFunc(n[0], n[1], on_alerts, nullptr);
                lguSleep(n[2] / 1000.0);
                const std::lock_guard<std::mutex> lock(g_alerts_mutex);
                extra = g_alerts;
            }
        } else {
            std::fprintf(stderr, "lgpio_probe: cannot read '%s'\n", arg.c_str());
            return 2;
        }
        const int saved = errno;
        if (result < 0) {
            extra = std::string(" errno ") + errno_text(saved);
        }
        std::printf("%s = %d%s\n", arg.c_str(), result, extra.c_str());
    }
    return 0;
}
