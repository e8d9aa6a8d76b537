// The pieces of text the settings parsers share.
#include "virtual_hat/core/setting_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vhat {

namespace {

// Narrows the view without copying, so the result is valid only as long as the caller's text. The
// casts matter: isspace() is undefined for a negative char.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Returns false for empty text, signs, spaces and values too big for 64 bits. `out` may be written
// even then: "40" with a `max` of 39 leaves 40 in it.
bool parse_number(std::string_view text, uint64_t max, uint64_t& out) {
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// Empty text is an error too, and so is a trailing comma. For "a,,b" `item` sees "a", then the
// message quotes ",b"; what `item` did for "a" is not undone.
std::string parse_list(std::string_view text,
                       const std::function<std::string(std::string_view)>& item) {
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view one = trim(text.substr(0, comma));
        if (one.empty()) {
            return "empty item in " + quoted(text);
        }
        if (std::string error = item(one); !error.empty()) {
            return error;
        }
        if (comma == std::string_view::npos) {
            return "";
        }
        text.remove_prefix(comma + 1);
    }
}

}  // namespace vhat
