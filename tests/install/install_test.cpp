// cmake --install and programs built outside the tree against what it installs: the installed
// demo started elsewhere finds its picture, and an example copied out of the tree builds with
// find_package(hat_demo) and with pkg-config and runs as in the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/demo_output.h"
#include "tests/support/cannot_run.h"
#include "tests/support/captures.h"
#include "tests/support/files.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

// Runs a tool (cmake, the compiler, pkg-config) and fails the test when it does not succeed.
void tool(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env = {}) {
    const test::RunResult result = test::run(program, env, test::kBuildDir, 600, args);
    ASSERT_EQ(result.exit_status, 0) << program << " failed:\n" << result.out << result.err;
}

// This build installed into a fresh staging prefix.
std::string install() {
    const std::string prefix = test::make_temp_dir("install") + "/prefix";
    tool(HAT_CMAKE, {"--install", test::kBuildDir, "--prefix", prefix});
    return prefix;
}

// The hello example copied to a directory of its own, outside the source tree.
std::string copy_hello() {
    const std::string dir = test::make_temp_dir("hello-outside") + "/hello";
    fs::copy(std::string(HAT_SOURCE_DIR) + "/examples/hello", dir, fs::copy_options::recursive);
    return dir;
}

// hello's run of its golden frames, as in the tree (tests/examples).
void expect_hello_runs(const std::string& program) {
    const test::CapturedRun run = test::run_captured(program, 2000, "600:K1~500");
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("K1 down\nK1 up\n"), std::string::npos) << run.result.out;
    ASSERT_EQ(run.frames.size(), 3u);
    test::expect_same_picture(run.frames[0].image, test::golden("hello"));
    test::expect_same_picture(run.frames[1].image, test::golden("hello-k1"));
}

TEST(Install, TheInstalledDemoStartedElsewhereShowsTheInstalledPicture) {
    const std::string prefix = install();
    EXPECT_TRUE(fs::exists(prefix + "/share/hat-demo/fruits24.bmp"));
    EXPECT_TRUE(fs::exists(prefix + "/lib/systemd/system/hat-demo.service"));
    const std::string elsewhere = test::make_temp_dir("elsewhere");
    const test::CapturedRun run =
        test::run_captured(prefix + "/bin/hat_demo_lgpio", 6000, "5700:K1+", {}, elsewhere);
    const std::string picture = fs::canonical(prefix).string() + "/share/hat-demo/fruits24.bmp";
    EXPECT_EQ(run.result.out, e2e::kLgpioStartup + "draw chinese:" + e2e::kBanner + "\r\n" +
                                  "open file " + picture + " sucess\r\n" +
                                  "bmp w*h: 128 x 128 bit_coun:24\r\n" + e2e::kKeyTask +
                                  "K1 Press\r\n");
    EXPECT_EQ(run.result.err.find("cannot open"), std::string::npos) << run.result.err;
    ASSERT_EQ(run.frames.size(), 4u);
    test::expect_same_picture(run.frames[1].image, test::golden("picture-scene"));
}

// The modules (the PNG and the recordings' encoders) are the installed tree's own, even where
// the tree was installed to another prefix than the build's.
TEST(Install, TheInstalledDemoRecordsAndCapturesWithTheInstalledModules) {
    const std::string prefix = fs::canonical(install()).string();
    for (const std::string program : {"hat_demo_lgpio", "hat_demo_wiringpi"}) {
        const std::string dir = test::make_temp_dir("installed-outputs");
        const test::LibrariesRun run = test::run_listing_libraries(
            prefix + "/bin/" + program, 2500,
            {{"HAT_CAPTURE", dir + "/shots"}, {"HAT_RECORD", dir + "/run.webp"}}, dir);
        ASSERT_EQ(run.result.exit_status, 0) << program << ": " << run.result.err;
        for (const char* module : {"libvhat_png.so", "libvhat_record.so"}) {
            EXPECT_TRUE(run.libraries.count(prefix + "/lib/hat-demo/" + module)) << program;
        }
        for (const std::string& library : run.libraries) {
            EXPECT_EQ(library.find(test::kBuildDir), std::string::npos)
                << program << ": " << library;
        }
        EXPECT_EQ(test::read_table(dir + "/shots/frames.tsv", 4).size(), 1u) << program;
        EXPECT_GT(fs::file_size(dir + "/run.webp"), 0u) << program;
    }
}

TEST(Install, AnInstalledDemoWhosePictureIsGoneNamesTheInstalledOne) {
    const std::string prefix = install();
    const std::string picture = fs::canonical(prefix).string() + "/share/hat-demo/fruits24.bmp";
    fs::remove(picture);
    const test::RunResult run = test::run_virtual(prefix + "/bin/hat_demo_lgpio", 6000, {},
                                                  test::make_temp_dir("elsewhere"));
    EXPECT_NE(run.out.find("open bmp file failed\r\n"), std::string::npos) << run.out;
    EXPECT_NE(
        run.err.find("hat_demo_lgpio: cannot open " + picture + ": No such file or directory\n"),
        std::string::npos)
        << run.err;
}

TEST(Install, AnExampleBuildsOutsideTheTreeWithFindPackage) {
    const std::string prefix = install();
    const std::string source = copy_hello();
    const std::string build = source + "/build";
    tool(HAT_CMAKE, {"-S", source, "-B", build, "-G", HAT_CMAKE_GENERATOR,
                     "-DCMAKE_CXX_COMPILER=" HAT_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix});
    tool(HAT_CMAKE, {"--build", build});
    expect_hello_runs(build + "/hello");
}

TEST(Install, AnExampleBuildsWithPkgConfig) {
    if (std::string(HAT_PKG_CONFIG_PROGRAM).empty()) {
        TEST_CANNOT_RUN("pkg-config is not installed");
    }
    const std::string prefix = install();
    const std::string source = copy_hello();
    const std::string pc_path = prefix + "/lib/pkgconfig";
    const test::RunResult flags =
        test::run(HAT_PKG_CONFIG_PROGRAM, {{"PKG_CONFIG_PATH", pc_path}}, test::kBuildDir, 60,
                  {"--cflags", "--libs", "hat_demo"});
    ASSERT_EQ(flags.exit_status, 0) << flags.err;
    std::vector<std::string> args = {"-std=c++20", source + "/hello.cpp", "-o", source + "/hello"};
    std::string flag;
    for (const char c : flags.out + " ") {
        if (c == ' ' || c == '\n') {
            if (!flag.empty()) {
                args.push_back(flag);
            }
            flag.clear();
        } else {
            flag += c;
        }
    }
    tool(HAT_CXX_COMPILER, args);
    expect_hello_runs(source + "/hello");
}

}  // namespace
