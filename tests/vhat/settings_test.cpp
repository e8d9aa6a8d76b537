// Settings of the virtual HAT and its key script: what is accepted, and that anything else stops
// the process with status 2 and names the variable.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/case_name.h"
#include "tests/support/files.h"
#include "virtual_hat/core/run.h"
#include "virtual_hat/core/settings.h"
#include "virtual_hat/core/test_api.h"

namespace {

using testing::HasSubstr;
using testing::StartsWith;
using vhat::KeyEvent;

// One variable with a value that is valid when nothing else is set.
struct GoodSetting {
    const char* name;
    const char* value;
};

class GoodSettings : public testing::TestWithParam<GoodSetting> {};

// Checks acceptance alone; the values that come out are checked in the tests further down. Each
// case passes a single variable, so rules between two variables do not show here.
TEST_P(GoodSettings, AreAccepted) {
    vhat::Settings s;
    EXPECT_EQ(vhat::parse_settings({{GetParam().name, GetParam().value}}, s), "");
}

// The numbers are the ends of the ranges, and BadSettings holds their neighbours outside: chips 0
// and 1023 against -1 and 1024, zoom 1 and 16 against 0 and 17, claim:53 against claim:54. The
// lists also show that a space may follow a comma and that key names may be in any case.
INSTANTIATE_TEST_SUITE_P(
    Values, GoodSettings,
    testing::Values(GoodSetting{"HAT_CLOCK", "real"}, GoodSetting{"HAT_CLOCK", "virtual"},
                    GoodSetting{"HAT_CLOCK", ""},  // empty counts as unset
                    GoodSetting{"HAT_STOP_AT", "0"}, GoodSetting{"HAT_STOP_AT", "12000"},
                    GoodSetting{"HAT_BOARD", "pi4"}, GoodSetting{"HAT_BOARD", "pi5"},
                    GoodSetting{"HAT_GPIOCHIP", "0"}, GoodSetting{"HAT_GPIOCHIP", "1023"},
                    GoodSetting{"HAT_FAULTS", "gpiochip"},
                    GoodSetting{"HAT_FAULTS", "spi_open, spi_write,claim:53,read:0"},
                    GoodSetting{"HAT_FAULTS", "wiringpi_setup"}, GoodSetting{"HAT_DISPLAY", "none"},
                    GoodSetting{"HAT_DISPLAY", "window"}, GoodSetting{"HAT_DISPLAY", "terminal"},
                    GoodSetting{"HAT_ZOOM", "1"}, GoodSetting{"HAT_ZOOM", "16"},
                    GoodSetting{"HAT_RECORD", "run.webp"}, GoodSetting{"HAT_RECORD", "a/b.gif"},
                    GoodSetting{"HAT_TRACE_EVENTS", "spi_write, key,frame"},
                    GoodSetting{"HAT_KEYS", "0:K1+ 6500:k1-,7000:Up~150"}),
    test::Named([](const GoodSetting& s) {
        // An empty value is spelt out, as the name would otherwise end after the variable and not
        // say what was tested.
        return std::string(s.name) + " " + (*s.value != '\0' ? s.value : "empty");
    }));

// One variable with a value that must be refused by itself.
struct BadSetting {
    const char* name;
    const char* value;
    const char* says;  // part of the message
};

class BadSettings : public testing::TestWithParam<BadSetting> {};

// parse_settings() starts its message with the bare variable name; the "virtual-hat: " in front,
// seen in the messages of vhat::restart(), is not part of it.
TEST_P(BadSettings, AreRefusedNamingTheVariable) {
    const BadSetting& c = GetParam();
    vhat::Settings s;
    const std::string error = vhat::parse_settings({{c.name, c.value}}, s);
    EXPECT_THAT(error, StartsWith(std::string(c.name) + ": "));
    EXPECT_THAT(error, HasSubstr(c.says));
}

// In a list the message quotes the item at fault and not the whole value: "spi_write,spi_wrote"
// gives 'spi_wrote'. The twenty nines do not fit in 64 bits and must be refused, not wrapped round
// to some other time. Words such as "Virtual" and "Window" are case-sensitive, unlike key names.
// The last case is a misspelt variable: an unknown name is an error, so a typing mistake does not
// pass unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSettings,
    testing::Values(
        BadSetting{"HAT_CLOCK", "Virtual", "'Virtual'"}, BadSetting{"HAT_CLOCK", "fast", "'fast'"},
        BadSetting{"HAT_STOP_AT", "7s", "'7s'"}, BadSetting{"HAT_STOP_AT", "-1", "'-1'"},
        BadSetting{"HAT_STOP_AT", "1.5", "'1.5'"},
        BadSetting{"HAT_STOP_AT", "99999999999999999999", "milliseconds"},
        BadSetting{"HAT_BOARD", "pi3", "'pi3'"}, BadSetting{"HAT_GPIOCHIP", "-1", "'-1'"},
        BadSetting{"HAT_GPIOCHIP", "1024", "'1024'"}, BadSetting{"HAT_GPIOCHIP", "four", "'four'"},
        BadSetting{"HAT_FAULTS", "spi_opn", "'spi_opn'"},
        BadSetting{"HAT_FAULTS", "claim:54", "'claim:54'"},
        BadSetting{"HAT_FAULTS", "claim", "'claim'"},
        BadSetting{"HAT_FAULTS", "gpiochip:3", "'gpiochip:3'"},
        BadSetting{"HAT_FAULTS", "gpiochip,,spi_open", "empty item"},
        BadSetting{"HAT_DISPLAY", "Window", "'Window'"}, BadSetting{"HAT_ZOOM", "0", "'0'"},
        BadSetting{"HAT_ZOOM", "17", "1..16"}, BadSetting{"HAT_ZOOM", "2x", "'2x'"},
        BadSetting{"HAT_RECORD", "run.mp4", ".webp or .gif"},
        BadSetting{"HAT_RECORD", ".gif", "'.gif'"},
        BadSetting{"HAT_TRACE_EVENTS", "spi_write,spi_wrote", "'spi_wrote'"},
        BadSetting{"HAT_TRACE_EVENTS", "key,", "empty item"},
        BadSetting{"HAT_KEYS", "0:K5+", "'K5'"}, BadSetting{"HAT_KEYS", "K1+", "'K1+'"},
        BadSetting{"HAT_STOPAT", "7000", "not a setting"}),
    test::Named([](const BadSetting& s) { return std::string(s.name) + " " + s.value; }));

