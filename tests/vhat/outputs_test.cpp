// The output settings: outputs that would hang the run or overwrite each other, the program or
// the demo's picture are refused before it starts; a capture directory sheds an earlier run's
// frames and nothing else; HAT_TRACE_EVENTS filters the trace.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <lgpio.h>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Runs the test in a fresh directory holding a stand-in for the demo's picture, a FIFO and a
// capture directory; DIR in a setting's value stands for that directory.
class Outputs : public testing::Test {
  protected:
    // Relative names in settings resolve against the working directory, so the change of directory
    // comes before any file is made. The names made here are the ones the refusal cases below
    // refer to, and a case that needs another file makes it itself.
    void SetUp() override {
        dir_ = test::make_temp_dir("vhat-outputs");
        previous_ = fs::current_path();
        fs::current_path(dir_);
        test::write_file("fruits24.bmp", "BM picture");
        ASSERT_EQ(mkfifo("fifo", 0600), 0);
        ASSERT_EQ(mkfifo("fifo.gif", 0600), 0);
        // Each FIFO has a reader, so that an output opened on one by mistake does not wait for
        // one (for ever): the refusal's check fails at once instead.
        for (const char* fifo : {"fifo", "fifo.gif"}) {
            // O_NONBLOCK lets the read end open at once although nothing is writing. The
            // descriptors stay open until TearDown, because a FIFO without a reader would block a
            // plain open for writing.
            fifo_readers_.push_back(open(fifo, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            ASSERT_GE(fifo_readers_.back(), 0);
        }
        fs::create_directory("shots");
        fs::create_directory("plain-dir");
        test::write_file("plain-file", "x");
        test::write_file("victim.txt", "victim");
        fs::create_symlink("victim.txt", "link-to-victim");
        // The target is left out on purpose: following this link for writing would create
        // nowhere.gif.
        fs::create_symlink("nowhere.gif", "dangling.gif");
        fs::create_directory("linked");
        // A link's relative target is taken from the directory holding the link, so from linked/
        // the "../" leads back to victim.txt in the test directory. The same holds for planted/
        // below.
        fs::create_symlink("../victim.txt", "linked/frames.tsv");
        fs::create_directory("planted");
        fs::create_symlink("../victim.txt", "planted/frame-0003.png");
    }
    // The restart without settings ends the test's run and closes its outputs before any file is
    // looked at. The check on victim.txt then runs after every test of the fixture, so a write
    // through any of the links fails whichever test caused it. It reads a relative name and
    // therefore comes before the working directory is put back.
    void TearDown() override {
        vhat::restart({});
        for (int fd : fifo_readers_) {
            close(fd);
        }
        EXPECT_EQ(test::read_file("victim.txt"), "victim");
        fs::current_path(previous_);
    }

    // Starts a run and returns its error, empty when the settings are accepted. The map is taken
    // by value because its values are edited: substr(3) drops "DIR" and keeps the slash, so
    // "DIR/shots" becomes the test directory followed by "/shots". A value that does not begin
    // with "DIR/" is passed on as written, which lets a case name one file both relatively and
    // absolutely.
    std::string restart(std::map<std::string, std::string> settings) {
        for (auto& [name, value] : settings) {
            if (value.rfind("DIR/", 0) == 0) {
                value = dir_ + value.substr(3);
            }
        }
        return vhat::restart(settings);
    }

    std::string dir_;
    fs::path previous_;
    std::vector<int> fifo_readers_;
};

struct Refusal {
    const char* name;
    std::map<std::string, std::string> settings;
    const char* setting;  // the message starts "virtual-hat: SETTING: "
    const char* says;     // and holds this
};

// Outputs already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class RefusedOutputs : public Outputs, public testing::WithParamInterface<Refusal> {};

TEST_P(RefusedOutputs, AreBadSettingsNamingTheSetting) {
    const std::string error = restart(GetParam().settings);
    EXPECT_THAT(error, StartsWith(std::string("virtual-hat: ") + GetParam().setting + ": "));
    EXPECT_THAT(error, HasSubstr(GetParam().says));
}

// Several cases spell one file in two ways, so comparing the settings as strings would miss the
// clash: "plain-dir/../shots/frame-0001.png" lies in "DIR/shots". The directory "new" is not made
// by SetUp, so that clash has to be found from the paths before the directory exists.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedOutputs,
    testing::Values(
        Refusal{"TraceIsAFifo", {{"HAT_TRACE", "fifo"}}, "HAT_TRACE", "'fifo' is a FIFO"},
        Refusal{"TraceIsADirectory", {{"HAT_TRACE", "plain-dir"}}, "HAT_TRACE", "is a directory"},
        Refusal{"RecordingIsAFifo", {{"HAT_RECORD", "DIR/fifo.gif"}}, "HAT_RECORD", "a FIFO"},
        Refusal{"TraceIsTheCapturesIndex",
                {{"HAT_CAPTURE", "shots"}, {"HAT_TRACE", "shots/frames.tsv"}},
                "HAT_TRACE",
                "one of HAT_CAPTURE's files"},
        Refusal{"TraceIsACapturedFrameByAnotherPath",
                {{"HAT_CAPTURE", "DIR/shots"}, {"HAT_TRACE", "plain-dir/../shots/frame-0001.png"}},
                "HAT_TRACE",
                "one of HAT_CAPTURE's files"},
        Refusal{"TraceInACaptureDirectoryNotMadeYet",
                {{"HAT_CAPTURE", "new"}, {"HAT_TRACE", "DIR/new/frames.tsv"}},
                "HAT_TRACE",
                "one of HAT_CAPTURE's files"},
        Refusal{"RecordingIsTheTrace",
                {{"HAT_TRACE", "run.gif"}, {"HAT_RECORD", "DIR/run.gif"}},
                "HAT_RECORD",
                "also HAT_TRACE's file"},
        Refusal{"TraceIsThePicture",
                {{"HAT_TRACE", "fruits24.bmp"}},
                "HAT_TRACE",
                "the demo's picture"},
        Refusal{"TraceIsThePictureByAbsolutePath",
                {{"HAT_TRACE", "DIR/fruits24.bmp"}},
                "HAT_TRACE",
                "the demo's picture"},
        Refusal{"CaptureIsAFile",
                {{"HAT_CAPTURE", "plain-file"}},
                "HAT_CAPTURE",
                "'plain-file' is a regular file, not a directory"},
        // Links planted at an output's name, dangling or not, are never written through.
        Refusal{"TraceIsALink",
                {{"HAT_TRACE", "link-to-victim"}},
                "HAT_TRACE",
                "'link-to-victim' is a symbolic link"},
        Refusal{"RecordingIsADanglingLink",
                {{"HAT_RECORD", "dangling.gif"}},
                "HAT_RECORD",
                "'dangling.gif' is a symbolic link"},
        Refusal{"CaptureIndexIsALink",
                {{"HAT_CAPTURE", "linked"}},
                "HAT_CAPTURE",
                "linked/frames.tsv' is a symbolic link"},
        Refusal{"CapturedFrameIsALink",
                {{"HAT_CAPTURE", "planted"}},
                "HAT_CAPTURE",
                "planted/frame-0003.png' is a symbolic link"}),
    test::Named([](const Refusal& r) { return std::string(r.name); }));

TEST_F(Outputs, ThePictureIsRecognisedThroughLinks) {
    // A hard link shares the picture's inode under an unrelated name, so only the file's identity
    // gives it away, not its path.
    ASSERT_EQ(link("fruits24.bmp", "hard-link.trace"), 0);
    ASSERT_EQ(symlink("fruits24.bmp", "soft-link.trace"), 0);
    EXPECT_THAT(restart({{"HAT_TRACE", "hard-link.trace"}}), HasSubstr("the demo's picture"));
    // A symbolic link is refused before anything else: it is never written through.
    EXPECT_THAT(restart({{"HAT_TRACE", "soft-link.trace"}}), HasSubstr("is a symbolic link"));
    // Opening either link with truncation would have emptied the picture, so its content is
    // checked as well as the messages.
    EXPECT_EQ(test::read_file("fruits24.bmp"), "BM picture");
}

TEST_F(Outputs, OutputsBesideEachOtherAreAccepted) {
    // A trace may lie inside the capture directory as long as its name is not one the capture
    // itself uses, as frames.tsv and frame-0001.png are.
    EXPECT_EQ(restart({{"HAT_CAPTURE", "shots"}, {"HAT_TRACE", "shots/run.trace"}}), "");
    EXPECT_EQ(restart({{"HAT_TRACE", "plain-file"}}), "");  // an earlier trace, overwritten
}

TEST_F(Outputs, ACaptureDirectoryShedsAnEarlierRunsFramesAndNothingElse) {
    // The first three names are frames, with four or more digits, and go; frames.tsv is replaced
    // by the new run's index. The last four only resemble these: frame-01.png has too few digits,
    // and two others have something after the extension.
    for (const char* name : {"frame-0001.png", "frame-0002.png", "frame-12345.png", "frames.tsv",
                             "frame-01.png", "frame-0001.png.txt", "notes.txt", "frames.tsv.old"}) {
        test::write_file(std::string("shots/") + name, "old");
    }
    fs::create_directory("shots/frame-0003.png");  // a directory by that name stays
    ASSERT_EQ(restart({{"HAT_CAPTURE", "shots"}}), "");
    vhat::restart({});  // closes the new index

    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator("shots")) {
        left.push_back(e.path().filename().string());
    }
    // directory_iterator gives no particular order, while ElementsAre compares position by
    // position.
    std::sort(left.begin(), left.end());
    EXPECT_THAT(left, ElementsAre(".hat-capture.lock", "frame-0001.png.txt", "frame-0003.png",
                                  "frame-01.png", "frames.tsv", "frames.tsv.old", "notes.txt"));
    // No frame was taken, so the index holds its heading alone; the "old" written above is gone.
    EXPECT_EQ(test::read_file("shots/frames.tsv"), "frame\ttime_us\tbacklight_percent\tfile\n");
}

