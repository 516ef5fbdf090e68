// Throughput of the extended status parsers over whole command outputs:
// the kernel log through the denial counter and a restorecon dry run through
// the relabel counter, each line split, matched and counted as in a real run.
//
//   status_parsers_bench --dmesg=FILE --restorecon=FILE [benchmark flags]
//
// bench/parsers-vs-grep generates the files and sets the figures beside grep.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/base/file_reader.h"
#include "kavrel/denials/denials.h"
#include "kavrel/selinux_status/relabel.h"

namespace {

std::string g_dmesg;
std::string g_restorecon;

// One reader over the whole input per iteration; `count` runs it.
template <typename Count>
void run_reader(benchmark::State& state, const std::string& input, const char* missing,
                Count count) {
  if (input.empty()) state.SkipWithError(missing);
  for (auto _ : state) {
    auto records = count(input);
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_DmesgDenials(benchmark::State& state) {
  run_reader(state, g_dmesg, "no --dmesg=FILE given",
             [](std::string_view log) { return kavrel::count_denials(log, 10); });
}
BENCHMARK(BM_DmesgDenials)->Unit(benchmark::kMillisecond);

void BM_RestoreconRelabel(benchmark::State& state) {
  run_reader(state, g_restorecon, "no --restorecon=FILE given",
             [](std::string_view out) { return kavrel::count_relabel_paths(out, 1000); });
}
BENCHMARK(BM_RestoreconRelabel)->Unit(benchmark::kMillisecond);

// Takes "--NAME=FILE" out of the arguments and reads FILE into `out`.
bool take_file(std::vector<char*>& args, std::string_view name, std::string& out) {
  std::string flag = "--" + std::string(name) + "=";
  for (auto it = args.begin(); it != args.end(); ++it) {
    std::string_view arg = *it;
    if (!arg.starts_with(flag)) continue;
    std::string path(arg.substr(flag.size()));
    args.erase(it);
    auto content = kavrel::fs::read_text(path);
    if (!content) {
      std::fprintf(stderr, "cannot read %s\n", path.c_str());
      return false;
    }
    out = std::move(*content);
    return true;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  if (!take_file(args, "dmesg", g_dmesg) || !take_file(args, "restorecon", g_restorecon)) {
    return 2;
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
