// /proc/stat gives each processor's times in ticks (1/100 s): its idle
// time from the kernel's exact idle accounting, rounded down, so that a
// processor other work keeps busy gains no idle tick and an idle one gains
// all of its ticks.
#include "driver/processor_load.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// The unsigned number at `at`, which moves past it and the blanks before.
bool readNumber(const char*& at, const char* end, uint64_t* value) {
  while (at != end && *at == ' ') ++at;
  if (at == end || *at < '0' || *at > '9') return false;
  uint64_t v = 0;
  for (; at != end && *at >= '0' && *at <= '9'; ++at) v = v * 10 + static_cast<uint64_t>(*at - '0');
  *value = v;
  return true;
}

bool startsWith(const char* at, const char* end, const char* word) {
  const size_t length = std::strlen(word);
  return static_cast<size_t>(end - at) >= length && std::memcmp(at, word, length) == 0;
}

// "cpuN user nice system idle iowait irq softirq steal guest guest_nice":
// the guests' times are in user and nice already; older kernels list fewer.
bool readProcessorLine(const char* at, const char* end, uint64_t* cpu, ProcessorTimes* times) {
  at += 3;
  if (at == end || *at < '0' || *at > '9' || !readNumber(at, end, cpu)) return false;
  uint64_t fields[8] = {};
  int read = 0;
  while (read < 8 && readNumber(at, end, &fields[read])) ++read;
  if (read < 4) return false;
  times->idle = fields[3] + fields[4];
  times->total = 0;
  for (uint64_t field : fields) times->total += field;
  return true;
}

uint64_t nanoseconds(clockid_t clock) {
  timespec now;
  if (clock_gettime(clock, &now) != 0) return 0;
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

bool parseProcessorTimes(const char* text, size_t length, const std::vector<unsigned>& cpus,
                         std::vector<ProcessorTimes>* times, unsigned* running) {
  times->assign(cpus.size(), ProcessorTimes{ProcessorSample::NOT_LISTED, 0});
  *running = 0;
  bool listed = false;
  const char* const end = text + length;
  for (const char* line = text; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
    if (lineEnd == nullptr) lineEnd = end;  // the last line may be cut short: its numbers too
    uint64_t cpu, count;
    ProcessorTimes read;
    if (startsWith(line, lineEnd, "cpu") && lineEnd != end &&
        readProcessorLine(line, lineEnd, &cpu, &read)) {
      const auto at = std::lower_bound(cpus.begin(), cpus.end(), cpu);
      if (at != cpus.end() && *at == cpu) {
        (*times)[at - cpus.begin()] = read;
        listed = true;
      }
    } else if (startsWith(line, lineEnd, "procs_running") && lineEnd != end) {
      const char* at = line + std::strlen("procs_running");
      if (readNumber(at, lineEnd, &count)) *running = static_cast<unsigned>(count);
    }
    if (lineEnd == end) break;
    line = lineEnd + 1;
  }
  return listed;
}

bool countsBetween(const ProcessorSample& before, const ProcessorSample& after, uint64_t tickNs,
                   unsigned usable, ProcessorCounts* counts) {
  if (after.wallNs < before.wallNs + tickNs || tickNs == 0) return false;
  if (before.times.size() != after.times.size()) return false;
  unsigned listed = 0;
  double idle = 0;     // in processors
  uint64_t ticks = 0;  // of every listed processor
  for (size_t k = 0; k < after.times.size(); ++k) {
    const ProcessorTimes& was = before.times[k];
    const ProcessorTimes& is = after.times[k];
    if (was.idle == ProcessorSample::NOT_LISTED || is.idle == ProcessorSample::NOT_LISTED) continue;
    if (is.total <= was.total) return false;
    const uint64_t total = is.total - was.total;
    const uint64_t idleTicks = is.idle > was.idle ? is.idle - was.idle : 0;
    idle += idleTicks >= total ? 1.0 : static_cast<double>(idleTicks) / total;
    ticks += total;
    ++listed;
  }
  if (listed == 0) return false;
  const uint64_t own = after.ownNs > before.ownNs ? after.ownNs - before.ownNs : 0;
  const double ownTicks = static_cast<double>(own) / tickNs;
  const double others = listed - idle - ownTicks * listed / ticks;
  unsigned busy = others > 0 ? static_cast<unsigned>(others + 0.5) : 0;
  if (busy > listed) busy = listed;
  *counts = ProcessorCounts{listed, busy, usable};
  return true;
}

bool ProcessorLoad::open() {
  close();
  cpu_set_t set;
  cpus.clear();
  unsigned usable = 1;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (unsigned cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    if (!cpus.empty()) usable = static_cast<unsigned>(cpus.size());
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  start = ProcessorCounts{online > 0 ? static_cast<unsigned>(online) : 1, 0, usable};
  const long ticks = sysconf(_SC_CLK_TCK);
  if (ticks > 0) tickNs = 1000000000u / static_cast<uint64_t>(ticks);
  file = std::fopen("/proc/stat", "re");
  if (file == nullptr) return false;
  // Read straight into `text`, which holds the whole first reading; later
  // ones need only the processors' lines at its start.
  std::setvbuf(file, nullptr, _IONBF, 0);
  text.resize(4096);
  size_t length = 0;
  for (;;) {
    length += std::fread(text.data() + length, 1, text.size() - length, file);
    if (length < text.size()) break;
    text.resize(text.size() * 2);
  }
  text.resize(length + 4096);
  unsigned running = 0;
  base.wallNs = nanoseconds(CLOCK_MONOTONIC);
  base.ownNs = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  if (!parseProcessorTimes(text.data(), length, cpus, &base.times, &running)) {
    close();
    return false;
  }
  // This process is one of the running tasks.
  start.busy = running > 1 ? running - 1 : 0;
  next = base;
  return true;
}

void ProcessorLoad::close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}

bool ProcessorLoad::read(ProcessorSample* sample, unsigned* running) {
  std::rewind(file);
  const size_t length = std::fread(text.data(), 1, text.size(), file);
  std::clearerr(file);
  sample->wallNs = nanoseconds(CLOCK_MONOTONIC);
  sample->ownNs = nanoseconds(CLOCK_PROCESS_CPUTIME_ID);
  return parseProcessorTimes(text.data(), length, cpus, &sample->times, running);
}

bool ProcessorLoad::measure(ProcessorCounts* counts) {
  unsigned running;
  if (file == nullptr || !read(&next, &running)) return false;
  if (!countsBetween(base, next, tickNs, start.usable, counts)) return false;
  std::swap(base, next);
  return true;
}
