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

// The idle ticks of the processors of a set, or NOT_LISTED; and all ticks.
std::vector<uint64_t> idleOf(const std::vector<ProcessorTimes>& times) {
  std::vector<uint64_t> idle;
  for (const ProcessorTimes& t : times) idle.push_back(t.idle);
  return idle;
}

TEST(ParseProcessorTimes, IdleAndWaitOfTheSetsProcessors) {
  std::vector<ProcessorTimes> times;
  unsigned running = 0;
  ASSERT_TRUE(parseProcessorTimes(STAT, sizeof STAT - 1, {1, 2, 3}, &times, &running));
  // cpu2 is offline: no line.
  EXPECT_EQ((std::vector<uint64_t>{2006, ProcessorSample::NOT_LISTED, 3007}), idleOf(times));
  EXPECT_EQ(200u + 50 + 2000 + 6 + 1, times[0].total);
  EXPECT_EQ(300u + 50 + 3000 + 7 + 1, times[2].total);
  EXPECT_EQ(5u, running);
}

TEST(ParseProcessorTimes, TextCutShortOrWithoutTheSet) {
  std::vector<ProcessorTimes> times;
  unsigned running = 9;
  // Cut inside cpu3's line: its numbers are not whole, and procs_running is gone.
  const std::string text(STAT);
  const size_t cut = text.find("cpu3") + 12;
  ASSERT_TRUE(parseProcessorTimes(text.data(), cut, {0, 3}, &times, &running));
  EXPECT_EQ((std::vector<uint64_t>{1005, ProcessorSample::NOT_LISTED}), idleOf(times));
  EXPECT_EQ(0u, running);
  EXPECT_FALSE(parseProcessorTimes(STAT, sizeof STAT - 1, {2, 7}, &times, &running));
  EXPECT_FALSE(parseProcessorTimes("", 0, {0}, &times, &running));
  // Too few fields, not a processor's line, an older kernel's four fields.
  const char odd[] = "cpu0 1 2 3\ncpux 1 2 3 4 5\ncpu1 1 2 3 4\n";
  ASSERT_TRUE(parseProcessorTimes(odd, sizeof odd - 1, {0, 1}, &times, &running));
  EXPECT_EQ((std::vector<uint64_t>{ProcessorSample::NOT_LISTED, 4}), idleOf(times));
  EXPECT_EQ(10u, times[1].total);
}

constexpr uint64_t MS = 1000000;
constexpr uint64_t TICK = 10 * MS;

TEST(CountsBetween, OtherWorkIsWhatIsNeitherIdleNorThisProcess) {
  constexpr uint64_t OFF = ~uint64_t{0};  // not listed in the second reading
  struct Case {
    uint64_t window;    // ns
    uint64_t own;       // ns of this process
    uint64_t idle[3];   // idle ticks each processor gained
    uint64_t total[3];  // and all its ticks
    bool counted;
    unsigned online, busy;
    const char* what;
  };
  const Case CASES[] = {
      {50 * MS, 0, {5, 5, 5}, {5, 5, 5}, true, 3, 0, "all idle"},
      {50 * MS, 50 * MS, {0, 5, 5}, {5, 5, 5}, true, 3, 0, "this process on one, two idle"},
      {50 * MS, 150 * MS, {0, 0, 0}, {5, 5, 5}, true, 3, 0, "this process on all three"},
      {50 * MS, 0, {0, 0, 0}, {5, 5, 5}, true, 3, 3, "other work on all three"},
      {50 * MS,
       50 * MS,
       {0, 0, 5},
       {5, 5, 5},
       true,
       3,
       1,
       "this process on one, other work on one"},
      {50 * MS, 75 * MS, {0, 0, 0}, {5, 5, 5}, true, 3, 2, "this process shares (1.5 others)"},
      {50 * MS, 80 * MS, {0, 0, 0}, {5, 5, 5}, true, 3, 1, "this process shares (1.4 others)"},
      {50 * MS, 0, {2, 3, 5}, {5, 5, 5}, true, 3, 1, "half busy twice"},
      {15 * MS, 0, {1, 2, 1}, {1, 2, 1}, true, 3, 0, "a tick and a half: one or two each"},
      // Ticks that run 15 % faster than the wall clock, as in some virtual
      // machines: this process's time runs with them.
      {50 * MS, 575 * MS / 10, {0, 6, 6}, {6, 6, 6}, true, 3, 0, "fast ticks, this process on one"},
      {50 * MS, 0, {0, 0, 6}, {6, 6, 6}, true, 3, 2, "fast ticks, other work on two"},
      {50 * MS, 0, {5, 0, OFF}, {5, 5, 5}, true, 2, 1, "one taken offline"},
      {50 * MS, 400 * MS, {0, 0, 0}, {5, 5, 5}, true, 3, 0, "more time than the processors"},
      {50 * MS, 0, {0, 0, 0}, {5, 0, 5}, false, 0, 0, "a processor that counted no tick"},
      {9 * MS, 0, {1, 1, 1}, {1, 1, 1}, false, 0, 0, "shorter than a tick"},
      {0, 0, {0, 0, 0}, {0, 0, 0}, false, 0, 0, "no time"},
  };
  for (const Case& t : CASES) {
    SCOPED_TRACE(t.what);
    ProcessorSample before, after;
    before.wallNs = 1000 * MS;
    before.ownNs = 7 * MS;
    before.times = {{100, 1000}, {200, 2000}, {300, 3000}};
    after.wallNs = before.wallNs + t.window;
    after.ownNs = before.ownNs + t.own;
    for (size_t k = 0; k < 3; ++k) {
      const ProcessorTimes& was = before.times[k];
      after.times.push_back(t.idle[k] == OFF
                                ? ProcessorTimes{ProcessorSample::NOT_LISTED, 0}
                                : ProcessorTimes{was.idle + t.idle[k], was.total + t.total[k]});
    }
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
  // A reading needs every processor's ticks to have moved on since the
  // last, which a loaded machine (or a sanitizer's slowness) can delay.
  bool measured = false;
  for (int attempt = 0; attempt < 80 && !measured; ++attempt) {
    timespec pause{0, 25 * 1000000};
    nanosleep(&pause, nullptr);
    measured = load.measure(&counts);
  }
  ASSERT_TRUE(measured);
  EXPECT_GE(counts.online, 1u);
  EXPECT_LE(counts.online, start.usable);
  EXPECT_LE(counts.busy, counts.online);
  EXPECT_EQ(start.usable, counts.usable);
}

}  // namespace
