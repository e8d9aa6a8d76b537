/*
 * Loads a directory of frames into memory and compares two such sets. read_frame_set goes through
 * the index line by line, loads the picture each line names and gives up at the first bad one.
 * compare_frames hands two loaded sets to by_time or in_order; both give their pairs to
 * compare_pixels, which reports a difference and has keep_pictures write the PNG files. The report
 * is one vector passed down by reference, so its lines stand in the order of the comparison.
 * compare_pixels expects two pictures of one size, which the reader ensures by refusing other
 * sizes than 128 x 128.
 */
#include "virtual_hat/golden/golden_frames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "virtual_hat/golden/text_file.h"

namespace vhat::golden {

namespace fs = std::filesystem;

namespace {

// The number is padded to four digits but never cut: 7 gives frame-0007 and 12345 gives
// frame-12345, which the {4,} of the index pattern also admits. The longest int needs 18 bytes
// with the prefix and the final zero, so 32 are enough.
std::string frame_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d", number);
    return name;
}

// Where the pictures of a differing frame go, and the lines that say so.
void keep_pictures(const GoldenFrame& actual, const GoldenFrame& golden,
                   const std::vector<std::pair<int, int>>& wrong, const std::string& keep_dir,
                   std::vector<std::string>& lines) {
    // The overload with an error code does not throw. A directory that could not be made shows as
    // a failed write_png below, and the report gets that reason.
    std::error_code code;
    fs::create_directories(keep_dir, code);
    const std::string base = (fs::path(keep_dir) / frame_name(actual.number)).string();
    const Picture diff = diff_picture(golden.picture, wrong);
    std::string error;
    // The && stops at the first write that fails, so the later pictures are not tried and those
    // already written stay. Either way this only adds a line to the report: the caller has already
    // found the frames different.
    if (write_png(base + "-actual.png", actual.picture, error) &&
        write_png(base + "-diff.png", diff, error) &&
        write_png(base + "-side-by-side.png", side_by_side(golden.picture, actual.picture, diff),
                  error)) {
        lines.push_back("    kept: " + base + "-actual.png (the run's frame), " +
                        frame_name(actual.number) + "-diff.png (the differences in red), " +
                        frame_name(actual.number) + "-side-by-side.png (golden | actual | diff)");
    } else {
        lines.push_back("    (the pictures could not be kept: " + error + ")");
    }
}

// The pixel report of two frames of the same size; true when the pictures are the same.
bool compare_pixels(const GoldenFrame& actual, const GoldenFrame& golden,
                    const std::string& keep_dir, const std::string& head,
                    std::vector<std::string>& lines) {
    const auto wrong = differences(actual.picture, golden.picture);
    if (wrong.empty()) {
        return true;
    }
    // front() needs a list that is not empty, which the return above ensures.
    const auto [x, y] = wrong.front();
    lines.push_back(head + ": " + std::to_string(wrong.size()) +
                    (wrong.size() == 1 ? " pixel differs" : " pixels differ") +
                    " from the golden " + golden.path);
    lines.push_back("    the first at (" + std::to_string(x) + ", " + std::to_string(y) +
                    "): wanted " + describe_colour(pixel(golden.picture, x, y)) + ", actual " +
                    describe_colour(pixel(actual.picture, x, y)));
    keep_pictures(actual, golden, wrong, keep_dir, lines);
    return false;
}

std::string frame_head(const GoldenFrame& f) {
    return "frame " + std::to_string(f.number) + " at " + seconds(f.time_us);
}

// Frames are paired by their position in the sets, not by their number. Time, backlight and pixels
// are tested one by one and the loop goes on after a difference, so one frame can be reported for
// all three. With 5 frames in the run and 3 in the golden, the first loop takes positions 0 to 2
// and the last one reports positions 3 and 4.
Comparison by_time(const FrameSet& actual, const FrameSet& golden, const std::string& keep_dir) {
    Comparison c;
    const std::size_t both = std::min(actual.frames.size(), golden.frames.size());
    for (std::size_t i = 0; i < both; ++i) {
        const GoldenFrame& a = actual.frames[i];
        const GoldenFrame& g = golden.frames[i];
        // The times must be equal to the microsecond; there is no tolerance.
        if (a.time_us != g.time_us) {
            c.same = false;
            c.lines.push_back(frame_head(a) + ": the golden frame " + std::to_string(g.number) +
                              " is at " + seconds(g.time_us));
        }
        if (a.backlight != g.backlight) {
            c.same = false;
            c.lines.push_back(frame_head(a) + ": the backlight at " + std::to_string(a.backlight) +
                              " %, the golden's at " + std::to_string(g.backlight) + " %");
        }
        if (!compare_pixels(a, g, keep_dir, frame_head(a), c.lines)) {
            c.same = false;
        }
    }
    // At most one of this loop and the next has anything to do, since `both` is the size of the
    // shorter set.
    for (std::size_t i = both; i < golden.frames.size(); ++i) {
        c.same = false;
        c.lines.push_back("golden " + frame_head(golden.frames[i]) + " (" + golden.frames[i].path +
                          ") was not shown: the run showed " +
                          std::to_string(actual.frames.size()) + " frames, the golden has " +
                          std::to_string(golden.frames.size()));
    }
    for (std::size_t i = both; i < actual.frames.size(); ++i) {
        c.same = false;
        c.lines.push_back(frame_head(actual.frames[i]) + " is not in the golden, which has " +
                          std::to_string(golden.frames.size()) +
                          " frames (the run's: " + actual.frames[i].path + ")");
    }
    return c;
}

// The frames with a picture shown again at once left out: on the real clock how often a program
// redraws the same picture is a matter of timing, what the glass shows is not.
std::vector<const GoldenFrame*> distinct(const FrameSet& set) {
    // The pointers lead into set.frames, so the set must outlive the result and its vector must
    // not change meanwhile.
    std::vector<const GoldenFrame*> out;
    for (const GoldenFrame& f : set.frames) {
        // A frame is compared with the last one kept, not with all before it: pictures A A B A
        // give A B A. The first frame of a repeat is the one kept, so reports give the time the
        // picture first appeared. A change of the backlight alone does not make a new entry.
        if (out.empty() || out.back()->picture.rgb != f.picture.rgb) {
            out.push_back(&f);
        }
    }
    return out;
}

// Positions count pictures after the repeats are gone, and neither time nor backlight is compared.
// A run of A A B C against a golden of A B B becomes A B C against A B: the first two match, then
// C is reported as a picture the golden does not have after its 2.
Comparison in_order(const FrameSet& actual, const FrameSet& golden, const std::string& keep_dir) {
    Comparison c;
    const auto a = distinct(actual);
    const auto g = distinct(golden);
    const std::size_t both = std::min(a.size(), g.size());
    for (std::size_t i = 0; i < both; ++i) {
        if (!compare_pixels(*a[i], *g[i], keep_dir,
                            frame_head(*a[i]) + " (picture " + std::to_string(i + 1) + " shown)",
                            c.lines)) {
            c.same = false;
            // The frames after a difference are out of step: the first one tells.
            return c;
        }
    }
    // Reached only when all the shared pictures are the same, so what is left here is purely a
    // matter of length.
    for (std::size_t i = both; i < g.size(); ++i) {
        c.same = false;
        c.lines.push_back("the golden's picture " + std::to_string(i + 1) + " (" + g[i]->path +
                          ") was not shown: the run showed " + std::to_string(a.size()) +
                          " pictures, the golden " + std::to_string(g.size()));
    }
    for (std::size_t i = both; i < a.size(); ++i) {
        c.same = false;
        c.lines.push_back(frame_head(*a[i]) +
                          " showed a picture the golden does not have after its " +
                          std::to_string(g.size()) + " (the run's: " + a[i]->path + ")");
    }
    return c;
}

}  // namespace