// The blank after the comma in the filter is accepted. The times follow from the virtual clock:
// the first write is stamped 0 and takes 1 us, the untraced read takes another, and the sleep adds
// 2000, so the last write is at 2002. The key goes down at 0 and up 1 ms later, inside the sleep,
// and its line stands in time order between the two writes.
TEST_F(Outputs, TheTraceFilterKeepsTheNamedEventsTheHeaderAndStop) {
    ASSERT_EQ(restart({{"HAT_CLOCK", "virtual"},
                       {"HAT_TRACE", "run.trace"},
                       {"HAT_TRACE_EVENTS", "gpio_write, key"},
                       {"HAT_KEYS", "0:K1~1"}}),
              "");
    const int chip = lgGpiochipOpen(0);
    lgGpioWrite(chip, 25, 1);
    lgGpioRead(chip, 17);
    lguSleep(0.002);
    lgGpioWrite(chip, 25, 0);
    vhat::restart({});
    EXPECT_EQ(test::read_file("run.trace"),
              "# virtual-hat trace 1\n"
              "0 key K1 down\n"
              "0 gpio_write 25 1 0\n"
              "1000 key K1 up\n"
              "2002 gpio_write 25 0 0\n");
}

// The filter goes by the event's name, not its outcome: the failed open of chip 7 is kept with its
// negative result, while the successful close is dropped.
TEST(TraceFilter, AppliesToTheKeptTraceToo) {
    ASSERT_EQ(test::restart_traced({{"HAT_TRACE_EVENTS", "gpiochip_open"}}), "");
    lgGpiochipOpen(0);
    lgGpiochipOpen(7);
    lgGpiochipClose(0);
    EXPECT_THAT(test::trace_events(), ElementsAre("gpiochip_open 0 0", "gpiochip_open 7 -78"));
}

