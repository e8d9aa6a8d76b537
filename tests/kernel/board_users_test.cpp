// The board's lock across the users of one board, as on a Pi: two users of the board's groups
// (gpio, spi) share hat-run's board and are kept apart by the lock on its SPI device, whatever
// their runtime directories; a user outside the groups can neither open the device nor take or
// hold the lock. The users are made for the test and removed after it, however it ends.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kernel/kernel.h"
#include "tests/support/cannot_run.h"

namespace {

const std::string kHatRun = HAT_RUN;

// A command's status; its output goes to the test's log only when it fails.
int shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

int count_lines(const std::string& text, const std::string& start) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        n += space != std::string::npos && line.compare(space + 1, start.size(), start) == 0;
    }
    return n;
}

// Two users of the board and one outside it, with the board's groups where the machine lacks
// them; every one of them removed at the end, with the test's directory.
class BoardUsers : public testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            TEST_CANNOT_RUN("making the test's users needs root");
        }
        for (const char* tool : {"useradd", "userdel", "groupadd", "setpriv", "flock"}) {
            if (shell(std::string("command -v ") + tool) != 0) {
                TEST_CANNOT_RUN(std::string(tool) + " is not installed");
            }
        }
        for (const char* group : {"gpio", "spi"}) {
            if (getgrnam(group) == nullptr) {
                ASSERT_EQ(shell(std::string("groupadd ") + group), 0) << group;
                made_groups_.push_back(group);
            }
        }
        const std::string tag = std::to_string(getpid());
        for (const auto& [role, groups] : {std::pair<const char*, const char*>{"a", "-G gpio,spi"},
                                           {"b", "-G gpio,spi"},
                                           {"out", ""}}) {
            const std::string name = std::string("hat-") + role + "-" + tag;
            ASSERT_EQ(
                shell("useradd -M -U -s /usr/sbin/nologin " + std::string(groups) + " " + name), 0)
                << name;
            users_.push_back(name);
        }
        // The users run the build's programs: every directory above them must let them by.
        if (shell("setpriv --reuid " + users_[0] + " --regid " + users_[0] +
                  " --init-groups -- test -x '" + kernel::kRealDemo + "' -a -r '" +
                  test::kBuildDir + "/fruits24.bmp'") != 0) {
            TEST_CANNOT_RUN("another user cannot reach " + kernel::kRealDemo +
                            " (the modes of the directories above it)");
        }
        dir_ = test::make_temp_dir("users");
        chmod(dir_.c_str(), 0755);  // the users run its `cat` and their runtime directories
    }

    void TearDown() override {
        for (const std::string& user : users_) {
            shell("userdel -f " + user);
            shell("groupdel " + user);  // its own group, where userdel left it
        }
        for (const std::string& group : made_groups_) {
            shell("groupdel " + group);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    std::vector<std::string> users_;  // a, b (the board's), out (neither group)
    std::vector<std::string> made_groups_;
    std::string dir_;
};

// On one board shared with its groups (one hat-run --share): the outsider is refused the device by
// its mode, by the real flock tool and by the demo; then a takes the board with the outsider's demo
// still running, and b, with a runtime directory of its own or none, is refused with status 75
// naming a's program, by the demo on the real lgpio, the one linked with the virtual HAT, and
// flock. Only a's program ever opened the GPIO chip or set the SPI mode.
TEST_F(BoardUsers, TwoUsersOfASharedBoardAreKeptApartAndAnOutsiderCannotTakeTheLock) {
    const char* const script = R"sh(dir=$1 demo=$2 virtual=$3 a=$4 b=$5 out=$6
as() { user=$1; shift; setpriv --reuid "$user" --regid "$(id -g "$user")" --init-groups -- "$@"; }
wait_for() {  # text file
  waited=0
  until grep -q "$1" "$2" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
    if [ "$waited" -gt 300 ]; then echo "never saw \"$1\" in $2" >&2; exit 9; fi
  done
}
as "$out" flock -n /dev/spidev0.0 -c true 2>"$dir/out-flock.err"
echo $? >"$dir/out-flock.status"
# In the background without the function, so that $! is the program's own pid.
setpriv --reuid "$out" --regid "$(id -g "$out")" --init-groups -- "$demo" \
  >"$dir/out.out" 2>"$dir/out.err" &
outsider=$!
wait_for "permission denied" "$dir/out.err"
mkdir "$dir/run-a" "$dir/run-b"
chown "$a" "$dir/run-a"
chown "$b" "$dir/run-b"
XDG_RUNTIME_DIR=$dir/run-a setpriv --reuid "$a" --regid "$(id -g "$a")" --init-groups -- \
  "$demo" >"$dir/a.out" 2>"$dir/a.err" &
first=$!
echo $first >"$dir/a.pid"
wait_for "Key Init" "$dir/a.out"
XDG_RUNTIME_DIR= as "$b" "$demo" >"$dir/b1.out" 2>"$dir/b1.err"
echo $? >"$dir/b1.status"
XDG_RUNTIME_DIR=$dir/run-b as "$b" "$virtual" >"$dir/b2.out" 2>"$dir/b2.err"
echo $? >"$dir/b2.status"
as "$b" flock -n /dev/spidev0.0 -c true 2>"$dir/b-flock.err"
echo $? >"$dir/b-flock.status"
kill "$outsider"
wait "$first"
)sh";
    const test::RunResult r =
        test::run(kHatRun,
                  {{"PATH", kernel::path_with_cpuinfo(dir_, kernel::kPi4Cpuinfo)},
                   {"HAT_KERNEL_LOG", dir_ + "/log"}},
                  test::kBuildDir, 40,
                  {"--share", "--stop-at", "6000", "--", "/bin/sh", "-c", script, "sh", dir_,
                   kernel::kRealDemo, kernel::kVirtualDemo, users_[0], users_[1], users_[2]});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    auto file = [this](const std::string& name) { return test::read_file(dir_ + "/" + name); };

    // The outsider: the device's mode refuses it, so it neither takes nor holds the lock.
    EXPECT_EQ(file("out-flock.status"), "66\n") << file("out-flock.err");
    EXPECT_NE(file("out-flock.err").find("Permission denied"), std::string::npos)
        << file("out-flock.err");
    EXPECT_NE(file("out.err").find("permission denied: the user needs the gpio group"),
              std::string::npos)
        << file("out.err");
    EXPECT_EQ(file("out.err").find("in use"), std::string::npos) << file("out.err");

    // a took the board beside the outsider; b is refused, naming a's program.
    EXPECT_EQ(file("a.err").find("in use"), std::string::npos) << file("a.err");
    const std::string holder = "the board is in use: hat_demo_lgpio (pid " +
                               file("a.pid").substr(0, file("a.pid").find('\n')) + ") holds";
    for (const char* n : {"b1", "b2"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(file(std::string(n) + ".status"), "75\n");
        EXPECT_NE(file(std::string(n) + ".err").find(holder), std::string::npos)
            << file(std::string(n) + ".err");
    }
    EXPECT_EQ(file("b-flock.status"), "1\n") << file("b-flock.err");

    // Nothing reached the panel or the keys but a's program.
    const std::string log = file("log");
    EXPECT_EQ(count_lines(log, "open /dev/gpiochip0"), 1) << log.substr(0, 2000);
    EXPECT_EQ(count_lines(log, "spi_mode "), 1);
    EXPECT_GE(count_lines(log, "frame "), 1);

    // Without --share the board is its user's alone: a user of the board's groups reaches none
    // of its devices (the board's socket is not open to it) and takes no lock.
    const char* const alone = R"sh(dir=$1 a=$2
setpriv --reuid "$a" --regid "$(id -g "$a")" --init-groups -- \
  flock -n /dev/spidev0.0 -c true 2>"$dir/a-flock.err"
echo $? >"$dir/a-flock.status"
)sh";
    const test::RunResult unshared =
        test::run(kHatRun, {{"HAT_KERNEL_LOG", dir_ + "/alone-log"}}, test::kBuildDir, 20,
                  {"--stop-at", "3000", "--", "/bin/sh", "-c", alone, "sh", dir_, users_[0]});
    ASSERT_EQ(unshared.exit_status, 0) << unshared.err;
    const std::string status = test::read_file(dir_ + "/a-flock.status");
    EXPECT_NE(status, "0\n") << test::read_file(dir_ + "/a-flock.err");
    EXPECT_EQ(test::read_file(dir_ + "/alone-log").find("spidev"), std::string::npos)
        << test::read_file(dir_ + "/alone-log");
}

}  // namespace
