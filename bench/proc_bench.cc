// Per-process reading of the Linux state collector over a generated proc tree
// of 10,000 process directories, and the two ps -auxZ parsers over a listing
// of as many lines. The ps on PATH is a stub that prints only a header, so the
// context map costs one short command run and the time goes to the files.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "kavrel/linux_state/collector.h"
#include "kavrel/linux_state/parsers.h"

namespace {

namespace stdfs = std::filesystem;

constexpr int kProcesses = 10000;

constexpr const char* kLimits =
    "Limit                     Soft Limit           Hard Limit           Units     \n"
    "Max cpu time              unlimited            unlimited            seconds   \n"
    "Max file size             unlimited            unlimited            bytes     \n"
    "Max data size             unlimited            unlimited            bytes     \n"
    "Max stack size            8388608              unlimited            bytes     \n"
    "Max core file size        0                    unlimited            bytes     \n"
    "Max resident set          unlimited            unlimited            bytes     \n"
    "Max processes             7658                 7658                 processes \n"
    "Max open files            1024                 524288               files     \n"
    "Max locked memory         8388608              8388608              bytes     \n"
    "Max address space         unlimited            unlimited            bytes     \n"
    "Max file locks            unlimited            unlimited            locks     \n"
    "Max pending signals       7658                 7658                 signals   \n"
    "Max msgqueue size         819200               819200               bytes     \n"
    "Max nice priority         0                    0                    \n"
    "Max realtime priority     0                    0                    \n"
    "Max realtime timeout      unlimited            unlimited            us        \n";

void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// The generated tree, made once for the whole run and removed at exit.
struct Tree {
  std::string root;
  std::string proc;

  Tree() {
    // Memory-backed when possible, as the proc file system is.
    std::string base = stdfs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/kavrel-proc-bench-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    root = tmpl;
    proc = root + "/proc";
    for (int pid = 1; pid <= kProcesses; ++pid) {
      std::string dir = proc + "/" + std::to_string(pid);
      stdfs::create_directories(dir);
      write_file(dir + "/cmdline", std::string("/usr/bin/worker\0--id\0", 21) +
                                       std::to_string(pid) + std::string(1, '\0'));
      write_file(dir + "/limits", kLimits);
      write_file(dir + "/cgroup", "0::/system.slice/worker-" + std::to_string(pid) + ".service\n");
    }
    stdfs::create_directories(proc + "/sys");
    stdfs::create_directory_symlink(proc + "/1", proc + "/self");

    std::string bin = root + "/bin";
    stdfs::create_directories(bin);
    write_file(bin + "/ps", "#!/bin/sh\necho 'LABEL USER PID'\n");
    ::chmod((bin + "/ps").c_str(), 0755);
    ::setenv("PATH", bin.c_str(), 1);
  }
  ~Tree() { stdfs::remove_all(root); }
};

const Tree& tree() {
  static const Tree instance;
  return instance;
}

std::string listing() {
  std::string out = "LABEL USER PID %CPU %MEM VSZ RSS TTY STAT START TIME COMMAND\n";
  for (int pid = 1; pid <= kProcesses; ++pid) {
    out += "system_u:system_r:unconfined_t:s0 root " + std::to_string(pid) +
           "  0.0  0.1  123456  7890 ?        Ss   04:04   0:00 /usr/bin/worker --id " +
           std::to_string(pid) + "\n";
  }
  return out;
}

void BM_GetProcesses(benchmark::State& state) {
  kavrel::LinuxStateCollector collector(tree().proc, tree().root + "/os-release");
  std::size_t records = 0;
  for (auto _ : state) {
    auto processes = collector.get_processes();
    records += processes.size();
    benchmark::DoNotOptimize(processes);
  }
  if (records != static_cast<std::size_t>(kProcesses) * state.iterations()) {
    state.SkipWithError("unexpected record count");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(records));
}
BENCHMARK(BM_GetProcesses)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseContextMap(benchmark::State& state) {
  const std::string out = listing();
  for (auto _ : state) benchmark::DoNotOptimize(kavrel::linux_state::parse_context_map(out));
  state.SetItemsProcessed(state.iterations() * kProcesses);
}
BENCHMARK(BM_ParseContextMap)->Unit(benchmark::kMillisecond);

void BM_ParseOverview(benchmark::State& state) {
  const std::string out = listing();
  for (auto _ : state) benchmark::DoNotOptimize(kavrel::linux_state::parse_ps_overview(out));
  state.SetItemsProcessed(state.iterations() * kProcesses);
}
BENCHMARK(BM_ParseOverview)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
