// Writes generated command output to standard output, for the benchmarks:
//   status_lines_gen dmesg N        N kernel log lines, about 5% AVC denials
//   status_lines_gen restorecon N   N lines of `restorecon -nvR /`
// The output is deterministic and streamed, so any N fits in constant memory.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A small deterministic generator (xorshift), so runs are comparable.
struct Random {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
};

const char* const kComms[] = {"systemd-udevd", "sshd",           "nginx",   "postgres", "cron",
                              "dbus-daemon",   "NetworkManager", "chronyd", "httpd",    "rsyslogd"};
const char* const kPerms[] = {"read", "write", "open", "getattr", "search", "ioctl", "execute"};
const char* const kTypes[] = {"udev_t",  "sshd_t",         "httpd_t",          "postgresql_t",
                              "crond_t", "system_dbusd_t", "NetworkManager_t", "chronyd_t"};
const char* const kTargets[] = {"sysctl_fs_t", "etc_t",    "var_log_t", "tmp_t",
                                "user_home_t", "shadow_t", "proc_t"};
// Ordinary kernel log lines, each as the text before and after a number.
const char* const kKernel[][2] = {
    {"usb 1-1: new high-speed USB device number ", " using xhci_hcd"},
    {"EXT4-fs (sda", "): mounted filesystem with ordered data mode. Quota mode: none."},
    {"e1000e 0000:00:1f.6 eth0: NIC Link is Up 1000 Mbps Full Duplex, Flow Control: None (", ")"},
    {"audit: type=1130 audit(1700000000.",
     ":12): pid=1 uid=0 auid=4294967295 ses=4294967295 subj=system_u:system_r:init_t:s0 "
     "msg='unit=systemd-tmpfiles-clean comm=\"systemd\" exe=\"/usr/lib/systemd/systemd\" "
     "hostname=? addr=? terminal=? res=success'"},
    {"systemd[1]: Started Session ", " of User root."},
    {"IPv6: ADDRCONF(NETDEV_CHANGE): wlan0: link becomes ready (", ")"},
    {"nf_conntrack: default automatic helper assignment has been turned off for security "
     "reasons and CT-based firewall rule not found. Use the iptables CT target ",
     ""},
    {"audit: type=1400 audit(1700000000.",
     ":7): avc:  granted  { setenforce } for  pid=1 comm=\"setenforce\" "
     "scontext=unconfined_u:unconfined_r:unconfined_t:s0 "
     "tcontext=system_u:object_r:security_t:s0 tclass=security"},
    {"ata1.00: configured for UDMA/133 (", ")"},
    {"rcu: \tRCU restricting CPUs from NR_CPUS=256 to nr_cpu_ids=", "."},
};

void dmesg(std::uint64_t n) {
  Random r;
  char line[1024];
  for (std::uint64_t i = 0; i < n; ++i) {
    double stamp = static_cast<double>(i) * 0.000731;
    int len;
    if (r.below(20) == 0) {
      len = std::snprintf(
          line, sizeof line,
          "[%12.6f] audit: type=1400 audit(1700000000.%03d:%d): avc:  denied  { %s } for  "
          "pid=%d comm=\"%s\" name=\"f%d\" dev=\"sda1\" ino=%d "
          "scontext=system_u:system_r:%s:s0 tcontext=system_u:object_r:%s:s0 tclass=file "
          "permissive=1\n",
          stamp, static_cast<int>(r.below(1000)), static_cast<int>(i % 100000), kPerms[r.below(7)],
          static_cast<int>(r.below(50) + 100), kComms[r.below(10)], static_cast<int>(r.below(20)),
          static_cast<int>(r.below(30) + 7000), kTypes[r.below(8)], kTargets[r.below(7)]);
    } else {
      const auto& text = kKernel[r.below(10)];
      len = std::snprintf(line, sizeof line, "[%12.6f] %s%d%s\n", stamp, text[0],
                          static_cast<int>(r.below(900)), text[1]);
    }
    std::fwrite(line, 1, static_cast<std::size_t>(len), stdout);
  }
}

const char* const kRoots[] = {"/usr/share/doc", "/var/lib/app",    "/home/user/.cache",
                              "/etc/conf.d",    "/srv/www/htdocs", "/opt/vendor/lib"};

// A walk over the tree, as restorecon does it: the paths of one directory come
// together (about eight a directory), now and then a warning in between.
void restorecon(std::uint64_t n) {
  Random r;
  char line[1024];
  const char* root = kRoots[0];
  int pkg = 0, sub = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (r.below(8) == 0) {
      root = kRoots[r.below(6)];
      pkg = static_cast<int>(r.below(500));
      sub = static_cast<int>(r.below(4));
    }
    int len;
    if (r.below(200) == 0) {
      len = std::snprintf(line, sizeof line,
                          "restorecon: Could not set context for /proc/%d/fd/3: "
                          "No such file or directory\n",
                          static_cast<int>(r.below(30000)));
    } else {
      len = std::snprintf(line, sizeof line,
                          "Would relabel %s/pkg%03d/sub%d/file-%06d.dat from "
                          "system_u:object_r:tmp_t:s0 to system_u:object_r:%s:s0\n",
                          root, pkg, sub, static_cast<int>(i % 1000000), kTargets[r.below(7)]);
    }
    std::fwrite(line, 1, static_cast<std::size_t>(len), stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s dmesg|restorecon COUNT\n", argv[0]);
    return 2;
  }
  std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (std::strcmp(argv[1], "dmesg") == 0) {
    dmesg(n);
  } else if (std::strcmp(argv[1], "restorecon") == 0) {
    restorecon(n);
  } else {
    std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
