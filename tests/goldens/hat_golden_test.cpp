// hat-golden, the runner of hat_add_test(): a program on the virtual clock against a copy of the
// hello example's goldens. Bad input is refused with status 2 and a message naming the file or
// setting; a run that differs fails naming the frame or the line; goldens are written only when
// HAT_UPDATE_GOLDEN asks, and only what changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/png_io.h"
#include "tests/support/run.h"

namespace {

namespace fs = std::filesystem;

const std::string kRunner = HAT_GOLDEN_RUNNER;
const std::string kHello = HAT_EXAMPLE_HELLO;
// The goldens come straight from the source tree, so the tests only read them here and change
// copies; a run with HAT_UPDATE_GOLDEN set on this path would rewrite the example's own files.
const std::string kHelloGoldens = std::string(HAT_SOURCE_DIR) + "/examples/hello/tests";

// A copy of hello's goldens (frames/, stdout.txt) in a fresh directory, and a work directory.
struct Goldens {
    // Members are initialised in the order they are declared, so dir has to stay first: the three
    // paths below are built from it.
    std::string dir = test::make_temp_dir("goldens");
    std::string frames = dir + "/tests/frames";
    std::string out = dir + "/tests/stdout.txt";
    // Beside tests/, not inside it, so that captures and kept failures do not show up when
    // contents() compares the goldens before and after a run.
    std::string work = dir + "/work";
    // The body runs once every path above is set. The copy has to be recursive, as the pictures
    // and frames.tsv lie one level down in frames/.
    Goldens() { fs::copy(kHelloGoldens, dir + "/tests", fs::copy_options::recursive); }
};

// Filled by position in the tests, as in {{}, kHello, {{"HAT_UPDATE_GOLDEN", "1"}}}, so the order
// of the members matters; a plain {} runs hello with no extra options and no settings.
struct Invocation {
    std::vector<std::string> extra;  // options before the program
    std::string program = kHello;
    std::map<std::string, std::string> env;
};

// Builds the command line in a fixed order: the common options, a key script, the case's own
// options, then "--" and the program.
test::RunResult hat_golden(const Goldens& g, const Invocation& run) {
    std::vector<std::string> args = {"--name", "hello",           "--work", g.work,      "--golden",
                                     g.frames, "--expect-stdout", g.out,    "--stop-at", "2000"};
    // A case that brings its own key script, as text or as a file, must not get the default one as
    // well.
    bool keys = false;
    for (const std::string& a : run.extra) {
        keys = keys || a == "--keys" || a == "--keys-file";
    }
    if (!keys) {
        // K1 goes down at 600 ms and up 500 ms later, at 1100 ms. Hello's golden frames 2
        // (0.646487 s) and 3 (1.139579 s) follow these two changes, and both come before the stop
        // time of 2000 ms.
        args.insert(args.end(), {"--keys", "600:K1~500"});
    }
    args.insert(args.end(), run.extra.begin(), run.extra.end());
    args.insert(args.end(), {"--", run.program});
    return test::run(kRunner, run.env, test::kBuildDir, 60, args);
}

// Writes a square of one colour. A failed ASSERT leaves only this helper, not the test that called
// it, so the caller goes on with the picture unwritten but the test is marked as failed.
void write_picture(const std::string& path, int side, const test::Rgb& colour) {
    test::RgbImage p{side, side, {}};
    for (int i = 0; i < side * side; ++i) {
        p.rgb.insert(p.rgb.end(), colour.begin(), colour.end());
    }
    std::string error;
    ASSERT_TRUE(test::write_png(path, p, error)) << error;
}

// Every file of a directory with its bytes: what a run must leave as it was.
std::map<std::string, std::string> contents(const std::string& dir) {
    // Keyed by full path, so two results can be compared as a whole only for the same directory;
    // for different directories only their sizes can be. Directories themselves are not listed.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) {
            out[e.path().string()] = test::read_file(e.path().string());
        }
    }
    return out;
}

// One row of the table: change spoils the fresh goldens or the invocation before the run, and
// message is called after it with the same Goldens, because the expected text often holds the
// temporary paths. A null message leaves standard error unchecked.
struct Case {
    const char* what;
    std::function<void(Goldens&, Invocation&)> change;
    int status;
    std::function<std::string(const Goldens&)> message;  // found in standard error
};

