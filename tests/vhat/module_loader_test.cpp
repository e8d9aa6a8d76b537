// Finding and loading the virtual HAT's modules: a program of the build takes the build's
// module; the first file that exists is the one loaded, and a module that cannot be loaded is
// refused saying which file and why.
#include "virtual_hat/frontends/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/files.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The PNG module this build made, where a program of the build finds it first.
std::string built_png_module() {
    return vhat::module_paths("png").front();
}

TEST(ModulePaths, AProgramOfTheBuildTakesTheBuildsModuleThenTheInstalledOne) {
    const std::vector<std::string> paths = vhat::module_paths("record");
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], std::string(HAT_BINARY_DIR) + "/virtual_hat/frontends/libvhat_record.so");
    EXPECT_THAT(paths[1], testing::EndsWith("/hat-demo/libvhat_record.so"));
}

struct Load {
    std::string name;
    std::vector<std::string> paths;  // MISSING, NOT_ELF and PNG standing for such files
    const char* symbol;
    std::vector<std::string> error;  // its parts, in order; none when the symbol is found
};

class LoadModule : public testing::TestWithParam<Load> {};

TEST_P(LoadModule, TakesTheFirstFileThatExistsOrSaysWhyNot) {
    const Load& c = GetParam();
    const std::string dir = test::make_temp_dir("modules");
    test::write_file(dir + "/libvhat_text.so", std::string("not a shared library\n"));
    auto path_of = [&](const std::string& p) {
        return p == "MISSING"   ? dir + "/libvhat_none.so"
               : p == "NOT_ELF" ? dir + "/libvhat_text.so"
               : p == "PNG"     ? built_png_module()
                                : p;
    };
    std::vector<std::string> paths;
    for (const std::string& p : c.paths) {
        paths.push_back(path_of(p));
    }
    std::string error;
    void* entry = vhat::load_module_symbol("png", paths, c.symbol, error);
    if (c.error.empty()) {
        EXPECT_NE(entry, nullptr) << error;
        return;
    }
    EXPECT_EQ(entry, nullptr);
    EXPECT_THAT(error, StartsWith("the png module cannot be loaded ("));
    std::size_t at = 0;
    for (const std::string& part : c.error) {
        const std::size_t found = error.find(path_of(part), at);
        ASSERT_NE(found, std::string::npos) << "'" << path_of(part) << "' in " << error;
        at = found + path_of(part).size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modules, LoadModule,
    testing::Values(
        Load{"TheFirstThatExists", {"MISSING", "PNG"}, "vhat_encode_glass_png", {}},
        Load{"NoneExists",
             {"MISSING", "MISSING"},
             "vhat_encode_glass_png",
             {"(neither ", "MISSING", " nor ", "MISSING", " exists)"}},
        Load{"OneThatDoesNotExist", {"MISSING"}, "x", {"MISSING", " does not exist)"}},
        // An installed module that is broken is not passed over for another.
        Load{"NotASharedLibrary", {"NOT_ELF", "PNG"}, "vhat_encode_glass_png", {"NOT_ELF"}},
        Load{"WithoutTheEntryPoint",
             {"PNG"},
             "vhat_no_such_entry",
             {"PNG", ": ", "vhat_no_such_entry", ")"}}),
    test::Named([](const Load& c) { return c.name; }));

}  // namespace
