// The shared libraries a run loads: those of the outputs it was asked for, and no others. The
// window's, the recordings' and the captures' libraries come with modules of the virtual HAT
// loaded when a view, a recording or a capture is asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

// Each module with the libraries it brings, which nothing else loads.
struct Module {
    const char* file;
    std::vector<std::string> libraries;
};
const std::vector<Module> kModules = {
    {"libvhat_png.so", {"libpng", "libz."}},
    {"libvhat_record.so", {"libwebp", "libgif"}},
    {"libvhat_window.so", {"libSDL2"}},
};

struct Outputs {
    std::string name;
    std::string program;
    std::map<std::string, std::string> env;  // DIR standing for the run's directory
    std::vector<std::string> modules;        // the modules the run needs
    std::string output;                      // a file it must have written, below DIR
};

class LoadedLibraries : public testing::TestWithParam<Outputs> {};

TEST_P(LoadedLibraries, AreThoseOfTheOutputsAskedFor) {
    const Outputs& c = GetParam();
    const std::string dir = test::make_temp_dir("libraries");
    std::map<std::string, std::string> env;
    for (const auto& [name, value] : c.env) {
        env[name] = value.rfind("DIR", 0) == 0 ? dir + value.substr(3) : value;
    }
    const test::LibrariesRun run = test::run_listing_libraries(c.program, 2500, env, dir);
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    for (const Module& module : kModules) {
        const bool needed =
            std::find(c.modules.begin(), c.modules.end(), module.file) != c.modules.end();
        EXPECT_EQ(test::has_library(run.libraries, module.file), needed) << module.file;
        for (const std::string& library : module.libraries) {
            EXPECT_EQ(test::has_library(run.libraries, library), needed) << library;
        }
    }
    if (!c.output.empty()) {
        EXPECT_GT(fs::file_size(dir + "/" + c.output), 0u) << c.output;
    }
}

// Each program with no output, a capture, a recording in each format, and both.
std::vector<Outputs> cases() {
    std::vector<Outputs> all;
    for (const auto& [tag, program] :
         {std::pair<std::string, std::string>{"lgpio", test::kDemoLgpio},
          {"wiringpi", test::kDemoWiringpi}}) {
        all.push_back({tag + "_nothing", program, {}, {}, ""});
        all.push_back({tag + "_capture",
                       program,
                       {{"HAT_CAPTURE", "DIR/shots"}},
                       {"libvhat_png.so"},
                       "shots/frame-0001.png"});
        all.push_back({tag + "_gif",
                       program,
                       {{"HAT_RECORD", "DIR/run.gif"}},
                       {"libvhat_record.so"},
                       "run.gif"});
        all.push_back({tag + "_webp",
                       program,
                       {{"HAT_RECORD", "DIR/run.webp"}},
                       {"libvhat_record.so"},
                       "run.webp"});
        all.push_back({tag + "_capture_and_gif",
                       program,
                       {{"HAT_CAPTURE", "DIR/shots"}, {"HAT_RECORD", "DIR/run.gif"}},
                       {"libvhat_png.so", "libvhat_record.so"},
                       "shots/frames.tsv"});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Run, LoadedLibraries, testing::ValuesIn(cases()),
                         test::Named([](const Outputs& c) { return c.name; }));

}  // namespace
