// Files in tests: fresh temporary directories, and whole files read and written at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test {

// A fresh empty directory below the system's temporary directory, removed when the test process
// ends (kept when the environment has KEEP_TEST_FILES).
std::string make_temp_dir(const std::string& tag);

// The whole file, or "" when it cannot be read.
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);
void write_file(const std::string& path, const std::vector<uint8_t>& content);

// The rows of a tab-separated table after its header line, each split into its columns; rows
// with fewer than `columns` columns are left out.
std::vector<std::vector<std::string>> read_table(const std::string& path, std::size_t columns);

}  // namespace test