// A refused start changes nothing: the earlier trace and frames stay as they were until every
// output has opened.
TEST_F(Outputs, ARefusedStartLeavesAnEarlierRunsOutputsAlone) {
    // The first two outputs are valid and already hold content; only the recording, in a directory
    // that does not exist, makes the start fail. Truncating the trace or clearing the frames
    // before that failure would show in the checks below.
    test::write_file("run.trace", "earlier trace");
    test::write_file("shots/frame-0001.png", "earlier frame");
    test::write_file("shots/frames.tsv", "earlier index");
    EXPECT_THAT(restart({{"HAT_TRACE", "run.trace"},
                         {"HAT_CAPTURE", "shots"},
                         {"HAT_RECORD", "no-such-dir/run.gif"}}),
                HasSubstr("HAT_RECORD: cannot create"));
    EXPECT_EQ(test::read_file("run.trace"), "earlier trace");
    EXPECT_EQ(test::read_file("shots/frame-0001.png"), "earlier frame");
    EXPECT_EQ(test::read_file("shots/frames.tsv"), "earlier index");
    std::vector<std::string> left;
    for (const fs::directory_entry& e : fs::directory_iterator(".")) {
        left.push_back(e.path().filename().string());
    }
    EXPECT_THAT(left, testing::Each(testing::Not(testing::EndsWith(".tmp"))));
}