// Times are given in milliseconds and stored in microseconds, so 7000 becomes 7000000. "10:K4~5"
// becomes two events for key index 3: down at 10000 and, 5 ms later, up at 15000.
TEST(Settings, ParseIntoTheirValues) {
    vhat::Settings s;
    ASSERT_EQ(vhat::parse_settings({{"HAT_CLOCK", "virtual"},
                                    {"HAT_STOP_AT", "7000"},
                                    {"HAT_BOARD", "pi5"},
                                    {"HAT_GPIOCHIP", "0"},
                                    {"HAT_FAULTS", "spi_write,claim:24,read:17"},
                                    {"HAT_KEYS", "10:K4~5"}},
                                   s),
              "");
    EXPECT_TRUE(s.virtual_clock);
    EXPECT_EQ(s.stop_at_us, 7000000u);
    EXPECT_EQ(s.board, vhat::BoardKind::kPi5);
    EXPECT_EQ(s.gpiochip, 0);
    EXPECT_TRUE(s.faults.spi_write);
    // A fault that is not named stays off, and claim and read keep separate sets of lines: 17 is
    // in read and must not appear in claim.
    EXPECT_FALSE(s.faults.spi_open);
    EXPECT_TRUE(s.faults.claim.test(24));
    EXPECT_FALSE(s.faults.claim.test(17));
    EXPECT_TRUE(s.faults.read.test(17));
    EXPECT_EQ(s.keys, (std::vector<KeyEvent>{{10000, 3, true}, {15000, 3, false}}));
}

