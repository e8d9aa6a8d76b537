// The Raspberry Pi boards' names, as the kernel and the device tree give them.
#include "virtual_hat/model/pi_identity.h"

namespace vhat {

namespace {

using namespace std::string_view_literals;

const PiIdentity kPi4{"Raspberry Pi 4 Model B Rev 1.5", "d03115",
                      "raspberrypi,4-model-b\0brcm,bcm2711\0"sv};
const PiIdentity kPi5{"Raspberry Pi 5 Model B Rev 1.0", "d04170",
                      "raspberrypi,5-model-b\0brcm,bcm2712\0"sv};

}  // namespace

const PiIdentity& pi_identity(BoardKind board) {
    return board == BoardKind::kPi5 ? kPi5 : kPi4;
}

std::string pi_cpuinfo_tail(BoardKind board) {
    const PiIdentity& id = pi_identity(board);
    std::string out;
    if (board == BoardKind::kPi4) {
        out += "Hardware\t: BCM2835\n";
    }
    out += "Revision\t: " + std::string(id.revision) + "\n";
    out += "Serial\t\t: 10000000c0ffee42\n";
    out += "Model\t\t: " + std::string(id.model) + "\n";
    return out;
}

std::string pi_cpuinfo(BoardKind board, std::string_view pc) {
    std::string out(pc);
    if (!out.empty() && out.back() != '\n') {
        out += '\n';
    }
    if (!out.empty() && out.size() >= 2 && out.substr(out.size() - 2) != "\n\n") {
        out += '\n';  // a blank line ends the last processor's block
    }
    return out + pi_cpuinfo_tail(board);
}

}  // namespace vhat
