// Explaining denials beside loading the policy alone, medians of runs in
// alternation:
//   explain_bench POLICY [RUNS [SELINUX_DIR]]
// prints "EXPLAIN_MS LOAD_MS GROUPS" and, on standard error, how many groups
// got each verdict and each first remedy. The explanation takes what a run
// does after reading the policy image: 10,000 kernel-log denial lines in
// 1,000 groups (25 domains of the reference policy on 40 file types, each
// line naming a path) counted, grouped, the policy loaded, the file contexts
// of the policy "default" under SELINUX_DIR read (when given), and every
// group explained with its remedies.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kavrel/denials/denials.h"
#include "kavrel/denials/explain.h"

namespace {

using kavrel::AVCDenialGroup;

const char* const kDomains[] = {
    "httpd_t",   "sshd_t",  "crond_t",   "named_t",  "postfix_master_t", "dhcpc_t", "ntpd_t",
    "syslogd_t", "udev_t",  "cupsd_t",   "mysqld_t", "postgresql_t",     "squid_t", "dovecot_t",
    "smbd_t",    "nmbd_t",  "rpcbind_t", "gssd_t",   "avahi_t",          "xdm_t",   "ftpd_t",
    "openvpn_t", "snmpd_t", "staff_t",   "user_t"};
const char* const kTypes[] = {"shadow_t",
                              "etc_t",
                              "var_log_t",
                              "tmp_t",
                              "user_home_t",
                              "user_home_dir_t",
                              "proc_t",
                              "sysctl_fs_t",
                              "bin_t",
                              "lib_t",
                              "var_run_t",
                              "httpd_sys_content_t",
                              "public_content_t",
                              "usr_t",
                              "var_lib_t",
                              "device_t",
                              "tty_device_t",
                              "devpts_t",
                              "home_root_t",
                              "mnt_t",
                              "boot_t",
                              "default_t",
                              "etc_runtime_t",
                              "fonts_t",
                              "locale_t",
                              "man_t",
                              "var_spool_t",
                              "mail_spool_t",
                              "var_t",
                              "cert_t",
                              "krb5_conf_t",
                              "net_conf_t",
                              "user_tmp_t",
                              "httpd_log_t",
                              "cron_spool_t",
                              "sshd_key_t",
                              "named_zone_t",
                              "mysqld_db_t",
                              "postgresql_db_t",
                              "samba_share_t"};
const char* const kPerms[] = {"read",   "open", "getattr", "write",  "ioctl",
                              "append", "lock", "setattr", "rename", "link"};

std::vector<std::string> denial_lines() {
  std::vector<std::string> lines;
  int n = 0;
  for (const std::string domain : kDomains) {
    std::string user = domain == "staff_t"  ? "staff_u:staff_r:"
                       : domain == "user_t" ? "user_u:user_r:"
                                            : "system_u:system_r:";
    int t = 0;
    for (const char* type : kTypes) {
      const char* tclass = t++ % 2 ? "dir" : "file";
      for (int i = 0; i < 10; ++i, ++n) {
        lines.push_back("[ " + std::to_string(n) + ".000000] audit: type=1400 audit(1700000000." +
                        std::to_string(n % 1000) + ":" + std::to_string(n) + "): avc:  denied  { " +
                        kPerms[i] + " } for  pid=" + std::to_string(1000 + n) + " comm=\"c" +
                        std::to_string(i) + "\" path=\"/srv/site" + std::to_string(t) + "/f" +
                        std::to_string(n) + "\" dev=\"vda\" ino=" + std::to_string(n) +
                        " scontext=" + user + domain + ":s0 tcontext=system_u:object_r:" + type +
                        ":s0 tclass=" + tclass + " permissive=1");
      }
    }
  }
  return lines;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: explain_bench POLICY [RUNS]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  int runs = argc > 2 ? std::atoi(argv[2]) : 11;
  const char* selinux_dir = argc > 3 ? argv[3] : nullptr;
  const std::vector<std::string> lines = denial_lines();
  const kavrel::PolicyRead read{kavrel::PolicyImage{image, argv[1]}, ""};

  std::vector<double> explain, load;
  std::vector<AVCDenialGroup> groups;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    kavrel::PolicyLoad loaded = kavrel::SELinuxPolicy::load(image);
    load.push_back(ms_since(start));
    if (!loaded.policy) {
      std::fprintf(stderr, "explain_bench: %s: %s\n", argv[1], loaded.error.c_str());
      return 1;
    }

    start = std::chrono::steady_clock::now();
    kavrel::DenialCounter counter;
    for (const std::string& line : lines) counter.add_line(line);
    groups = kavrel::group_denials(counter);
    kavrel::FileContexts contexts;
    if (selinux_dir) contexts = kavrel::read_file_contexts(selinux_dir, "default");
    kavrel::DenialExplanation e = kavrel::explain_denials(groups, read, nullptr, &contexts);
    explain.push_back(ms_since(start));
    if (e.error) {
      std::fprintf(stderr, "explain_bench: %s\n", e.error->c_str());
      return 1;
    }
  }
  std::map<std::string, int> verdicts;
  std::map<std::string, int> remedies;
  for (const AVCDenialGroup& g : groups) {
    ++verdicts[kavrel::verdict_name(g.verdict)];
    ++remedies[kavrel::remedy_kind_name(g.remedies.front().kind)];
  }
  std::fprintf(stderr, "explain_bench: %zu lines, %zu groups:", lines.size(), groups.size());
  for (const auto& [verdict, n] : verdicts) std::fprintf(stderr, " %s %d", verdict.c_str(), n);
  std::fprintf(stderr, "; first remedies:");
  for (const auto& [kind, n] : remedies) std::fprintf(stderr, " %s %d", kind.c_str(), n);
  std::fprintf(stderr, "\n");
  std::printf("%.1f %.1f %zu\n", median(explain), median(load), groups.size());
  return 0;
}
