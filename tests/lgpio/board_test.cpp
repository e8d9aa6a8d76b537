// Board I/O over lgpio on the virtual HAT: detection failures, claims, reads, sleeps, SPI bytes.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "board/lgpio.h"
#include "tests/support/printed.h"
#include "tests/support/trace.h"
#include "virtual_hat/core/test_api.h"

namespace {

// Each test restarts the HAT with its own settings, and the board layer's handles with it.
class Board : public test::TracedHatTest {
  protected:
    void start(std::map<std::string, std::string> settings = {}) {
        TracedHatTest::start(std::move(settings));
        Gpio_handle = 0;
        SPI_handle = 0;
    }
    // The trace without the times.
    static std::vector<std::string> events() { return test::trace_events(); }
};

TEST_F(Board, APipelineThatCannotStartOpensNoChip) {
    start();
    // With no file descriptor left, popen cannot make its pipe.
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;
    testing::internal::CaptureStdout();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int result = Lgpio_export();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The Raspberry PI model is not determine!\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Gpio_handle, 0);
    EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(Board, AChipThatCannotOpenLeavesItsErrorInTheHandle) {
    start({{"HAT_FAULTS", "gpiochip"}});
    int result = 0;
    EXPECT_EQ(test::printed([&] { result = Lgpio_export(); }), "gpiochip0 open failed\n");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(Gpio_handle, -78);
    // Later line operations go out with that handle and fail inside the library.
    Lgpio_write_pin(25, 1);
    EXPECT_EQ(events().back(), "gpio_write 25 1 -5");
}

TEST_F(Board, TheHeaderChipFoundByLabelClosesTheChipsThatAreNotIt) {
    start({{"HAT_BOARD", "pi5"}, {"HAT_GPIOCHIP", "20"}});
    int result = -1;
    EXPECT_EQ(test::printed([&] { result = Lgpio_export(); }),
              "gpiochip4 open failed\nopen gpiochip20 (pinctrl-rp1)\n");
    EXPECT_EQ(result, 0);
    std::vector<std::string> opened, closed;
    for (const std::string& e : events()) {
        if (e.rfind("gpiochip_open", 0) == 0 && e.back() != '8') {  // not a -78
            opened.push_back(e);
        }
        if (e.rfind("gpiochip_close", 0) == 0) {
            closed.push_back(e);
        }
    }
    // Four other chips open and are closed again; the fifth opened is the header chip.
    EXPECT_EQ(opened.size(), 5u);
    EXPECT_EQ(closed.size(), 4u);
    // Its handle is the one the lines are claimed through.
    Lgpio_set_pinmode(17, PIN_INPUT);
    EXPECT_EQ(events().back(), "claim_input 17 32 0");
}

TEST_F(Board, SetPinmodeClaimsOutputsLowAndInputsWithPullUpAndAlwaysReturnsZero) {
    start({{"HAT_FAULTS", "claim:18"}});
    test::printed(Lgpio_export);
    const std::size_t mark = events().size();
    EXPECT_EQ(Lgpio_set_pinmode(27, PIN_OUTPUT), 0);
    EXPECT_EQ(Lgpio_set_pinmode(17, PIN_INPUT), 0);
    EXPECT_EQ(Lgpio_set_pinmode(18, PIN_INPUT), 0);  // busy: the claim fails
    EXPECT_EQ(Lgpio_set_pinmode(22, 2), 0);          // no such mode: nothing claimed
    const std::vector<std::string> all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end()),
              (std::vector<std::string>{"claim_output 27 0 0 0", "claim_input 17 32 0",
                                        "claim_input 18 32 -79",
                                        // who holds the busy line, for the report
                                        "line_info 18 0"}));
}

TEST_F(Board, AFailedReadIsTheLowByteOfTheError) {
    start({{"HAT_FAULTS", "read:17"}});
    test::printed(Lgpio_export);
    Lgpio_set_pinmode(17, PIN_INPUT);
    Lgpio_set_pinmode(18, PIN_INPUT);
    EXPECT_EQ(Lgpio_read_pin(17), static_cast<uint8_t>(-76));  // bad read
    EXPECT_EQ(Lgpio_read_pin(18), 1);                          // a key that is up
}

TEST_F(Board, DelayAsksTheLibraryForSeconds) {
    start();
    struct Case {
        unsigned ms;
        const char* event;
    };
    for (const Case& c :
         {Case{3000, "sleep 3000000"}, Case{10, "sleep 10000"}, Case{0, "sleep 0"}}) {
        const uint64_t before = vhat::now_us();
        delay(c.ms);
        EXPECT_EQ(events().back(), c.event);
        EXPECT_EQ(vhat::now_us() - before, c.ms * 1000ull);
    }
}

TEST_F(Board, WritebyteSendsOneTransferOfOneByte) {
    start();
    test::printed(Lgpio_export);
    LG_SPI_Init(0, 0, 8000000);
    const std::size_t mark = events().size();
    LG_SPI_writebyte(0xA5);
    const std::vector<std::string> all = events();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end()),
              std::vector<std::string>{"spi_write 1 0 0 a5 1"});
}

}  // namespace
