// Runs get_relabel_paths once, as the report does, and prints what it found
// with the peak resident set size of this process. bench/relabel-memory puts
// a generating restorecon and a pass-through sudo first on PATH.
#include <sys/resource.h>

#include <cstdio>

#include "kavrel/selinux_status/collector.h"

int main() {
  kavrel::SELinuxStatusCollector collector;
  std::vector<kavrel::RelabelPath> paths = collector.get_relabel_paths();
  std::int64_t entries = 0;
  for (const auto& p : paths) entries += p.file_count.value_or(0);
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("directories %zu (entries in them %lld), largest %s with %lld\n", paths.size(),
              static_cast<long long>(entries), paths.empty() ? "-" : paths[0].path.c_str(),
              paths.empty() ? 0LL : static_cast<long long>(paths[0].file_count.value_or(0)));
  std::printf("peak RSS %ld KiB\n", usage.ru_maxrss);
  return paths.empty() ? 1 : 0;
}
