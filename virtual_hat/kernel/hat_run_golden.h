// hat-run --golden DIR [--update-golden]: the run's frames against golden frames at its end.
// On the real clock a frame's time and how often a picture is sent again vary from run to run,
// so the frames are matched by what they show, in order (virtual_hat/golden/golden_frames.h).
// The status: 0 when they match, 1 with the report when they do not or a golden is missing,
// 2 when a golden cannot be read; --update-golden (or HAT_UPDATE_GOLDEN=1) writes the run's
// frames as the goldens instead and says which files changed.
#pragma once

#include <string>

namespace vhat::kernel {

class GoldenRun {
  public:
    // Takes argv[i] when it is --golden DIR, --golden=DIR or --update-golden (i then at its
    // last word); a missing value is refused (status 2).
    bool take_option(int argc, char** argv, int& i);
    // Before the settings are read: takes HAT_UPDATE_GOLDEN from the environment (hat-run's,
    // not the board's), reads the goldens (one that cannot be read: status 2) and, where the
    // run has no capture directory, gives it hat-run-golden/capture in the current directory.
    void prepare();
    // After the outputs are complete: the comparison, or the goldens written; the status hat-run
    // ends with, from the program's.
    int finish(int status);
    bool active() const { return !dir_.empty(); }

  private:
    std::string dir_;
    bool update_ = false;
    bool missing_ = false;
    std::string capture_;
    std::string failures_;
};

// The one of hat-run's process.
GoldenRun& golden_run();

}  // namespace vhat::kernel
