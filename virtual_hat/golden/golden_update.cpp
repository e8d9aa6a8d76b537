/*
 * Brings golden files in line with a run, comparing first so that files already right are not
 * written. update_frames needs a set that read_frame_set has loaded: the pixels in memory decide
 * what changed, but the files are copied from the run's directory, which must still be there. It
 * and update_output append to a list of changes that report_update prints. Nothing is rolled back
 * on a failure: files written before it stay, and their lines are in `changes`.
 */
#include "virtual_hat/golden/golden_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "virtual_hat/golden/text_file.h"

namespace vhat::golden {

namespace fs = std::filesystem;

namespace {}  // namespace

bool update_frames(const FrameSet& actual, const std::string& golden_dir,
                   std::vector<std::string>& changes, std::string& error) {
    std::error_code code;
    fs::create_directories(golden_dir, code);
    if (code) {
        error = golden_dir + ": cannot be made: " + code.message();
        return false;
    }
    std::set<std::string> wanted;
    for (const GoldenFrame& f : actual.frames) {
        const std::string name = fs::path(f.path).filename().string();
        // Noted before the `continue` below: a picture left as it is must still count as wanted,
        // or the removal loop would delete it.
        wanted.insert(name);
        const std::string target = (fs::path(golden_dir) / name).string();
        Picture old;
        std::string ignored;
        const bool existed = fs::exists(target, code);
        // Pixels are compared, not file bytes, so a PNG that is merely packed differently is left
        // alone. A golden that cannot be read counts as changed and is overwritten; the reason in
        // `ignored` is dropped.
        if (existed && read_png(target, old, ignored) && old.width == f.picture.width &&
            old.rgb == f.picture.rgb) {
            continue;  // the same pixels: the file stays as it is
        }
        fs::copy_file(f.path, target, fs::copy_options::overwrite_existing, code);
        if (code) {
            error = target + ": cannot be written: " + code.message();
            return false;
        }
        changes.push_back((existed ? "changed: " : "new:     ") + target);
    }
    // Pictures of frames the run no longer shows.
    for (const auto& entry : fs::directory_iterator(golden_dir, code)) {
        const std::string name = entry.path().filename().string();
        static const std::regex kFrame("frame-[0-9]{4,}\\.png");
        // Only names of a frame's form can be removed, so frames.tsv and other files in the
        // directory stay. When the run lists frame-0001.png and frame-0002.png, a golden
        // frame-0003.png goes.
        if (std::regex_match(name, kFrame) && !wanted.count(name)) {
            fs::remove(entry.path(), code);
            changes.push_back("removed: " + entry.path().string());
        }
    }
    std::string index, old_index;
    const std::string index_path = (fs::path(golden_dir) / kFrameIndex).string();
    // The index comes last, after the pictures it lists: if a copy fails, the old frames.tsv is
    // still in place.
    if (!read_text((fs::path(actual.dir) / kFrameIndex).string(), index)) {
        error = (fs::path(actual.dir) / kFrameIndex).string() + ": cannot be read";
        return false;
    }
    // An index that cannot be read counts as not there, and is written as new.
    const bool existed = read_text(index_path, old_index);
    if (!existed || old_index != index) {
        if (!write_text(index_path, index, error)) {
            return false;
        }
        changes.push_back((existed ? "changed: " : "new:     ") + index_path);
    }
    return true;
}

bool update_output(const std::string& actual, const std::string* old, const std::string& path,
                   std::vector<std::string>& changes, std::string& error) {
    // Null and an empty text are not the same: with null, an empty output is still written, which
    // makes the golden file.
    if (old != nullptr && *old == actual) {
        return true;
    }
    std::error_code code;
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent, and there is no directory to make for it.
    if (!parent.empty()) {
        fs::create_directories(parent, code);
    }
    // A directory that could not be made above is reported here, as a file that cannot be written.
    if (!write_text(path, actual, error)) {
        return false;
    }
    changes.push_back((old != nullptr ? "changed: " : "new:     ") + path);
    return true;
}

void report_update(std::FILE* stream, const std::string& who,
                   const std::vector<std::string>& changes, std::size_t frames) {
    std::string text = who + ": ";
    const std::string counted = std::to_string(frames) + (frames == 1 ? " frame" : " frames");
    if (changes.empty()) {
        text += "the goldens were already this run's (" + counted + "): nothing changed\n";
    } else {
        text += "the goldens were written from this run (" + counted +
                "); look at them before you commit them:\n";
        for (const std::string& c : changes) {
            text += "  " + c + "\n";
        }
    }
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
    // Without a controlling terminal the open fails and this part is quietly skipped. O_NOCTTY
    // keeps the open from giving the process a controlling terminal.
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
        (void)!write(tty, text.data(), text.size());
        close(tty);
    }
}

}  // namespace vhat::golden
