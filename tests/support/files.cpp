/*
 * Makes temporary directories that are deleted at process exit, and reads and writes whole files.
 * make_temp_dir() adds what it creates to a list shared with the exit handler; its first call also
 * registers that handler and records which process owns the list. The file functions keep no state
 * and throw nothing of their own when a file cannot be opened.
 */
#include "tests/support/files.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace test {
namespace {

// Temporary directories are removed when the test process ends, unless KEEP_TEST_FILES is set
// (to look at a failing run's captures and traces).
std::vector<std::string>& temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

pid_t temp_dirs_owner = 0;

void remove_temp_dirs() {
    // A forked child (a death test) ending first must leave them to its parent.
    if (std::getenv("KEEP_TEST_FILES") != nullptr || getpid() != temp_dirs_owner) {
        return;
    }
    for (const std::string& dir : temp_dirs()) {
        // The overload with an error code does not throw on a file system error; an exception
        // leaving an exit handler would end the process through std::terminate().
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

}  // namespace

std::string make_temp_dir(const std::string& tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/hat-" + tag + "-XXXXXX";
    // mkdtemp() replaces the six X in place, so `pattern` holds the real directory name from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    // This call builds the static list before atexit() registers the handler. Exit work runs in
    // reverse order, so the handler still finds the list alive.
    if (temp_dirs().empty()) {
        temp_dirs_owner = getpid();
        std::atexit(remove_temp_dirs);
    }
    temp_dirs().push_back(pattern);
    return pattern;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void write_file(const std::string& path, const std::vector<uint8_t>& content) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

std::vector<std::vector<std::string>> read_table(const std::string& path, std::size_t columns) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        // A trailing empty field gives no column: "a\tb\t" splits into two, so that row is dropped
        // when `columns` is 3.
        while (std::getline(ss, col, '\t')) {
            cols.push_back(col);
        }
        if (cols.size() >= columns) {
            rows.push_back(std::move(cols));
        }
    }
    return rows;
}

}  // namespace test
