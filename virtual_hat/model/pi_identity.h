// What a Raspberry Pi board says it is, where programs look: the last lines of /proc/cpuinfo
// (Revision, Serial, Model) and the device tree's model and compatible strings
// (/proc/device-tree/model). Both emulators answer from this one table: the kernel-device
// stand-in at those paths, the virtual HAT in the program's own look at /proc/cpuinfo.
#pragma once

#include <string>
#include <string_view>

#include "virtual_hat/model/pi_chips.h"

namespace vhat {

struct PiIdentity {
    std::string_view model;       // "Raspberry Pi 4 Model B Rev 1.5"
    std::string_view revision;    // the revision code, as cpuinfo gives it
    std::string_view compatible;  // the device tree's, its strings separated by NULs
};

const PiIdentity& pi_identity(BoardKind board);

// The lines a Pi's kernel ends /proc/cpuinfo with, after the processors' blocks.
std::string pi_cpuinfo_tail(BoardKind board);

// /proc/cpuinfo as the program sees it on `board`: the PC's own (`pc`, its processors, so that
// a program that reads their features still finds them) with the Pi's lines after it.
std::string pi_cpuinfo(BoardKind board, std::string_view pc);

}  // namespace vhat
