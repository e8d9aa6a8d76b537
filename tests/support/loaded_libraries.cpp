/*
 * Learns which shared objects a program loads by having the dynamic linker log them and then
 * reading the logs. report_libraries() has to change the environment before the run, and
 * reported_libraries() parses the directory it returned once the run is over;
 * run_listing_libraries() does both around run_virtual(). The result is a set, so an object loaded
 * by several processes appears once.
 */
#include "tests/support/loaded_libraries.h"

#include <filesystem>
#include <fstream>

#include "tests/support/files.h"

namespace test {

std::string report_libraries(std::map<std::string, std::string>& env) {
    const std::string directory = make_temp_dir("ld-debug");
    env["LD_DEBUG"] = "files";
    env["LD_DEBUG_OUTPUT"] = directory + "/ld";  // ld.PID
    return directory;
}

std::set<std::string> reported_libraries(const std::string& directory) {
    // "   PID:\tfile=NAME [0];  generating link map" for each object loaded.
    const std::string kFile = "file=";
    const std::string kLoaded = " [0];  generating link map";
    std::set<std::string> libraries;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t at = line.find(kFile);
            const std::size_t end = line.find(kLoaded);
            // Both markers must be there, in this order. For "file=libpng16.so.16 [0];  generating
            // link map", `at` is 0 and `end` 19, so the 14 characters from position 5 are kept.
            if (at != std::string::npos && end != std::string::npos && end > at) {
                libraries.insert(line.substr(at + kFile.size(), end - at - kFile.size()));
            }
        }
    }
    return libraries;
}

LibrariesRun run_listing_libraries(const std::string& program, int stop_ms,
                                   std::map<std::string, std::string> env,
                                   const std::string& directory) {
    const std::string log = report_libraries(env);
    LibrariesRun run;
    run.result = run_virtual(program, stop_ms, env, directory);
    run.libraries = reported_libraries(log);
    return run;
}

bool has_library(const std::set<std::string>& libraries, const std::string& stem) {
    for (const std::string& library : libraries) {
        // Without a slash find_last_of() gives npos, and npos + 1 wraps to 0, so the whole name is
        // taken.
        const std::string name = library.substr(library.find_last_of('/') + 1);
        if (name.rfind(stem, 0) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace test
