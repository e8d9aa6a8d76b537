// Files in tests: fresh temporary directories, and whole files read and written at once.
#pragma once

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

}  // namespace test