TEST(Settings, TheFrontEndSettingsParseIntoTheirValues) {
    vhat::Settings s;
    // With nothing set, parsing succeeds and leaves the defaults, which the next two lines check.
    ASSERT_EQ(vhat::parse_settings({}, s), "");
    EXPECT_EQ(s.display, vhat::Display::kNone);
    EXPECT_EQ(s.zoom, 0);  // the window fits the screen
    ASSERT_EQ(vhat::parse_settings({{"HAT_DISPLAY", "terminal"},
                                    {"HAT_ZOOM", "7"},
                                    {"HAT_RECORD", "out/demo.gif"},
                                    {"HAT_TRACE_EVENTS", "key, frame"}},
                                   s),
              "");
    EXPECT_EQ(s.display, vhat::Display::kTerminal);
    EXPECT_EQ(s.zoom, 7);
    EXPECT_EQ(s.record_path, "out/demo.gif");
    // The space after the comma is not part of the event's name.
    EXPECT_EQ(s.trace_events,
              (std::vector<vhat::TraceEvent>{vhat::TraceEvent::kKey, vhat::TraceEvent::kFrame}));
}

// Each of these views is accepted when the clock is not set, so it is the pairing that is refused.
// The message blames HAT_DISPLAY and names the clock setting that would go with it. The last line
// shows that the virtual clock is fine with no view.
TEST(Settings, ALiveViewOnTheVirtualClockIsRefused) {
    vhat::Settings s;
    for (const char* display : {"window", "terminal", "page"}) {
        const std::string error =
            vhat::parse_settings({{"HAT_DISPLAY", display}, {"HAT_CLOCK", "virtual"}}, s);
        EXPECT_THAT(error, StartsWith("HAT_DISPLAY: "));
        EXPECT_THAT(error, HasSubstr("HAT_CLOCK=real"));
    }
    EXPECT_EQ(vhat::parse_settings({{"HAT_DISPLAY", "none"}, {"HAT_CLOCK", "virtual"}}, s), "");
}

// A script and the events it must give, each with its time in microseconds, the key's index, and
// true for a press or false for a release.
struct ScriptCase {
    const char* script;
    std::vector<KeyEvent> events;
};

// These cases call the script parser directly, without the HAT_KEYS variable around it.
class KeyScripts : public testing::TestWithParam<ScriptCase> {};

// The vectors are compared whole, so a missing or extra event, a wrong time or a wrong order all
// fail.
TEST_P(KeyScripts, GiveTheirEventsInTimeOrder) {
    std::vector<KeyEvent> events;
    ASSERT_EQ(vhat::parse_key_script(GetParam().script, events), "");
    EXPECT_EQ(events, GetParam().events);
}

// Key indices: K1 0, K4 3, UP 6, DOWN 7, CENTER 10.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyScripts,
    testing::Values(
        ScriptCase{"", {}}, ScriptCase{" , ", {}},
        ScriptCase{"0:K1+ 6500:K1-", {{0, 0, true}, {6500000, 0, false}}},
        // The example of the documentation: the release of UP~150 comes after K4's press.
        ScriptCase{"0:K1+ 6500:K1- 7000:UP~150 7100:K4~5",
                   {{0, 0, true},
                    {6500000, 0, false},
                    {7000000, 6, true},
                    {7100000, 3, true},
                    {7105000, 3, false},
                    {7150000, 6, false}}},
        // Out of order in the script; equal times keep the script's order.
        ScriptCase{"500:down+,100:center+,500:Down-",
                   {{100000, 10, true}, {500000, 7, true}, {500000, 7, false}}},
        ScriptCase{"5:k1~0", {{5000, 0, true}, {5000, 0, false}}}),
    test::Named([](const ScriptCase& c) { return std::string(c.script); }));

// The parameter is the script itself, which also serves as the test's name.
class BadKeyScripts : public testing::TestWithParam<const char*> {};

TEST_P(BadKeyScripts, AreRefused) {
    std::vector<KeyEvent> events;
    // Any message will do here; the wording for a bad key or item is checked through HAT_KEYS in
    // BadSettings.
    EXPECT_NE(vhat::parse_key_script(GetParam(), events), "") << GetParam();
}

// Each script breaks the form time:key followed by +, - or ~hold in one place: no action or an
// unknown one, a time that is missing, negative, fractional or not a number, text after the
// action, a bad hold, a missing or unknown key, or a semicolon for the colon. A hold of 0 is not
// among them: "5:k1~0" is valid and gives a press and a release at the same time.
INSTANTIATE_TEST_SUITE_P(Scripts, BadKeyScripts,
                         testing::Values("0:K1", "0:K1*", ":K1+", "x:K1+", "-5:K1+", "0:K1+5",
                                         "0:K1~", "0:K1~x", "0:K1~-5", "0:+", "0:KEY1+", "0;K1+",
                                         "1.5:K1+"),
                         test::Named([](const char* script) { return std::string(script); }));

