// The shared libraries a run of a program loads, as the dynamic linker itself reports them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "tests/support/run.h"

namespace test {

struct LibrariesRun {
    RunResult result;
    // Every shared object that the program and its children loaded, named as the linker loaded
    // it: a library by its file name (libpng16.so.16), a module loaded by path by its path.
    std::set<std::string> libraries;
};

// Sets `env` so that the dynamic linker reports every file it loads (LD_DEBUG=files), in a new
// directory, one file a process; returns the directory for reported_libraries().
std::string report_libraries(std::map<std::string, std::string>& env);
// What the processes that reported into `directory` loaded (see LibrariesRun::libraries).
std::set<std::string> reported_libraries(const std::string& directory);

// run_virtual() with the dynamic linker reporting the files it loads.
LibrariesRun run_listing_libraries(const std::string& program, int stop_ms,
                                   std::map<std::string, std::string> env,
                                   const std::string& directory);

// Whether `libraries` holds one whose file name starts with `stem` ("libpng", "libvhat_png.so").
bool has_library(const std::set<std::string>& libraries, const std::string& stem);

}  // namespace test
