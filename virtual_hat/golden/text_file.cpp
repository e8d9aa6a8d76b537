/*
 * Reads and writes whole files in binary mode, so line endings pass through unchanged.
 */
#include "virtual_hat/golden/text_file.h"

#include <fstream>
#include <sstream>

namespace vhat::golden {

bool read_text(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
}

bool write_text(const std::string& path, const std::string& text, std::string& error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a late write failure such as a full disk shows in the check
    // below.
    out.close();
    if (!out) {
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace vhat::golden
