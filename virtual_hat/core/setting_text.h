// The pieces of text the settings parsers share: the virtual HAT's and the kernel-device
// stand-in's, so that both read numbers and lists alike and word their messages alike.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vhat {

// `text` in single quotes, as messages show a value.
std::string quoted(std::string_view text);

// A whole number of digits only, at most `max`.
bool parse_number(std::string_view text, uint64_t max, uint64_t& out);

// Calls `item` on each comma-separated item of `text`, with the spaces around it removed, and
// stops at the first item it finds wrong. Returns "" or what is wrong: `item`'s message, or an
// empty item (with the text from there on).
std::string parse_list(std::string_view text,
                       const std::function<std::string(std::string_view)>& item);

}  // namespace vhat