// Whole-number arithmetic keeps every microsecond, and %06 keeps the zeros after the point:
// 12000045 is split into 12 and 45 and gives "12.000045 s".
std::string seconds(uint64_t time_us) {
    char text[40];
    std::snprintf(text, sizeof text, "%llu.%06llu s",
                  static_cast<unsigned long long>(time_us / 1000000),
                  static_cast<unsigned long long>(time_us % 1000000));
    return text;
}

// `out` is emptied first and filled as the lines are read, so after kBad it holds the frames
// before the bad one. Only kRead means a complete set.
ReadStatus read_frame_set(const std::string& dir, FrameSet& out, std::string& error) {
    out = FrameSet{dir, {}};
    const std::string index = (fs::path(dir) / kFrameIndex).string();
    std::error_code code;
    // Tested apart from the reading, because a caller may treat an absent golden differently from
    // a damaged one.
    if (!fs::exists(index, code)) {
        error = index + " does not exist";
        return ReadStatus::kMissing;
    }
    std::string text;
    if (!read_text(index, text)) {
        error = index + ": cannot be read: " + std::strerror(errno);
        return ReadStatus::kBad;
    }
    std::istringstream lines(text);
    std::string line;
    int line_number = 1;
    // rfind at position 0 is a starts-with test on the first column's name. An empty file has no
    // first line and is refused here too.
    if (!std::getline(lines, line) || line.rfind("frame\t", 0) != 0) {
        error = index + ": line 1 is not the header \"frame\ttime_us\tbacklight_percent\tfile\"";
        return ReadStatus::kBad;
    }
    // The whole line has to match, so a blank line or a carriage return at the end is refused, and
    // the file name cannot hold a slash that would lead out of `dir`. A line with 3, 620473, 80
    // and frame-0003.png gives number 3, time_us 620473 and backlight 80.
    static const std::regex kLine("([0-9]+)\t([0-9]+)\t([0-9]+)\t(frame-[0-9]{4,}\\.png)");
    while (std::getline(lines, line)) {
        ++line_number;
        std::smatch m;
        if (!std::regex_match(line, m, kLine)) {
            error = index + ": line " + std::to_string(line_number) +
                    " is not \"NUMBER<TAB>TIME_US<TAB>BACKLIGHT<TAB>frame-NNNN.png\"";
            return ReadStatus::kBad;
        }
        GoldenFrame f;
        f.number = std::stoi(m[1]);
        f.time_us = std::stoull(m[2]);
        f.backlight = std::stoi(m[3]);
        f.path = (fs::path(dir) / m[4].str()).string();
        if (!read_png(f.path, f.picture, error)) {
            error = "cannot read the picture " + error;
            return ReadStatus::kBad;
        }
        if (f.picture.width != kPanelSide || f.picture.height != kPanelSide) {
            error = f.path + " is " + std::to_string(f.picture.width) + " x " +
                    std::to_string(f.picture.height) + ", not the panel's 128 x 128";
            return ReadStatus::kBad;
        }
        // Moved, so that the pixels are not copied; `f` is made anew for the next line.
        out.frames.push_back(std::move(f));
    }
    return ReadStatus::kRead;
}

Comparison compare_frames(const FrameSet& actual, const FrameSet& golden, Match match,
                          const std::string& keep_dir) {
    return match == Match::kByTime ? by_time(actual, golden, keep_dir)
                                   : in_order(actual, golden, keep_dir);
}

}  // namespace vhat::golden