TEST(HatGolden, RefusesBadInputAndNamesWhatDiffers) {
    // The statuses sort the rows: 0 for a run that matches, 1 for one that differs from its
    // goldens or has none, 2 for input that is refused.
    const std::vector<Case> cases = {
        {"the goldens themselves", [](Goldens&, Invocation&) {}, 0, nullptr},
        {"a missing program", [](Goldens&, Invocation& r) { r.program = "/nonexistent/mine"; }, 2,
         [](const Goldens&) {
             return "cannot run the program /nonexistent/mine: No such file or directory";
         }},
        {"a golden picture that is not a PNG",
         [](Goldens& g, Invocation&) {
             test::write_file(g.frames + "/frame-0002.png", "not a picture");
         },
         2,
         [](const Goldens& g) {
             return "the golden frames: cannot read the picture " + g.frames + "/frame-0002.png";
         }},
        {"a golden of another size",
         [](Goldens& g, Invocation&) {
             write_picture(g.frames + "/frame-0002.png", 64, test::kWhite);
         },
         2,
         [](const Goldens& g) {
             return g.frames + "/frame-0002.png is 64 x 64, not the panel's 128 x 128";
         }},
        {"a malformed frames.tsv",
         [](Goldens& g, Invocation&) {
             test::write_file(
                 g.frames + "/frames.tsv",
                 "frame\ttime_us\tbacklight_percent\tfile\n1\tsoon\t90\tframe-0001.png\n");
         },
         2, [](const Goldens& g) { return g.frames + "/frames.tsv: line 2 is not"; }},
        {"a key script error",
         [](Goldens&, Invocation& r) {
             r.extra = {"--keys", "600:K9~500"};
         },
         2, [](const Goldens&) { return "HAT_KEYS: unknown key 'K9'"; }},
        {"an error in a key script file",
         [](Goldens& g, Invocation& r) {
             test::write_file(g.dir + "/keys.txt", "# K1 held\n600:K1~soon\n");
             r.extra = {"--keys-file", g.dir + "/keys.txt"};
         },
         2, [](const Goldens& g) { return "the key script file " + g.dir + "/keys.txt: "; }},
        {"a missing key script file",
         [](Goldens& g, Invocation& r) {
             r.extra = {"--keys-file", g.dir + "/none.txt"};
         },
         2,
         [](const Goldens& g) {
             return "the key script file " + g.dir +
                    "/none.txt cannot be read: No such file or directory";
         }},
        {"a setting the board refuses",
         [](Goldens&, Invocation& r) {
             // Given as an option but refused under the name of the setting, HAT_BOARD.
             r.extra = {"--board", "pi3"};
         },
         2, [](const Goldens&) { return "HAT_BOARD: "; }},
        {"a pattern that does not compile",
         [](Goldens&, Invocation& r) {
             r.extra = {"--ignore-line", "(K1"};
         },
         2,
         [](const Goldens&) {
             return "the pattern \"(K1\" of the lines to ignore does not compile";
         }},
        {"a program not on the virtual HAT",
         [](Goldens&, Invocation& r) { r.program = "/bin/true"; }, 2,
         [](const Goldens&) { return "captured no frames"; }},
        {"missing goldens",
         [](Goldens& g, Invocation&) {
             // Both kinds of golden go, and the run still ends with 1, not 2. The command in the
             // message takes its ^hello$ from the --name that hat_golden() passes.
             fs::remove_all(g.frames);
             fs::remove(g.out);
         },
         1,
         [](const Goldens&) {
             return "make them from this run with: HAT_UPDATE_GOLDEN=1 ctest -R '^hello$'";
         }},
        {"a frame at another time",
         [](Goldens& g, Invocation&) {
             std::string index = test::read_file(g.frames + "/frames.tsv");
             // The time stands in the index in microseconds, so 650000 reads as 0.650000 s in the
             // message. If hello's timing changes, find() returns npos and replace() throws, so
             // this row and the expected messages have to follow new goldens.
             index.replace(index.find("646487"), 6, "650000");
             test::write_file(g.frames + "/frames.tsv", index);
         },
         1,
         [](const Goldens&) {
             return "frame 2 at 0.646487 s: the golden frame 2 is at 0.650000 s";
         }},
        {"a frame the golden lacks",
         [](Goldens& g, Invocation&) {
             std::string index = test::read_file(g.frames + "/frames.tsv");
             // Erases from the row of frame 3 to the end of the index, which leaves two rows;
             // frame-0003.png itself stays in the directory.
             index.erase(index.find("3\t1139579"));
             test::write_file(g.frames + "/frames.tsv", index);
         },
         1,
         [](const Goldens& g) {
             return "frame 3 at 1.139579 s is not in the golden, which has 2 frames (the run's: " +
                    g.work + "/capture/frame-0003.png)";
         }},
        {"a picture that differs",
         [](Goldens& g, Invocation&) {
             // All white at the right size, so the pixels that differ are those hello does not
             // draw white: 926 of 128 * 128 = 16384. The count and the first position belong to
             // hello's second frame and change with its drawing.
             write_picture(g.frames + "/frame-0002.png", 128, test::kWhite);
         },
         1,
         [](const Goldens& g) {
             return "frame 2 at 0.646487 s: 926 pixels differ from the golden " + g.frames +
                    "/frame-0002.png\n      the first at (12, 21): wanted 0xFFFF WHITE (255, 255, "
                    "255), actual 0xF800 RED (255, 0, 0)\n      kept: " +
                    g.work + "/failures/frame-0002-actual.png";
         }},
        {"an output line that differs",
         [](Goldens& g, Invocation&) {
             std::string out = test::read_file(g.out);
             // The golden is what changes, so "K1 gone" is the wanted text and the program's real
             // "K1 up" the actual one.
             out.replace(out.find("K1 up"), 5, "K1 gone");
             test::write_file(g.out, out);
         },
         1,
         [](const Goldens& g) {
             return "standard output differs from " + g.out +
                    ":\n    line 6 of the output, line 6 of the golden:\n      wanted \"K1 "
                    "gone\"\n "
                    "     actual \"K1 up\"";
         }},
        {"an output line that differs, ignored",
         [](Goldens& g, Invocation& r) {
             std::string out = test::read_file(g.out);
             out.replace(out.find("K1 up"), 5, "K1 gone");
             test::write_file(g.out, out);
             // The pattern matches both "K1 gone" in the golden and "K1 up" in the output, so the
             // difference of the row above no longer fails the run.
             r.extra = {"--ignore-line", "^K1 "};
         },
         0, nullptr},
        {"a carriage return the golden lacks",
         [](Goldens& g, Invocation&) {
             std::string out = test::read_file(g.out);
             // Ten characters: the eight of "Key Init" and the two of the line end. The message
             // spells the carriage return as a backslash and an r, since the two lines would
             // otherwise look the same.
             out.replace(out.find("Key Init\r\n"), 10, "Key Init\n");
             test::write_file(g.out, out);
         },
         1, [](const Goldens&) { return "wanted \"Key Init\"\n      actual \"Key Init\\r\""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each row, so that no change reaches the next one.
        Goldens g;
        Invocation run;
        c.change(g, run);
        // Taken after the change and before the run, so the comparison at the end shows only what
        // the runner did: a file written, added or removed.
        const auto before = contents(g.dir + "/tests");
        const test::RunResult r = hat_golden(g, run);
        EXPECT_EQ(r.exit_status, c.status) << r.out << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message(g)), std::string::npos) << r.err;
        }
        EXPECT_EQ(contents(g.dir + "/tests"), before) << "a run without HAT_UPDATE_GOLDEN wrote";
    }
}

