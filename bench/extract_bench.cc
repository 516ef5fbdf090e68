// Unpacking a realistic bundle-sized payload: the launcher's extraction against
// the xz tool alone and the xz | tar pipeline, side by side, with wall time, CPU
// time and peak memory of each (from wait4's resource usage of a child that
// does the work). Not a test: it prints numbers.
//
// The payload is made from host files, as a bundle is: a program and the shared
// libraries it loads, copied into a tar archive of about 10 MB and compressed
// the way the bundle builder does (blocks of 384 KiB, which the launcher decodes
// on several CPUs at once; xz -T0 does the same, xz -T1 decodes in one thread).
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "launcher/extract.h"
#include "launcher/util.h"

namespace {

// The builder's filter chain: this architecture's branch filter, then LZMA2.
#if defined(__x86_64__)
constexpr const char* kBranchFilter = "--x86";
#else
constexpr const char* kBranchFilter = "--arm64";
#endif
constexpr std::size_t kTargetTarBytes = 10 * 1000 * 1000;
constexpr int kRuns = 5;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string capture(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

long file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double tv_ms(const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

struct Sample {
  double wall_ms;
  double cpu_ms;
  long peak_kib;
};

// Runs `work` in a child; its wall time, CPU time and peak resident set.
template <typename Work>
Sample measure(Work work) {
  double start = now_ms();
  pid_t pid = fork();
  if (pid == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double wall = now_ms() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "extract_bench: a measured run failed\n");
    std::exit(1);
  }
  return {wall, tv_ms(usage.ru_utime) + tv_ms(usage.ru_stime), usage.ru_maxrss};
}

// Fresh output directory for one run, removed afterwards.
template <typename Work>
Sample measure_into(const std::string& base, Work work) {
  std::string tmpl = base + "/out-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string dir = buf.data();
  Sample s = measure([&] { return work(dir); });
  remove_tree(dir.c_str());
  return s;
}

template <typename Work>
void report(const char* name, const std::string& base, Work work) {
  std::vector<Sample> samples;
  for (int i = 0; i < kRuns; ++i) samples.push_back(measure_into(base, work));
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.wall_ms < b.wall_ms; });
  const Sample& median = samples[kRuns / 2];
  long peak = 0;
  for (const Sample& s : samples) peak = std::max(peak, s.peak_kib);
  std::printf("%-34s %10.1f %10.1f %12ld\n", name, median.wall_ms, median.cpu_ms, peak);
}

// The program and the libraries it loads, smallest first, until the target size.
std::vector<std::string> payload_files() {
  const char* program = "/usr/bin/cmake";
  if (access(program, R_OK) != 0) program = "/bin/bash";
  std::vector<std::string> libs;
  std::string listing = capture(std::string("ldd ") + program);
  for (std::size_t at = 0; (at = listing.find("=> /", at)) != std::string::npos;) {
    std::size_t begin = at + 3;
    std::size_t end = listing.find(' ', begin);
    libs.push_back(listing.substr(begin, end - begin));
    at = end;
  }
  std::sort(libs.begin(), libs.end(),
            [](const std::string& a, const std::string& b) { return file_size(a) < file_size(b); });
  std::vector<std::string> files = {program};
  long total = file_size(program);
  for (const std::string& lib : libs) {
    if (total >= static_cast<long>(kTargetTarBytes)) break;
    files.push_back(lib);
    total += file_size(lib);
  }
  return files;
}

}  // namespace

int main() {
  const char* shm = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(shm) + "/zarlo-bench-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  std::string work = buf.data();
  std::string stage = work + "/stage";

  std::vector<std::string> files = payload_files();
  std::string copy = "mkdir -p " + stage + " && cp -L";
  for (const std::string& f : files) copy += " " + f;
  copy += " " + stage;
  std::string payload = work + "/payload.tar.xz";
  std::string launcher = work + "/launcher";
  if (!run(copy) || !run("cd " + stage + " && tar --format=gnu -cf ../payload.tar *") ||
      !run("xz -z -k -c --check=crc32 -T2 --block-size=393216 " + std::string(kBranchFilter) +
           " --lzma2=preset=6,dict=384KiB " + work + "/payload.tar > " + payload) ||
      !run("objcopy --add-section .zarlo.archive=" + payload +
           " --set-section-flags .zarlo.archive=noload,readonly /bin/true " + launcher)) {
    std::fprintf(stderr, "extract_bench: building the payload failed\n");
    remove_tree(work.c_str());
    return 1;
  }

  std::printf("payload: %zu files, tar %ld bytes, xz %ld bytes; output on %s; median of %d runs\n",
              files.size(), file_size(work + "/payload.tar"), file_size(payload), shm, kRuns);
  std::printf("%-34s %10s %10s %12s\n", "", "wall ms", "cpu ms", "peak RSS KiB");
  report("extract_archive_from", work, [&](const std::string& dir) {
    extract_archive_from(launcher.c_str(), dir.c_str());
    return true;
  });
  report("xz -T1 -dc payload >/dev/null", work,
         [&](const std::string&) { return run("xz -T1 -dc " + payload + " >/dev/null"); });
  report("xz -T0 -dc payload >/dev/null", work,
         [&](const std::string&) { return run("xz -T0 -dc " + payload + " >/dev/null"); });
  report("xz -T0 -dc payload | tar -x", work, [&](const std::string& dir) {
    return run("xz -T0 -dc " + payload + " | tar -x -C " + dir);
  });

  remove_tree(work.c_str());
  return 0;
}
