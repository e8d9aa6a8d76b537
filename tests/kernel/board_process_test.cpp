// The board's answers to careless and hostile programs: every bad request answered as the
// kernel answers it, in the program (the stand-in preloaded) and under hat-run; descriptors that
// are each process's own across fork and exec; a long transfer that keeps only its caller
// waiting; a leaking program that runs out of its own descriptors, not the others'; the socket's
// directory gone however hat-run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/kernel/kernel.h"
#include "tests/support/case_name.h"

namespace {

const std::string kProbe = HAT_ABI_PROBE;
const std::string kHatRun = HAT_RUN;

enum class Where { kInProcess, kHatRun };

test::RunResult probe(Where where, const std::vector<std::string>& args) {
    if (where == Where::kInProcess) {
        return test::run(kProbe, {{"LD_PRELOAD", kernel::kStandin}}, test::kBuildDir, 60, args);
    }
    std::vector<std::string> all = {"--", kProbe};
    all.insert(all.end(), args.begin(), args.end());
    return test::run(kHatRun, {}, test::kBuildDir, 60, all);
}

std::map<std::string, std::string> answers(const std::string& out) {
    std::map<std::string, std::string> out_map;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            out_map[line.substr(0, space)] = line.substr(space + 1);
        }
    }
    return out_map;
}

class BoardProcess : public testing::TestWithParam<Where> {};

