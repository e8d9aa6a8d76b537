// SPI writes that read nothing back, under hat-run: sent without waiting for the board, yet in
// the order a Pi keeps them with the program's other calls (D/C before the bytes it qualifies,
// on one thread or handed to another, across a fork, an exec and a spawn), the board's memory
// bounded under a flood, and the run ending cleanly at the stop with writes still on their way.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/outside/outside.h"
#include "tests/support/case_name.h"

namespace {

const std::string kWriter = HAT_SPI_WRITER;

// hat-run's lines on standard error that warn of the board's use or tell of a failed write.
std::vector<std::string> complaints(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("hat-run: ", 0) == 0 && (line.find("warning") != std::string::npos ||
                                                line.find("failed") != std::string::npos)) {
            out.push_back(line);
        }
    }
    return out;
}

struct DrawCase {
    const char* name;
    const char* mode;
    std::size_t frames;  // a frame for each time a band's window is filled
};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.mode;
}

class SpiWrites : public testing::TestWithParam<DrawCase> {};

// The picture is drawn in 8 bands, each its window's commands with D/C low, then D/C high and
// its bytes (4 times over): a line write that overtook the bytes before it would turn pixels into
// commands.
TEST_P(SpiWrites, StayInOrderWithTheLineWritesAroundThem) {
    const outside::HatRun run = outside::hat_run({kWriter, GetParam().mode});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, "drawn\n");
    EXPECT_EQ(complaints(run.result.err), std::vector<std::string>{}) << run.result.err;
    ASSERT_EQ(run.frames.size(), GetParam().frames) << run.result.err;
    test::expect_same_picture(run.frames.back().image, outside::test_picture());
}

INSTANTIATE_TEST_SUITE_P(
    , SpiWrites,
    testing::Values(DrawCase{"WritesOnOneThread", "one-thread", 32},
                    DrawCase{"MessagesThatReadNothingBack", "messages", 32},
                    DrawCase{"BytesOnOneThreadLinesOnAnotherUnderAMutex", "two-threads", 32},
                    DrawCase{"TheParentsBandsAForkedChildsThenTheParentsAgain", "fork", 64},
                    DrawCase{"TheFirstProgramsBandsThenTheOneItExecs", "exec", 48},
                    DrawCase{"TheFirstProgramsBandsThenTheOneItSpawns", "spawn", 48}),
    test::Named([](const DrawCase& c) { return std::string(c.name); }));

// Where the kernel log records each transfer the board answers each write: the same picture,
// and the log shows every command byte sent with D/C low and every band's bytes with it high.
TEST(SpiWritesLogged, AreAnsweredOneByOneAndTheLogShowsTheirOrder) {
    const std::string dir = test::make_temp_dir("spi-writes-log");
    const outside::HatRun run =
        outside::hat_run({kWriter, "one-thread"}, {}, {{"HAT_KERNEL_LOG", dir + "/kernel.log"}});
    ASSERT_EQ(run.result.exit_status, 0) << run.result.err;
    ASSERT_EQ(run.frames.size(), 32u);
    test::expect_same_picture(run.frames.back().image, outside::test_picture());
    std::ifstream log(dir + "/kernel.log");
    int commands = 0, bands = 0;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        // time, spi_transfer, device, length, speed, bits, dc, cs, result, payload
        if (w.size() < 10 || w[1] != "spi_transfer") {
            continue;
        }
        if (w[9] == "2a" || w[9] == "2b" || w[9] == "2c") {
            EXPECT_EQ(w[6], "0") << line;
            ++commands;
        } else if (w[3] == "4096") {
            EXPECT_EQ(w[6], "1") << line;
            ++bands;
        }
    }
    EXPECT_EQ(commands, 3 * 8);
    EXPECT_EQ(bands, 4 * 8);
}

// 80 MiB of writes as fast as the program can send them: the board takes them at its pace, its
// memory bounded by the socket's buffer rather than growing with the bytes.
TEST(SpiWritesFlood, KeepsTheBoardsMemoryBounded) {
    const std::string dir = test::make_temp_dir("spi-writes-flood");
    const test::RunResult r =
        test::run(outside::kHatRun, {}, dir, 120, {"--", kWriter, "flood", "20000"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    long growth = -1;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "board_growth_kib %ld", &growth), 1) << r.out;
    EXPECT_LT(growth, 16 * 1024) << "hat-run's board grew by " << growth << " KiB";
}

// Writes still on their way at the stop are taken or dropped: the run ends as stopped, status
// 0, its captures complete, no write reported failed. The stop leaves a busy machine time for the
// writer's start and its first whole frame.
TEST(SpiWritesAtTheStop, EndTheRunCleanly) {
    const outside::HatRun run = outside::hat_run({kWriter, "forever"}, {"--stop-at", "1500"});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_NE(run.result.err.find("stopped"), std::string::npos) << run.result.err;
    EXPECT_EQ(complaints(run.result.err), std::vector<std::string>{}) << run.result.err;
    EXPECT_FALSE(run.frames.empty());
}

}  // namespace
