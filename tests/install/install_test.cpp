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

// A picture of hello's goldens (examples/hello/tests/frames).
test::RgbImage hello_golden(int number) {
    test::RgbImage image;
    std::string error;
    const std::string path = std::string(HAT_SOURCE_DIR) +
                             "/examples/hello/tests/frames/frame-000" + std::to_string(number) +
                             ".png";
    EXPECT_TRUE(test::read_png(path, image, error)) << error;
    return image;
}

// hello's run of its golden frames, as its test in the tree runs it.
void expect_hello_runs(const std::string& program) {
    const test::CapturedRun run = test::run_captured(program, 2000, "600:K1~500");
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_NE(run.result.out.find("K1 down\nK1 up\n"), std::string::npos) << run.result.out;
    ASSERT_EQ(run.frames.size(), 3u);
    test::expect_same_picture(run.frames[0].image, hello_golden(1));
    test::expect_same_picture(run.frames[1].image, hello_golden(2));
}

// Configures and builds the project in `source` against the installed `prefix`, in source/build.
std::string build_outside(const std::string& source, const std::string& prefix) {
    const std::string build = source + "/build";
    tool(HAT_CMAKE, {"-S", source, "-B", build, "-G", HAT_CMAKE_GENERATOR,
                     "-DCMAKE_CXX_COMPILER=" HAT_CXX_COMPILER, "-DCMAKE_PREFIX_PATH=" + prefix});
    tool(HAT_CMAKE, {"--build", build});
    return build;
}

// ctest in `build`, with `env` besides.
test::RunResult ctest(const std::string& build,
                      const std::map<std::string, std::string>& env = {}) {
    return test::run(HAT_CTEST, env, build, 300, {"--output-on-failure"});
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

// The example copied with its tests/ folder builds with find_package(hat_demo), runs as in the
// tree, and its test passes against the goldens that came with it.
TEST(Install, AnExampleBuildsOutsideTheTreeWithFindPackageAndPassesItsTest) {
    const std::string prefix = install();
    const std::string build = build_outside(copy_hello(), prefix);
    expect_hello_runs(build + "/hello");
    const test::RunResult r = ctest(build);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("0 tests failed out of 1\n"), std::string::npos) << r.out;
}

// A program of one's own outside the tree, with one hat_add_test() line: without goldens its test
// fails saying how to make them; HAT_UPDATE_GOLDEN=1 writes them (and says so) and it passes;
// drawing in another colour it fails naming the frame and the pixel, the pictures kept.
TEST(Install, AProgramOfOnesOwnPassesAgainstTheGoldensItsUpdateWroteAndFailsInAnotherColour) {
    const std::string prefix = install();
    const std::string source = test::make_temp_dir("mine") + "/mine";
    fs::create_directories(source);
    fs::copy(std::string(HAT_SOURCE_DIR) + "/examples/hello/hello.cpp", source + "/mine.cpp");
    test::write_file(source + "/CMakeLists.txt",
                     "cmake_minimum_required(VERSION 3.25)\n"
                     "project(mine LANGUAGES CXX)\n"
                     "find_package(hat_demo REQUIRED)\n"
                     "enable_testing()\n"
                     "hat_program(mine SOURCES mine.cpp)\n"
                     "hat_add_test(NAME mine COMMAND mine KEYS \"600:K1~500\" STOP_AT 2000 "
                     "GOLDEN tests/frames EXPECT_STDOUT tests/stdout.txt)\n");
    const std::string build = build_outside(source, prefix);

    test::RunResult r = ctest(build);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_NE(r.out.find("make them from this run with: HAT_UPDATE_GOLDEN=1 ctest -R '^mine$'"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(source + "/tests"));

    r = ctest(build, {{"HAT_UPDATE_GOLDEN", "1"}});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    for (int n = 1; n <= 3; ++n) {
        test::RgbImage written;
        std::string error;
        const std::string path = source + "/tests/frames/frame-000" + std::to_string(n) + ".png";
        ASSERT_TRUE(test::read_png(path, written, error)) << error;
        test::expect_same_picture(written, hello_golden(n == 2 ? 2 : 1),
                                  "frame " + std::to_string(n));
    }
    EXPECT_EQ(test::read_file(source + "/tests/stdout.txt"),
              test::read_file(std::string(HAT_SOURCE_DIR) + "/examples/hello/tests/stdout.txt"));
    r = ctest(build);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;

    // The greeting in blue instead of black.
    std::string code = test::read_file(source + "/mine.cpp");
    const std::size_t ink = code.find("held ? RED : BLACK");
    ASSERT_NE(ink, std::string::npos);
    code.replace(ink, 18, "held ? RED : BLUE");
    test::write_file(source + "/mine.cpp", code);
    tool(HAT_CMAKE, {"--build", build});
    r = ctest(build);
    EXPECT_NE(r.exit_status, 0);
    const std::string kept = fs::canonical(build).string() + "/hat-tests/mine/failures/";
    EXPECT_NE(r.out.find("frame 1 at 0.453409 s: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("wanted 0x0000 BLACK (0, 0, 0), actual 0x001F BLUE (0, 0, 255)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("kept: " + kept + "frame-0001-actual.png"), std::string::npos) << r.out;
    test::RgbImage actual, captured, diff, sides;
    std::string error;
    ASSERT_TRUE(test::read_png(kept + "frame-0001-actual.png", actual, error)) << error;
    ASSERT_TRUE(test::read_png(build + "/hat-tests/mine/capture/frame-0001.png", captured, error))
        << error;
    EXPECT_EQ(actual.rgb, captured.rgb);
    ASSERT_TRUE(test::read_png(kept + "frame-0001-diff.png", diff, error)) << error;
    ASSERT_TRUE(test::read_png(kept + "frame-0001-side-by-side.png", sides, error)) << error;
    EXPECT_EQ(test::differences(diff, hello_golden(1)).size() > 0, true);
    EXPECT_GT(sides.width, 3 * 128);
    // The goldens are as the update left them.
    test::RgbImage golden;
    ASSERT_TRUE(test::read_png(source + "/tests/frames/frame-0001.png", golden, error)) << error;
    EXPECT_EQ(golden.rgb, hello_golden(1).rgb);
}

// The Python example copied with its tests/ folder: its test runs with the installed hat-run
// and passes against the goldens that came with it.
TEST(Install, ThePythonExampleCopiedOutPassesItsTestWithTheInstalledHatRun) {
    const std::string prefix = install();
    const std::string source = test::make_temp_dir("python-outside") + "/python";
    fs::copy(std::string(HAT_SOURCE_DIR) + "/examples/python", source, fs::copy_options::recursive);
    const std::string build = source + "/build";
    tool(HAT_CMAKE,
         {"-S", source, "-B", build, "-G", HAT_CMAKE_GENERATOR, "-DCMAKE_PREFIX_PATH=" + prefix});
    const test::RunResult r = ctest(build);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("python.HatPanelShowsItsGoldenFrames"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 tests failed out of 1\n"), std::string::npos) << r.out;
    const std::string cache = test::read_file(build + "/CMakeCache.txt");
    EXPECT_NE(cache.find("HAT_RUN_PROGRAM:FILEPATH=" + prefix + "/bin/hat-run\n"),
              std::string::npos);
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