// The kernel's answers (spidev's checks in its order: sizes, then memory, then bits per word;
// gpiolib's copies in and out).
TEST_P(BoardProcess, AnswersBadRequestsAsTheKernelDoes) {
    const test::RunResult r = probe(GetParam(), {"abi"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::map<std::string, std::string> got = answers(r.out);
    const std::map<std::string, std::string> kernel = {
        {"open_bad_path", "EFAULT"},
        {"stat_bad_path", "EFAULT"},
        {"access_bad_path", "EFAULT"},
        {"read_1TiB", "EMSGSIZE"},
        {"read_4097", "EMSGSIZE"},
        {"read_bad_pointer", "EFAULT"},
        {"read_4096", "4096"},
        {"write_null_16", "EFAULT"},
        {"write_null_0", "0"},
        {"write_bad_pointer", "EFAULT"},
        {"write_4097", "EMSGSIZE"},
        {"write_null_4097", "EMSGSIZE"},
        {"write_chip", "EINVAL"},
        {"message_rx_4GiB", "EMSGSIZE"},
        {"message_no_buffers_4GiB", "EMSGSIZE"},
        {"message_total_past_INT_MAX", "EMSGSIZE"},
        {"message_tx_4097", "EMSGSIZE"},
        {"message_tx_bad", "EFAULT"},
        {"message_rx_bad", "EFAULT"},
        {"message_rx_8192_bits_9", "EMSGSIZE"},
        {"message_bad_pointer", "EFAULT"},
        {"rd_mode_bad_pointer", "EFAULT"},
        {"wr_speed_null", "EFAULT"},
        {"chip_info_bad_pointer", "EFAULT"},
        {"chip_info_read_only", "EFAULT"},
        {"line_request_read_only", "EFAULT"},
        {"line_free_after", "0"},
        {"line_request_bad_pointer", "EFAULT"},
        {"get_values_bad_pointer", "EFAULT"},
        {"get_values", "0"},
    };
    for (const auto& [call, answer] : kernel) {
        const auto it = got.find(call);
        EXPECT_TRUE(it != got.end() && it->second == answer)
            << call << ": " << (it == got.end() ? "no answer" : it->second) << ", the kernel's "
            << answer;
    }
    if (GetParam() == Where::kHatRun) {
        EXPECT_NE(r.err.find("probe ended with status 0"), std::string::npos) << r.err;
    }
}

// A forked child calls on its own connection: its answers and its parent's are never mixed; its
// closing its copies leaves the parent's request holding the line.
TEST_P(BoardProcess, AForkedChildAndItsParentCallSideBySide) {
    const test::RunResult r = probe(GetParam(), {"fork"});
    EXPECT_EQ(r.out,
              "parent_wrong 0\nchild_status 0\nline_held_after_child_closed EBUSY\n"
              "parent_request_works 0\n")
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(, BoardProcess, testing::Values(Where::kInProcess, Where::kHatRun),
                         [](const testing::TestParamInfo<Where>& info) {
                             return info.param == Where::kInProcess ? "InProcess" : "UnderHatRun";
                         });

// One program that leaks descriptors runs out of its own (EMFILE at its limit), and the others
// on the board open theirs.
TEST(HatRunBoard, ALeakingProgramRunsOutOfItsOwnDescriptorsOnly) {
    const test::RunResult r = probe(Where::kHatRun, {"leak", "1024"});
    EXPECT_EQ(r.out, "leaker_stopped_by EMFILE\nleaker_opened_most 1\nsibling_open 0\n") << r.err;
}

// A program that starts thread after thread, each calling on the board, holds at most its
// process's share of the board's threads: the calls past it are answered as the kernel answers a
// process out of resources (ENOMEM; EMFILE for an open, as at its descriptor limit), and past
// the board's share for all processes, ENFILE for an open. The board and the programs already on
// it go on, and the hogs are served again once their threads have ended.
struct HogCase {
    const char* name;
    int threads;
    int processes;
    const char* answers;
};

void PrintTo(const HogCase& c, std::ostream* os) {
    *os << c.name;
}

class ThreadHogs : public testing::TestWithParam<HogCase> {};

TEST_P(ThreadHogs, GetTheirShareOfTheBoardAndTheBoardGoesOn) {
    const HogCase& c = GetParam();
    const test::RunResult r =
        probe(Where::kHatRun, {"hog", std::to_string(c.threads), std::to_string(c.processes)});
    EXPECT_EQ(r.out, c.answers) << r.err;
    EXPECT_NE(r.err.find("probe ended with status 0"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    , ThreadHogs,
    testing::Values(
        // Within its share: every thread served.
        HogCase{"WithinItsShare", 40, 1,
                "most_answered_in_one_process 40\nfirst_process_calls 0\n"
                "first_process_new_thread 0\nhogs_served_after_their_threads_ended 1\n"},
        // One process past its share of 64 connections (its notice's among them).
        HogCase{"OneProcessPastItsShare", 100, 1,
                "most_answered_in_one_process 63\nrefused ENOMEM/EMFILE\n"
                "first_process_calls 0\nfirst_process_new_thread 0\n"
                "hogs_served_after_their_threads_ended 1\n"},
        // Ten processes past the board's 512: the later ones refused as the whole system is;
        // the first process's own connection still answered, a new thread of it refused.
        HogCase{"TenProcessesPastTheBoardsShare", 100, 10,
                "most_answered_in_one_process 63\nrefused ENOMEM/EMFILE\n"
                "refused ENOMEM/ENFILE\nfirst_process_calls 0\n"
                "first_process_new_thread ENOMEM\nhogs_served_after_their_threads_ended 1\n"}),
    test::Named([](const HogCase& c) { return std::string(c.name); }));

// A transfer of 256 MiB with no buffers (zeros on the wire) keeps its caller waiting; another
// process's calls are answered meanwhile.
TEST(HatRunBoard, ALongTransferKeepsOnlyItsCallerWaiting) {
    const test::RunResult r = probe(Where::kHatRun, {"long", std::to_string(256 << 20)});
    EXPECT_EQ(r.out, "calls_answered 100\nbefore_the_transfer_ended 1\nlong_transfer " +
                         std::to_string(256 << 20) + "\n")
        << r.err;
}

// As the kernel's: a descriptor opened without O_CLOEXEC is the new program's, one with it is
// gone. (In the program alone the board is the process's own, and goes with the old program.)
TEST(HatRunBoard, ADeviceOpenedWithoutCloexecSurvivesAnExec) {
    const test::RunResult inherit = probe(Where::kHatRun, {"exec", "inherit"});
    EXPECT_EQ(inherit.out, "chip_info_after_exec pinctrl-bcm2711\n") << inherit.err;
    const test::RunResult cloexec = probe(Where::kHatRun, {"exec", "cloexec"});
    EXPECT_EQ(cloexec.out, "chip_info_after_exec EBADF\n") << cloexec.err;
}

// Keys the process was never given, named on the board's socket directly: each EBADF.
TEST(HatRunBoard, AProcessUsesOnlyItsOwnDescriptors) {
    const test::RunResult r = probe(Where::kHatRun, {"foreign"});
    EXPECT_EQ(r.out, "foreign_keys_answered 0\nown_chip_info 0\n") << r.err;
}

// A call that says it comes after writes its process never sent is answered once the board has
// nothing of that process left to take: a confused client holds no thread of the board.
TEST(HatRunBoard, ACallCountingWritesNeverSentIsAnswered) {
    const test::RunResult r = probe(Where::kHatRun, {"confused"});
    EXPECT_EQ(r.out, "fence_beyond_its_writes 0\n") << r.err;
}

// Two programs on one board (one hat-run): a second, on the real lgpio or linked with the virtual
// HAT (which joins hat-run's board), takes the board's lock after the first, sends nothing, names
// itself and the holder, and ends with status 75; the first goes on.
TEST(HatRunBoard, KeepsTwoProgramsOnItApartAsAPiDoes) {
    const std::string dir = test::make_temp_dir("one-board");
    const char* const script = R"(dir=$1 demo=$2 seconds=$3
"$demo" >"$dir/first.out" 2>"$dir/first.err" &
waited=0
until grep -q "Key Init" "$dir/first.out" 2>/dev/null; do
  sleep 0.05
  waited=$((waited + 1))
  if [ "$waited" -gt 300 ]; then echo "the first program never printed Key Init" >&2; exit 9; fi
done
n=0
for second in $seconds; do
  n=$((n + 1))
  "$second" >"$dir/second$n.out" 2>"$dir/second$n.err"
  echo $? >"$dir/second$n.status"
done
wait
)";
    const test::RunResult r =
        test::run(kHatRun, {{"PATH", kernel::path_with_cpuinfo(dir, kernel::kPi4Cpuinfo)}},
                  test::kBuildDir, 60,
                  {"--stop-at", "8000", "--", "/bin/sh", "-c", script, "sh", dir, kernel::kRealDemo,
                   kernel::kRealDemo + " " + kernel::kVirtualDemo});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    for (const char* n : {"1", "2"}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(test::read_file(dir + "/second" + n + ".status"), "75\n");
        const std::string err = test::read_file(dir + "/second" + n + ".err");
        EXPECT_NE(err.find(": the board is in use: hat_demo_lgpio (pid "), std::string::npos)
            << err;
        EXPECT_NE(err.find("holds /dev/spidev0.0"), std::string::npos) << err;
    }
    EXPECT_EQ(test::read_file(dir + "/first.err").find("in use"), std::string::npos);
}

// The devices' log is capped as the trace is: never a byte past HAT_TRACE_MAX, its last line
// `T truncated`.
TEST(HatRunBoard, TheKernelLogStopsAtTheTraceCap) {
    const std::string dir = test::make_temp_dir("log-cap");
    const test::RunResult r =
        test::run(kHatRun, {{"HAT_KERNEL_LOG", dir + "/log"}, {"HAT_TRACE_MAX", "400"}},
                  test::kBuildDir, 60, {"--", kProbe, "abi"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string log = test::read_file(dir + "/log");
    EXPECT_LE(log.size(), 400u);
    EXPECT_GT(log.size(), 300u);
    EXPECT_TRUE(log.ends_with(" truncated\n")) << log;
}

// However hat-run ends (here SIGKILL), its socket's directory does not stay behind.
TEST(HatRunBoard, TheSocketDirectoryGoesWhenHatRunIsKilled) {
    const std::string dir = test::make_temp_dir("socket-dir");
    const std::string tmp = dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        execl(kHatRun.c_str(), kHatRun.c_str(), "--", "/bin/sleep", "30",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Its directory appears, then hat-run is killed.
    auto entries = [&tmp] {
        int n = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp)) {
            ++n;
        }
        return n;
    };
    for (int i = 0; i < 500 && entries() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(entries(), 1);
    // Its program (and the socket's guard) ended by their ids after it.
    std::vector<pid_t> children;
    std::istringstream list(test::read_file("/proc/" + std::to_string(pid) + "/task/" +
                                            std::to_string(pid) + "/children"));
    for (pid_t child; list >> child;) {
        children.push_back(child);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    for (int i = 0; i < 500 && entries() != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(entries(), 0);
    for (pid_t child : children) {
        kill(child, SIGKILL);
    }
}

}  // namespace
