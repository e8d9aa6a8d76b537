// The probe's call language, shared by the stand-in's probe program (uapi_probe.cpp) and the
// suite's in-process run of the same calls against the line core (line_core_test.cpp): the
// arguments split at ':', the errno's and the line flags' names as both print them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/errno_name.h"

namespace test::uapi {

// The errno's name, or its number where the probes give it none.
inline std::string errno_text(int e) {
    const char* name = test::errno_name(e);
    return name != nullptr ? name : "errno " + std::to_string(e);
}

// A line info's flags (uAPI v2 values), as "used|input|pull-up"; "none" for none.
inline std::string flag_names(uint64_t flags) {
    struct Name {
        uint64_t flag;
        const char* name;
    };
    static constexpr Name kNames[] = {
        {1 << 0, "used"},    {1 << 1, "active-low"}, {1 << 2, "input"},
        {1 << 3, "output"},  {1 << 6, "open-drain"}, {1 << 7, "open-source"},
        {1 << 8, "pull-up"}, {1 << 9, "pull-down"},  {1 << 10, "pull-none"}};
    std::string out;
    for (const Name& n : kNames) {
        if (flags & n.flag) {
            out += (out.empty() ? "" : "|") + std::string(n.name);
        }
    }
    return out.empty() ? "none" : out;
}

inline std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos;) {
        parts.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// "17,18" as its items.
inline std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> items;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos;) {
        items.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    items.push_back(text.substr(start));
    return items;
}

// An edge event as the probe prints it.
struct Event {
    uint32_t offset;
    bool rising;
    uint32_t seqno;
    uint32_t line_seqno;
};

inline std::string events_text(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        out += (out.empty() ? "" : "; ") + std::to_string(e.offset) +
               (e.rising ? " rising seqno " : " falling seqno ") + std::to_string(e.seqno) +
               " line " + std::to_string(e.line_seqno);
    }
    return out.empty() ? "none" : out;
}

}  // namespace test::uapi
