// Loaded into the tool by the end-to-end tests (LD_PRELOAD) to make it see as many
// processors as RELABEL_HOOK_PROCESSORS says, whatever the machine has: its work is then
// shared as on a machine of that many (the test machine may have two).
#include <sched.h>

#include <cstdlib>

extern "C" int sched_getaffinity(pid_t, size_t size, cpu_set_t* set) {
  const char* wanted = std::getenv("RELABEL_HOOK_PROCESSORS");
  const int processors = wanted ? std::atoi(wanted) : 1;
  CPU_ZERO_S(size, set);
  for (int cpu = 0; cpu < processors && static_cast<size_t>(cpu) < size * 8; ++cpu) CPU_SET_S(cpu, size, set);
  return 0;
}
