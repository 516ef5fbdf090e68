// Writes generated command output to standard output, for the benchmarks:
//   status_lines_gen dmesg N          N kernel log lines, about 5% AVC denials
//   status_lines_gen restorecon N     N lines of `restorecon -nvR /`
//   status_lines_gen audit-crafted N  N audit-log denials, all distinct, whose
//                                     keys share one value of an unkeyed hash
//   status_lines_gen audit-random N   N audit-log denials of the same layout
//                                     and sizes, with random names
// The output is deterministic and streamed, so any N fits in constant memory.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// --- denials crafted against an unkeyed hash -------------------------------------
//
// The hash a counting table would use without a key: the key's length times
// an odd constant, then for each 8-byte word h = (h ^ w) * odd, h ^= h >> 32.
// Each step is a bijection of h for a given word, so two keys of one length
// that reach the same h after some word share the hash whatever follows.
// A block of two words makes that happen: for first words whose states s
// agree in the top two bits of every byte, second words w2 ^ s ^ s' bring
// them to one state. A block with eight such variants, six blocks in a row,
// gives 8^6 keys with one hash, built only of the bytes the kernel logs
// unescaped in name="..." (printable ASCII but the double quote).

constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;

std::uint64_t unkeyed_step(std::uint64_t h, std::uint64_t w) {
  h = (h ^ w) * kOdd;
  return h ^ (h >> 32);
}

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

bool logged_unescaped(unsigned char c) { return c > 0x20 && c < 0x7f && c != '"'; }

constexpr int kVariants = 8;
constexpr int kBlocks = 6;  // 8^6 = 262,144 keys
using Block = std::array<std::string, kVariants>;

// Eight 16-byte texts that take state `h` to one common state.
Block colliding_block(std::uint64_t h, Random& r) {
  struct Try {
    std::uint64_t mask, w1, s;
  };
  constexpr std::uint64_t kTop = 0xC0C0C0C0C0C0C0C0u;
  std::vector<Try> tries(1u << 18);
  for (Try& t : tries) {
    char bytes[8];
    for (char& b : bytes) b = static_cast<char>(0x23 + r.below(0x7f - 0x23));  // no quote
    t.w1 = load_word(bytes);
    t.s = unkeyed_step(h, t.w1);
    t.mask = t.s & kTop;
  }
  std::sort(tries.begin(), tries.end(), [](const Try& a, const Try& b) { return a.mask < b.mask; });
  for (std::size_t at = 0; at + kVariants <= tries.size();) {
    std::size_t end = at;
    while (end < tries.size() && tries[end].mask == tries[at].mask) ++end;
    if (end - at >= kVariants) {
      // The second words: one base byte per position that keeps every
      // variant's byte (base ^ s ^ s') logged unescaped.
      char base[8];
      bool found = true;
      for (int k = 0; k < 8 && found; ++k) {
        found = false;
        for (int b = 0x40; b < 0x80 && !found; ++b) {
          bool all = true;
          for (int v = 0; v < kVariants && all; ++v) {
            std::uint64_t d = tries[at + v].s ^ tries[at].s;
            all = logged_unescaped(static_cast<unsigned char>(b ^ ((d >> (8 * k)) & 0xff)));
          }
          if (all) {
            base[k] = static_cast<char>(b);
            found = true;
          }
        }
      }
      if (found) {
        Block block;
        for (int v = 0; v < kVariants; ++v) {
          std::uint64_t w2 = load_word(base) ^ tries[at + v].s ^ tries[at].s;
          block[v].assign(reinterpret_cast<const char*>(&tries[at + v].w1), 8);
          block[v].append(reinterpret_cast<const char*>(&w2), 8);
        }
        return block;
      }
    }
    at = end;
  }
  std::fprintf(stderr, "status_lines_gen: no colliding block found\n");
  std::exit(1);
}

// The audit log's form of a denial; the key runs from "avc:" to the end.
constexpr const char* kAuditHead = "type=AVC msg=audit(1700000000.%03d:%d): ";
constexpr const char* kKeyHead = "avc:  denied  { read } for  pid=4242 comm=\"crafted\" name=\"";
constexpr const char* kKeyTail =
    "\" dev=\"sda1\" ino=1234 scontext=user_u:user_r:user_t:s0 "
    "tcontext=system_u:object_r:etc_t:s0 tclass=file permissive=0";

void audit_denials(std::uint64_t n, bool crafted) {
  Random r;
  std::string head = kKeyHead;
  // The crafted part begins on a word of the key.
  head.append((8 - head.size() % 8) % 8, 'p');
  const std::size_t key_size = head.size() + kBlocks * 16 + std::strlen(kKeyTail);
  std::uint64_t h = key_size * kOdd;
  for (std::size_t i = 0; i + 8 <= head.size(); i += 8) h = unkeyed_step(h, load_word(&head[i]));
  std::vector<Block> blocks;
  for (int b = 0; b < kBlocks; ++b) {
    blocks.push_back(colliding_block(h, r));
    const std::string& text = blocks.back()[0];
    h = unkeyed_step(unkeyed_step(h, load_word(&text[0])), load_word(&text[8]));
  }
  char stamp[64];
  std::string name;
  for (std::uint64_t i = 0; i < n; ++i) {
    name.clear();
    std::uint64_t digits = i;
    for (int b = 0; b < kBlocks; ++b) {
      if (crafted) {
        name += blocks[b][digits % kVariants];
        digits /= kVariants;
      } else {
        for (int k = 0; k < 16; ++k) name += static_cast<char>(0x23 + r.below(0x7f - 0x23));
      }
    }
    int len = std::snprintf(stamp, sizeof stamp, kAuditHead, static_cast<int>(i % 1000),
                            static_cast<int>(i));
    std::fwrite(stamp, 1, static_cast<std::size_t>(len), stdout);
    std::fputs(head.c_str(), stdout);
    std::fwrite(name.data(), 1, name.size(), stdout);
    std::fputs(kKeyTail, stdout);
    std::fputs("\x1d\n", stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s dmesg|restorecon|audit-crafted|audit-random COUNT\n", argv[0]);
    return 2;
  }
  std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  if (std::strcmp(argv[1], "dmesg") == 0) {
    dmesg(n);
  } else if (std::strcmp(argv[1], "restorecon") == 0) {
    restorecon(n);
  } else if (std::strcmp(argv[1], "audit-crafted") == 0 ||
             std::strcmp(argv[1], "audit-random") == 0) {
    audit_denials(n, argv[1][6] == 'c');
  } else {
    std::fprintf(stderr, "%s: unknown kind %s\n", argv[0], argv[1]);
    return 2;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
