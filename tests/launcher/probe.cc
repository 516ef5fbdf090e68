// A small program carried in test bundles. Its arguments are commands, run in
// order, that show how the launcher started it and let a test make it end in
// every way the launcher must pass on:
//   argv0            print argv[0]
//   args             print every argument after "args" on its own line, then stop
//   env NAME         print NAME's value, or "(unset)"
//   getpwnam USER    print "USER:uid:home" or "getpwnam USER: not found"
//   maps             print each distinct file path mapped into the process
//   sleep-term       catch SIGTERM, print "ready", wait up to 20 s; on SIGTERM
//                    print "SIGTERM received" and exit 7
//   sleep            print "ready" and wait up to 20 s with default dispositions
//   signal N         die of signal N (default action)
//   exit N           exit with status N
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>

namespace {

volatile sig_atomic_t got_term = 0;

void on_term(int) { got_term = 1; }

void print_maps() {
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) {
    perror("/proc/self/maps");
    exit(1);
  }
  std::set<std::string> seen;
  char line[4096];
  while (fgets(line, sizeof line, maps) != nullptr) {
    const char* path = strchr(line, '/');
    if (path == nullptr) {
      continue;
    }
    std::string p(path);
    while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) {
      p.pop_back();
    }
    if (seen.insert(p).second) {
      printf("%s\n", p.c_str());
    }
  }
  fclose(maps);
}

void wait_for_term(bool catch_term) {
  if (catch_term) {
    struct sigaction action {};
    action.sa_handler = on_term;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
  }
  printf("ready\n");
  fflush(stdout);
  for (int i = 0; i < 200 && got_term == 0; ++i) {
    usleep(100 * 1000);
  }
  if (got_term != 0) {
    printf("SIGTERM received\n");
    fflush(stdout);
    exit(7);
  }
  printf("timed out\n");
  exit(1);
}

void die_of(int sig) {
  fflush(stdout);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  fprintf(stderr, "signal %d did not end the process\n", sig);
  exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string cmd = argv[i];
    const char* operand = i + 1 < argc ? argv[i + 1] : nullptr;
    if (cmd == "argv0") {
      printf("%s\n", argv[0]);
    } else if (cmd == "args") {
      for (int j = i + 1; j < argc; ++j) {
        printf("%s\n", argv[j]);
      }
      break;
    } else if (cmd == "env" && operand != nullptr) {
      const char* value = getenv(operand);
      printf("%s\n", value != nullptr ? value : "(unset)");
      ++i;
    } else if (cmd == "getpwnam" && operand != nullptr) {
      const passwd* pw = getpwnam(operand);
      if (pw == nullptr) {
        printf("getpwnam %s: not found\n", operand);
      } else {
        printf("%s:%u:%s\n", pw->pw_name, static_cast<unsigned>(pw->pw_uid), pw->pw_dir);
      }
      ++i;
    } else if (cmd == "maps") {
      print_maps();
    } else if (cmd == "sleep-term" || cmd == "sleep") {
      wait_for_term(cmd == "sleep-term");
    } else if (cmd == "signal" && operand != nullptr) {
      die_of(atoi(operand));
    } else if (cmd == "exit" && operand != nullptr) {
      fflush(stdout);
      return atoi(operand);
    } else {
      fprintf(stderr, "probe: unknown command %s\n", cmd.c_str());
      return 64;
    }
  }
  return 0;
}
