// An event table: the events of one record (the trace, the kernel-device stand-in's log), each
// declared once with its enumerator, the name written in the record and the fields after it.
// The emitters name an event by its enumerator; readers of settings look names up here; the
// documentation of each event's fields sits beside its name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vhat {

template <class Event>
struct EventInfo {
    Event event;
    std::string_view name;    // as written in the record
    std::string_view fields;  // after the time and the name
};

// Whether `table` lists each enumerator once, in the enumeration's order, up to `last`: the
// enumerator is then the index of its entry.
template <class Table, class Event>
constexpr bool events_in_order(const Table& table, Event last) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (static_cast<std::size_t>(table[i].event) != i) {
            return false;
        }
    }
    return static_cast<std::size_t>(last) + 1 == table.size();
}

template <class Table, class Event>
constexpr std::string_view event_name(const Table& table, Event event) {
    return table[static_cast<std::size_t>(event)].name;
}

template <class Table>
constexpr auto event_named(const Table& table, std::string_view name)
    -> std::optional<decltype(table[0].event)> {
    for (const auto& info : table) {
        if (info.name == name) {
            return info.event;
        }
    }
    return std::nullopt;
}

}  // namespace vhat
