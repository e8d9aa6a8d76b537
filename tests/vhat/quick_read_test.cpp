// The key test's reads on the virtual clock with the trace off take a quick way (the board's
// levels word, no whole library call): they must give what the traced reads give, at the same
// times on the HAT's clock, whatever changed between them: a key pressed and let go by the script
// within the reads, an output written, a line claimed again with other flags or freed, a restart.
// The board counts the reads of keys' lines (a live view shows whether the keys are read) the
// same on both ways, and no read of another line.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <lgpio.h>
#include <wiringPi.h>

#include "virtual_hat/core/run.h"
#include "virtual_hat/core/test_api.h"

namespace {

// K1 and K2 pressed within the first reads (a read costs 1 us on the HAT's clock).
const std::map<std::string, std::string> kSettings = {{"HAT_CLOCK", "virtual"},
                                                      {"HAT_KEYS", "1:K1~1 2:K2+"}};

// Every read's result, and the HAT's time after each group of reads.
using Results = std::vector<long long>;

Results lgpio_reads(bool traced) {
    Results out;
    EXPECT_EQ(vhat::restart(kSettings, traced), "");
    const int chip = lgGpiochipOpen(0);
    EXPECT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 17), 0);  // K1
    EXPECT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP, 18), 0);  // K2
    for (int i = 0; i < 3000; ++i) {
        out.push_back(lgGpioRead(chip, 17));
        out.push_back(lgGpioRead(chip, 18));
    }
    out.push_back(static_cast<long long>(vhat::now_us()));
    // An output, written between its reads.
    EXPECT_EQ(lgGpioClaimOutput(chip, 0, 16, 1), 0);
    out.push_back(lgGpioRead(chip, 16));
    out.push_back(lgGpioRead(chip, 16));
    EXPECT_EQ(lgGpioWrite(chip, 16, 0), 0);
    out.push_back(lgGpioRead(chip, 16));
    // A key line claimed again active low, then freed (a read claims it anew, without pull).
    EXPECT_EQ(lgGpioClaimInput(chip, LG_SET_PULL_UP | LG_SET_ACTIVE_LOW, 17), 0);
    out.push_back(lgGpioRead(chip, 17));
    out.push_back(lgGpioRead(chip, 17));
    EXPECT_EQ(lgGpioFree(chip, 17), 0);
    out.push_back(lgGpioRead(chip, 17));
    out.push_back(lgGpioRead(chip, 17));
    // A line read through another handle.
    const int other = lgGpiochipOpen(0);
    out.push_back(lgGpioRead(other, 18));
    out.push_back(lgGpioRead(chip, 18));
    out.push_back(static_cast<long long>(vhat::now_us()));
    out.push_back(static_cast<long long>(vhat::run().board().key_reads()));
    return out;
}

Results wiringpi_reads(bool traced) {
    Results out;
    EXPECT_EQ(vhat::restart(kSettings, traced), "");
    EXPECT_EQ(wiringPiSetup(), 0);
    for (int pin : {0, 1}) {  // K1, K2
        pinMode(pin, INPUT);
        pullUpDnControl(pin, PUD_UP);
    }
    for (int i = 0; i < 3000; ++i) {
        out.push_back(digitalRead(0));
        out.push_back(digitalRead(1));
    }
    out.push_back(static_cast<long long>(vhat::now_us()));
    pinMode(4, OUTPUT);  // BCM 23
    digitalWrite(4, HIGH);
    out.push_back(digitalRead(4));
    digitalWrite(4, LOW);
    out.push_back(digitalRead(4));
    pullUpDnControl(0, PUD_DOWN);
    out.push_back(digitalRead(0));
    pinMode(6, OUTPUT);  // BCM 25, the panel's D/C
    out.push_back(digitalRead(6));
    out.push_back(static_cast<long long>(vhat::now_us()));
    out.push_back(static_cast<long long>(vhat::run().board().key_reads()));
    return out;
}

TEST(QuickReads, GiveWhatTheWholeCallGives) {
    for (const auto& [name, reads] : std::map<std::string, Results (*)(bool)>{
             {"lgpio", lgpio_reads}, {"wiringpi", wiringpi_reads}}) {
        const Results whole = reads(true);
        const Results quick = reads(false);
        EXPECT_EQ(quick, whole) << name;
        // The script's presses fall within the reads: both levels are seen on each key.
        for (std::size_t key = 0; key < 2; ++key) {
            bool low = false, high = false;
            for (std::size_t i = key; i < 6000; i += 2) {
                (quick[i] == 0 ? low : high) = true;
            }
            EXPECT_TRUE(low && high) << name << " key " << key;
        }
    }
}

}  // namespace