// An output that is the program's standard output or error (same device and inode) would mix
// the two; it is refused.
TEST_F(Outputs, AnOutputThatIsStandardOutputOrErrorIsRefused) {
    fs::create_directory("cap");
    struct Case {
        int fd;
        const char* file;
        std::map<std::string, std::string> settings;
        const char* says;
    };
    for (const Case& c : {Case{1,
                               "out.txt",
                               {{"HAT_TRACE", "out.txt"}},
                               "HAT_TRACE: 'out.txt' is the program's standard output"},
                          Case{2,
                               "out.txt",
                               {{"HAT_TRACE", "out.txt"}},
                               "HAT_TRACE: 'out.txt' is the program's standard error"},
                          Case{2,
                               "run.gif",
                               {{"HAT_RECORD", "run.gif"}},
                               "HAT_RECORD: 'run.gif' is the program's standard error"},
                          Case{1,
                               "cap/frames.tsv",
                               {{"HAT_CAPTURE", "cap"}},
                               "HAT_CAPTURE: 'cap/frames.tsv' is the program's standard output"}}) {
        // The file has to exist before the run starts, so that the descriptor and the setting's
        // path can refer to the same inode.
        const int file = ::open(c.file, O_WRONLY | O_CREAT | O_APPEND, 0644);
        ASSERT_GE(file, 0);
        // Text still buffered for the real stream is flushed first, or it would land in the file.
        // The second flush, before the descriptor is restored, pushes anything the refused run
        // printed into the file, where the last check would see it. Expectations wait until after
        // the restore, since a failure message printed earlier could go into the file too.
        std::fflush(nullptr);
        const int saved = dup(c.fd);
        dup2(file, c.fd);
        const std::string error = restart(c.settings);
        std::fflush(nullptr);
        dup2(saved, c.fd);
        ::close(saved);
        ::close(file);
        EXPECT_THAT(error, HasSubstr(c.says));
        EXPECT_EQ(test::read_file(c.file), "") << "written into by the refused run";
    }
}

// HAT_TRACE_MAX: the trace stops at the cap with a `truncated` line; the run goes on.
TEST_F(Outputs, TheTraceStopsAtItsCapWithATruncatedLine) {
    // The file comes to 22 + 20 + 20 + 12 = 74 bytes. One more 20-byte write line would make 94,
    // still within 100, so the cap is a ceiling and not a length to be filled. The last line
    // carries 1, the time of the first write left out.
    ASSERT_EQ(
        restart({{"HAT_CLOCK", "virtual"}, {"HAT_TRACE", "run.trace"}, {"HAT_TRACE_MAX", "100"}}),
        "");
    const int chip = lgGpiochipOpen(0);
    for (int i = 0; i < 20; ++i) {
        lgGpioWrite(chip, 25, i & 1);
    }
    // Opening the chip takes no virtual time and each of the 20 writes takes 1 us, so the clock
    // shows that the calls after the cut still ran.
    EXPECT_EQ(vhat::now_us(), 20u);  // the run goes on, untraced
    vhat::restart({});
    const std::string trace = test::read_file("run.trace");
    EXPECT_EQ(trace,
              "# virtual-hat trace 1\n"
              "0 gpiochip_open 0 0\n"
              "0 gpio_write 25 0 0\n"
              "1 truncated\n");
    EXPECT_LE(trace.size(), 100u);
}

// A filtered trace's rare lines reach the file within about a second, not at the end.
TEST_F(Outputs, AFilteredTraceIsWrittenWithinASecond) {
    // HAT_CLOCK is not set here, unlike in the virtual-clock tests above, so the key's time is not
    // fixed and the check below leaves it out. The filter drops the chip's open and read, leaving
    // a single short event line.
    ASSERT_EQ(
        restart({{"HAT_TRACE", "run.trace"}, {"HAT_TRACE_EVENTS", "key"}, {"HAT_KEYS", "0:K1+"}}),
        "");
    const int chip = lgGpiochipOpen(0);
    lgGpioRead(chip, 17);
    lguSleep(1.3);
    // The file is read while the run is still going, with no restart to close it first; closing
    // would write out the line and hide a late flush.
    const std::string trace = test::read_file("run.trace");
    EXPECT_THAT(trace, StartsWith("# virtual-hat trace 1\n"));
    EXPECT_THAT(trace, HasSubstr(" key K1 down\n"));
}

}  // namespace
