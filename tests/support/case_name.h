// Names for the cases of parameterised suites. GoogleTest takes only letters, digits and '_' in a
// name, and without a name of its own a case is called by its index, and ctest shows its
// parameter as raw bytes. Every parameterised suite names its cases through these, so that a
// case is called by what it tests, the same on every run.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

namespace test {

// `text` as a case name: letters and digits kept, the signs that carry meaning in the suites'
// values spelt out, anything else a separator; "empty" for nothing left.
inline std::string Case_name(std::string_view text) {
    std::string name;
    const auto separate = [&name] {
        if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    };
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) != 0) {
            name += ch;
            continue;
        }
        struct Spelt {
            char sign;
            const char* word;
        };
        static constexpr Spelt kSpelt[] = {{'+', "plus"}, {'-', "minus"}, {'~', "for"},
                                           {'.', "dot"},  {',', "comma"}, {';', "semicolon"},
                                           {'*', "star"}};
        const char* word = nullptr;
        for (const Spelt& s : kSpelt) {
            if (s.sign == ch) {
                word = s.word;
            }
        }
        separate();
        if (word != nullptr) {
            name += word;
            separate();
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name.empty() ? "empty" : name;
}

// A name generator for INSTANTIATE_TEST_SUITE_P from a function that describes a parameter.
template <class Describe>
auto Named(Describe describe) {
    return [describe](const auto& info) { return Case_name(describe(info.param)); };
}

// A name generator that names each case by its PrintTo text.
inline auto Named_by_print() {
    return [](const auto& info) { return Case_name(testing::PrintToString(info.param)); };
}

}  // namespace test
