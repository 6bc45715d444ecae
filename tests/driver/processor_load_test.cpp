#include "driver/processor_load.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const char STAT[] =
    "cpu  900 0 300 5000 40 0 7 0 0 0\n"
    "cpu0 100 0 50 1000 5 0 1 0 0 0\n"
    "cpu1 200 0 50 2000 6 0 1 0 0 0\n"
    "cpu3 300 0 50 3000 7 0 1 0 0 0\n"
    "intr 123456 0 0 1\n"
    "ctxt 999\n"
    "procs_running 5\n"
    "procs_blocked 0\n";

TEST(ParseProcessorTimes, IdleAndWaitOfTheSetsProcessors) {
  std::vector<uint64_t> idle;
  unsigned running = 0;
  ASSERT_TRUE(parseProcessorTimes(STAT, sizeof STAT - 1, {1, 2, 3}, &idle, &running));
  // cpu2 is offline: no line.
  EXPECT_EQ((std::vector<uint64_t>{2006, ProcessorSample::NOT_LISTED, 3007}), idle);
  EXPECT_EQ(5u, running);
}

TEST(ParseProcessorTimes, TextCutShortOrWithoutTheSet) {
  std::vector<uint64_t> idle;
  unsigned running = 9;
  // Cut inside cpu3's line: its numbers are not whole, and procs_running is gone.
  const std::string text(STAT);
  const size_t cut = text.find("cpu3") + 12;
  ASSERT_TRUE(parseProcessorTimes(text.data(), cut, {0, 3}, &idle, &running));
  EXPECT_EQ((std::vector<uint64_t>{1005, ProcessorSample::NOT_LISTED}), idle);
  EXPECT_EQ(0u, running);
  EXPECT_FALSE(parseProcessorTimes(STAT, sizeof STAT - 1, {2, 7}, &idle, &running));
  EXPECT_FALSE(parseProcessorTimes("", 0, {0}, &idle, &running));
  const char odd[] = "cpu0 1 2\ncpux 1 2 3 4 5\ncpu1 1 2 3 4 5 6\n";
  ASSERT_TRUE(parseProcessorTimes(odd, sizeof odd - 1, {0, 1}, &idle, &running));
  EXPECT_EQ((std::vector<uint64_t>{ProcessorSample::NOT_LISTED, 9}), idle);
}

constexpr uint64_t MS = 1000000;
constexpr uint64_t TICK = 10 * MS;

TEST(CountsBetween, OtherWorkIsWhatIsNeitherIdleNorThisProcess) {
  struct Case {
    uint64_t window;     // ns
    uint64_t own;        // ns of this process
    uint64_t gained[3];  // idle ticks each processor gained
    bool counted;
    unsigned online, busy;
    const char* what;
  };
  constexpr uint64_t OFF = ~uint64_t{0};  // not listed in the second reading
  const Case CASES[] = {
      {50 * MS, 0, {5, 5, 5}, true, 3, 0, "all idle"},
      {50 * MS, 50 * MS, {0, 5, 5}, true, 3, 0, "this process on one, two idle"},
      {50 * MS, 150 * MS, {0, 0, 0}, true, 3, 0, "this process on all three"},
      {50 * MS, 0, {0, 0, 0}, true, 3, 3, "other work on all three"},
      {50 * MS, 50 * MS, {0, 0, 5}, true, 3, 1, "this process on one, other work on one"},
      {50 * MS, 75 * MS, {0, 0, 0}, true, 3, 2, "this process shares with other work (1.5)"},
      {50 * MS, 80 * MS, {0, 0, 0}, true, 3, 1, "this process shares with other work (1.4)"},
      {15 * MS, 0, {1, 1, 2}, true, 3, 0, "a tick and a half: idle ones gain one or two"},
      {59 * MS, 0, {5, 6, 5}, true, 3, 0, "idle ticks rounded down"},
      {50 * MS, 0, {2, 3, 5}, true, 3, 1, "half busy twice"},
      {50 * MS, 0, {5, 0, OFF}, true, 2, 1, "one taken offline"},
      {50 * MS, 400 * MS, {0, 0, 0}, true, 3, 0, "more time than the processors: none busy"},
      {9 * MS, 0, {1, 1, 1}, false, 0, 0, "shorter than a tick"},
      {0, 0, {0, 0, 0}, false, 0, 0, "no time"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.what);
    ProcessorSample before, after;
    before.wallNs = 1000 * MS;
    before.ownNs = 7 * MS;
    before.idleTicks = {100, 200, 300};
    after.wallNs = before.wallNs + t.window;
    after.ownNs = before.ownNs + t.own;
    for (size_t k = 0; k < 3; ++k)
      after.idleTicks.push_back(t.gained[k] == OFF ? ProcessorSample::NOT_LISTED
                                                   : before.idleTicks[k] + t.gained[k]);
    ProcessorCounts counts{0, 0, 0};
    ASSERT_EQ(t.counted, countsBetween(before, after, TICK, 4, &counts));
    if (!t.counted) continue;
    EXPECT_EQ(t.online, counts.online);
    EXPECT_EQ(t.busy, counts.busy);
    EXPECT_EQ(4u, counts.usable);
  }
}

// The machine's own /proc/stat, where there is one: the first reading
// counts this process's processors, and the next after a tick measures.
TEST(ProcessorLoad, ReadsThisMachine) {
  ProcessorLoad load;
  if (!load.open()) GTEST_SKIP() << "no /proc/stat here";
  const ProcessorCounts start = load.atStart();
  EXPECT_GE(start.online, 1u);
  EXPECT_GE(start.usable, 1u);
  ProcessorCounts counts{0, 0, 0};
  timespec pause{0, 25 * 1000000};
  nanosleep(&pause, nullptr);
  ASSERT_TRUE(load.measure(&counts));
  EXPECT_GE(counts.online, 1u);
  EXPECT_LE(counts.online, start.usable);
  EXPECT_LE(counts.busy, counts.online);
  EXPECT_EQ(start.usable, counts.usable);
}

}  // namespace