TEST(HatGolden, WritesTheGoldensOnlyWhenAskedAndOnlyWhatChanged) {
    Goldens g;
    // Frame 2 is given a wrong picture to be put right, and frame 4 is one the run does not show,
    // while frame 1 and the output stay correct and must be left alone.
    write_picture(g.frames + "/frame-0002.png", 128, test::kWhite);
    write_picture(g.frames + "/frame-0004.png", 128, test::kWhite);  // a frame no longer shown
    const std::string first = test::read_file(g.frames + "/frame-0001.png");

    // A value other than 1 is refused, not taken as a yes or a no.
    test::RunResult r = hat_golden(g, {{}, kHello, {{"HAT_UPDATE_GOLDEN", "maybe"}}});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("HAT_UPDATE_GOLDEN: \"maybe\" is not 1"), std::string::npos) << r.err;

    r = hat_golden(g, {{}, kHello, {{"HAT_UPDATE_GOLDEN", "1"}}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("changed: " + g.frames + "/frame-0002.png"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("removed: " + g.frames + "/frame-0004.png"), std::string::npos) << r.out;
    // Files that already match are not named in the report.
    EXPECT_EQ(r.out.find("frame-0001.png"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stdout.txt"), std::string::npos) << r.out;
    EXPECT_EQ(test::read_file(g.frames + "/frame-0001.png"), first);
    EXPECT_FALSE(fs::exists(g.frames + "/frame-0004.png"));
    // The two maps have different paths as keys, so the counts are compared: the extra frame is
    // gone and nothing else was added.
    EXPECT_EQ(contents(g.dir + "/tests").size(), contents(kHelloGoldens).size());
    test::RgbImage written, wanted;
    std::string error;
    ASSERT_TRUE(test::read_png(g.frames + "/frame-0002.png", written, error)) << error;
    ASSERT_TRUE(test::read_png(kHelloGoldens + "/frames/frame-0002.png", wanted, error)) << error;
    // Compared as decoded pixels, so the PNG written may be encoded differently from hello's own.
    EXPECT_EQ(written.rgb, wanted.rgb);

    // A second update straight after the first finds nothing to write, and the plain run after it
    // passes against the goldens just made.
    r = hat_golden(g, {{}, kHello, {{"HAT_UPDATE_GOLDEN", "1"}}});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("nothing changed"), std::string::npos) << r.out;
    r = hat_golden(g, {});
    EXPECT_EQ(r.exit_status, 0) << r.err;

    // A program that fails writes nothing.
    r = hat_golden(g, {{}, "/bin/false", {{"HAT_UPDATE_GOLDEN", "1"}}});
    // Any failing status will do here; what counts is that the update request leaves the first
    // golden picture byte for byte as it was.
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(test::read_file(g.frames + "/frame-0001.png"), first);
}

}  // namespace
