// Writing goldens on purpose (HAT_UPDATE_GOLDEN=1, hat-run --update-golden): a run's frames and
// output over the golden ones, touching only what changed, and the list of what did.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "virtual_hat/golden/golden_frames.h"

namespace vhat::golden {

// Writes `actual` (a capture's directory) as the golden frames in `golden_dir` (created): a
// picture whose pixels changed, or that is new, is copied; one of the same pixels is left as it
// is; golden pictures no longer in the set are removed; frames.tsv is written when its text
// changed. `changes` gets a line for each file written or removed. False with `error`.
bool update_frames(const FrameSet& actual, const std::string& golden_dir,
                   std::vector<std::string>& changes, std::string& error);

// Writes `actual` to `path` unless it is `old` already (null: there was no file).
bool update_output(const std::string& actual, const std::string* old, const std::string& path,
                   std::vector<std::string>& changes, std::string& error);

// Says what changed, on `stream` and on the terminal where there is one (ctest shows a passing
// test's output only when asked): "WHO: the goldens were written from this run ...".
void report_update(std::FILE* stream, const std::string& who,
                   const std::vector<std::string>& changes, std::size_t frames);

}  // namespace vhat::golden
