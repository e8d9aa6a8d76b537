/*
 * Holds a run's frames against a directory of golden ones, or rewrites that directory from the
 * run. The one shared object carries the choice through three steps that must keep their order:
 * take_option while main reads the arguments, prepare before the board reads its settings, and
 * finish once the captures are complete. What prepare settles, above all the capture directory, is
 * what finish later reads back. A usage error ends the process with status 2 before the program
 * starts, while finish only returns a status for hat-run to exit with.
 */
#include "virtual_hat/kernel/hat_run_golden.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "virtual_hat/golden/golden_frames.h"
#include "virtual_hat/golden/golden_update.h"

namespace vhat::kernel {

namespace fs = std::filesystem;
using namespace vhat::golden;

namespace {

[[noreturn]] void bad(const std::string& message) {
    std::fprintf(stderr, "hat-run: --golden: %s\n", message.c_str());
    std::exit(2);
}

}  // namespace

GoldenRun& golden_run() {
    static GoldenRun run;
    return run;
}

bool GoldenRun::take_option(int argc, char** argv, int& i) {
    const std::string_view arg(argv[i]);
    if (arg == "--update-golden") {
        update_ = true;
        return true;
    }
    if (arg.rfind("--golden=", 0) == 0) {
        dir_ = std::string(arg.substr(9));
    } else if (arg == "--golden") {
        if (i + 1 >= argc) {
            bad("needs a directory");
        }
        // Moves the caller's index onto the directory, so main's loop does not take it for the
        // program's name.
        dir_ = argv[++i];
    } else {
        return false;
    }
    if (dir_.empty()) {
        bad("needs a directory");
    }
    return true;
}

void GoldenRun::prepare() {
    if (const char* v = std::getenv("HAT_UPDATE_GOLDEN"); v != nullptr) {
        const std::string value = v;
        if (value == "1" || value == "yes" || value == "on" || value == "true") {
            // The variable can only switch updating on: with 0 or an empty value, an
            // --update-golden already taken stays in force.
            update_ = true;
        } else if (!(value.empty() || value == "0" || value == "no" || value == "off" ||
                     value == "false")) {
            bad("HAT_UPDATE_GOLDEN: \"" + value + "\" is not 1 (write the goldens) or 0");
        }
        unsetenv("HAT_UPDATE_GOLDEN");
    }
    if (dir_.empty()) {
        if (update_) {
            bad("--update-golden needs --golden DIR");
        }
        return;
    }
    FrameSet golden;
    std::string error;
    const ReadStatus read = read_frame_set(dir_, golden, error);
    // Unreadable goldens are tolerated when updating, since the run is to replace them. Missing
    // ones are only noted here, so the run still takes place and finish reports them.
    if (read == ReadStatus::kBad && !update_) {
        bad("the golden frames: " + error);
    }
    missing_ = read == ReadStatus::kMissing;
    std::error_code code;
    if (const char* c = std::getenv("HAT_CAPTURE"); c != nullptr && *c != '\0') {
        capture_ = fs::absolute(c, code).lexically_normal().string();
        // With HAT_CAPTURE=shots in /work, the failures go to /work/shots-failures, beside the
        // captures and not among them.
        failures_ = capture_ + "-failures";
    } else {
        const fs::path work = fs::absolute("hat-run-golden", code);
        capture_ = (work / "capture").string();
        failures_ = (work / "failures").string();
        setenv("HAT_CAPTURE", capture_.c_str(), 1);
    }
    fs::remove_all(failures_, code);
}

int GoldenRun::finish(int status) {
    if (dir_.empty()) {
        return status;
    }
    std::fflush(nullptr);
    FrameSet actual;
    std::string error;
    if (read_frame_set(capture_, actual, error) != ReadStatus::kRead) {
        std::fprintf(stderr, "hat-run: --golden: the run's frames: %s\n", error.c_str());
        return 2;
    }
    if (update_) {
        // Frames of a failed program never replace the goldens. A run ended by --stop-at arrives
        // here with status 0 and does update them.
        if (status != 0) {
            std::fprintf(stderr,
                         "hat-run: --update-golden: the goldens are not written: the program "
                         "ended with status %d\n",
                         status);
            return status;
        }
        std::vector<std::string> changes;
        if (!update_frames(actual, dir_, changes, error)) {
            std::fprintf(stderr, "hat-run: --update-golden: %s\n", error.c_str());
            return 2;
        }
        report_update(stderr, "hat-run", changes, actual.frames.size());
        return 0;
    }
    if (missing_) {
        std::fprintf(stderr,
                     "hat-run: --golden: the golden frames %s are missing (no frames.tsv): make "
                     "them from a run with --update-golden (or HAT_UPDATE_GOLDEN=1), then look at "
                     "them and commit them\n",
                     dir_.c_str());
        return 1;
    }
    FrameSet golden;
    if (read_frame_set(dir_, golden, error) != ReadStatus::kRead) {
        std::fprintf(stderr, "hat-run: --golden: the golden frames: %s\n", error.c_str());
        return 2;
    }
    const Comparison c = compare_frames(actual, golden, Match::kInOrder, failures_);
    if (c.same) {
        std::fprintf(stderr, "hat-run: --golden: the run's frames are the golden ones in %s\n",
                     dir_.c_str());
        // Matching frames do not hide a failed program: status 3 stays 3, whereas differing frames
        // give 1 whatever the program returned.
        return status;
    }
    std::fprintf(stderr, "hat-run: --golden: the run's frames are not the golden ones in %s:\n",
                 dir_.c_str());
    for (const std::string& line : c.lines) {
        std::fprintf(stderr, "  %s\n", line.c_str());
    }
    std::fprintf(stderr,
                 "  the run's frames: %s; rewrite the goldens on purpose with --update-golden\n",
                 capture_.c_str());
    return 1;
}

}  // namespace vhat::kernel