// The process's own start: the environment is read, and a bad value ends the process with
// status 2 and a line on standard error that names the variable.
TEST(SettingsDeathTest, ABadEnvironmentExitsWithStatus2NamingTheVariable) {
    // The block runs in a child process, so the variable it sets does not leak into the tests that
    // follow. The last argument is matched against the child's standard error.
    EXPECT_EXIT(
        {
            setenv("HAT_CLOCK", "fast", 1);
            vhat::start_from_environment();
        },
        testing::ExitedWithCode(2), "HAT_CLOCK: 'fast'");
    EXPECT_EXIT(
        {
            setenv("HAT_KEYS", "0:K9+", 1);
            vhat::start_from_environment();
        },
        testing::ExitedWithCode(2), "HAT_KEYS: unknown key 'K9'");
}

// The path is well formed, so the error comes from opening the file and not from parsing; it must
// still end the process in the same way as a bad value.
TEST(SettingsDeathTest, ATraceFileThatCannotBeCreatedIsABadSetting) {
    EXPECT_EXIT(
        {
            setenv("HAT_TRACE", "/nonexistent-dir/t.trace", 1);
            vhat::start_from_environment();
        },
        testing::ExitedWithCode(2), "HAT_TRACE: cannot create");
}

TEST(Settings, ACaptureDirectoryIsCreatedAndAnnouncedOnStandardError) {
    // The temporary directory exists but "frames" inside it does not, so the start has to create
    // it.
    const std::string dir = test::make_temp_dir("vhat-settings") + "/frames";
    // This start runs in the test's own process and not in a child, so the variable has to be
    // removed again below, or a later start from the environment would capture too.
    setenv("HAT_CAPTURE", dir.c_str(), 1);
    // Both streams are captured before the start. The notice belongs on standard error, and
    // standard output, which is the program's own, must stay empty.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    vhat::start_from_environment();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    unsetenv("HAT_CAPTURE");
    ASSERT_EQ(vhat::restart({}), "");  // closes the capture's index
    // The whole text is compared, so any further line on standard error fails the test. NNNN is
    // printed as it stands, in place of a frame's number.
    EXPECT_EQ(err, "virtual-hat: panel frames go to " + dir + "/frame-NNNN.png (index " + dir +
                       "/frames.tsv)\n");
    struct stat st {};
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
    // No frame has been drawn, but the index already has its header. It is read after the restart
    // above has closed it.
    EXPECT_THAT(test::read_file(dir + "/frames.tsv"),
                StartsWith("frame\ttime_us\tbacklight_percent\tfile\n"));
}

// vhat::start_from_environment() ends the process on a bad value, while vhat::restart() hands the
// message back, which lets tests check a refusal without a child process.
TEST(Settings, RestartReportsWhatIsWrongInsteadOfExiting) {
    EXPECT_THAT(vhat::restart({{"HAT_BOARD", "pi6"}}), HasSubstr("HAT_BOARD: 'pi6'"));
    // The state is a fresh default one: the pi4 header chip opens.
    EXPECT_EQ(vhat::restart({}), "");
}

// The web page's view parses everywhere but exists only in the WebAssembly build.
TEST(Settings, ThePagesViewIsRefusedOutsideTheWebBuild) {
    // The refusal comes in two stages: the parser knows the word and stores it, and starting a run
    // with it fails. A check of the parser alone would therefore not show that the view is
    // unavailable.
    vhat::Settings s;
    ASSERT_EQ(vhat::parse_settings({{"HAT_DISPLAY", "page"}}, s), "");
    EXPECT_EQ(s.display, vhat::Display::kPage);
    EXPECT_THAT(vhat::restart({{"HAT_DISPLAY", "page"}}),
                HasSubstr("HAT_DISPLAY: page is not built into this virtual HAT"));
    // A refused start does not stand in the way of the next one, and the tests that follow begin
    // from a default run.
    EXPECT_EQ(vhat::restart({}), "");
}

}  // namespace
