/*
 * Exercises evaluate_findings by making small changes to a report and inputs that on their own
 * give no finding, so whatever appears comes from the change. A fresh pair is built for every
 * evaluation, which keeps one case from leaking into the next. The first test compares the ids in
 * order over a long table; the later ones pick a finding by id and compare its title, evidence,
 * severity or commands. The last covers two text helpers directly.
 */
#include "kavrel/findings/checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kavrel {
namespace {

// The type becomes the third field of the context, where the process checks look for it. The size
// matters as well: a kernel_t process of size 0 passes as a kernel thread, while one with a size
// is reported as a user process in the wrong domain.
ProcessOverviewEntry ps(std::int64_t pid, const std::string& type, std::int64_t vsz,
                        std::string command) {
  return ProcessOverviewEntry{.pid = pid,
                              .selinux_context = "system_u:system_r:" + type + ":s0",
                              .user = "root",
                              .vsz = vsz,
                              .rss = vsz,
                              .stat = "S",
                              .command = std::move(command)};
}

// Source, target and class are the same for all groups made here. The tests vary the verdict, the
// count and the remedy, which are what the severity, the totals and the commands of the denials
// finding depend on.
AVCDenialGroup group(DenialVerdict verdict, std::int64_t count,
                     std::optional<std::string> fix = std::nullopt) {
  return AVCDenialGroup{.source_type = "httpd_t",
                        .target_type = "shadow_t",
                        .tclass = "file",
                        .permissions = {"read"},
                        .count = count,
                        .verdict = verdict,
                        .fix = std::move(fix)};
}

// An enforcing machine with nothing to find.
SELinuxReport clean_report() {
  SELinuxReport r{.present = true,
                  .current_mode = "enforcing",
                  .configured_mode = "enforcing",
                  .policy_type = "default",
                  .policy_version = "33",
                  .booleans = {{"a_bool", true, true}, {"b_bool", false, false}},
                  .warnings = {}};
  r.linux_os_info = LinuxOSInfo{};
  // Pid 2 has size 0 on purpose: with any other size its kernel_t label would raise
  // unlabeled-processes in every case built on this report.
  r.ps_overview = {ps(1, "init_t", 100, "/sbin/init"), ps(2, "kernel_t", 0, "[kthreadd]")};
  // Filled in, though empty, because later cases write through it with -> to set relabel paths and
  // modules.
  r.selinux_status = SELinuxStatus{};
  return r;
}

// The command line carries security=selinux so that no boot parameter finding arises.
// disk_booleans stays unset, so unless a case sets it, a boolean is judged by its current and
// pending values alone.
FindingInputs clean_inputs() {
  FindingInputs in;
  in.run.original_mode = "enforcing";
  in.kernel_cmdline = "BOOT_IMAGE=/vmlinuz-6.1.0 root=UUID=1 ro quiet security=selinux\n";
  in.family = OsFamily::debian;
  in.config_exists = true;
  in.policy_directory_exists = true;
  return in;
}

// Keeps the order of the findings, so comparing the result checks the sorting as well as which
// findings are there.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const Finding& f : findings) out.push_back(f.id);
  return out;
}

// The reference points into the caller's vector and lasts no longer than that vector does. A
// missing id records a failure but does not stop the test, so there has to be something to return.
const Finding& find(const std::vector<Finding>& findings, const std::string& id) {
  for (const Finding& f : findings) {
    if (f.id == id) return f;
  }
  // Static, so that the reference returned for a missing id stays valid after the call.
  static const Finding none{"(none)", Severity::info, "", {}, {}};
  ADD_FAILURE() << "no finding " << id;
  return none;
}

using Change = std::function<void(SELinuxReport&, FindingInputs&)>;

std::vector<Finding> evaluate(const Change& change) {
  SELinuxReport r = clean_report();
  FindingInputs in = clean_inputs();
  change(r, in);
  return evaluate_findings(r, in);
}

// Clears the run's mode too. own_mode then falls back on the report's "disabled" and returns
// nothing, so no mode or drift finding joins selinux-not-active. The configured policy and its
// directory are left in place, so policy-missing stays away as well.
void not_present(SELinuxReport& r, FindingInputs& in) {
  r.present = false;
  r.current_mode = "disabled";
  in.run.original_mode = std::nullopt;
}

// Each finding appears exactly when its data shows it, and no other does.
TEST(Checks, EachFindingExactlyWhenItsDataShowsIt) {
  // The order of want counts, and what is printed when a row fails.
  struct Case {
    const char* what;
    Change change;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"clean", [](SELinuxReport&, FindingInputs&) {}, {}},
      {"no selinuxfs", not_present, {"selinux-not-active"}},
      {"no selinuxfs nor configuration",
       [](SELinuxReport& r, FindingInputs& in) {
         not_present(r, in);
         // With no policy configured, the absent directory is not a finding of its own. In the
         // next case policy_type remains "default", and the same absent directory does give
         // policy-missing.
         r.configured_mode = r.policy_type = std::nullopt;
         in.config_exists = in.policy_directory_exists = false;
       },
       {"selinux-not-active"}},
      {"no selinuxfs, configured policy missing",
       [](SELinuxReport& r, FindingInputs& in) {
         not_present(r, in);
         in.policy_directory_exists = false;
       },
       {"selinux-not-active", "policy-missing"}},
      {"selinux=0",
       [](SELinuxReport& r, FindingInputs& in) {
         not_present(r, in);
         in.kernel_cmdline = "ro selinux=0";
       },
       {"selinux-not-active", "kernel-cmdline"}},
      {"enforcing=0, booted permissive",
       [](SELinuxReport& r, FindingInputs& in) {
         in.kernel_cmdline = "ro security=selinux enforcing=0";
         // Both modes say permissive while the configuration still says enforcing, hence the drift
         // beside mode-permissive. In the next case the configuration says permissive too, and the
         // drift goes away.
         in.run.original_mode = r.current_mode = "permissive";
       },
       {"kernel-cmdline", "mode-permissive", "config-drift"}},
      {"permissive as configured",
       [](SELinuxReport& r, FindingInputs& in) {
         r.configured_mode = "permissive";
         in.run.original_mode = r.current_mode = "permissive";
       },
       {"mode-permissive"}},
      {"restore failed",
       [](SELinuxReport& r, FindingInputs& in) {
         r.current_mode = "permissive";
         // original_mode is still "enforcing" here. own_mode looks at restore_failed first and
         // answers "permissive", which gives both the mode finding and the drift from the
         // configured "enforcing".
         in.run.restore_failed = true;
       },
       {"mode-permissive", "config-drift"}},
      {"enforcing, configured permissive",
       [](SELinuxReport& r, FindingInputs&) { r.configured_mode = "permissive"; },
       {"config-drift"}},
      {"the report's mode when the run's is not known",
       [](SELinuxReport& r, FindingInputs& in) {
         in.run.original_mode = std::nullopt;
         r.current_mode = "permissive";
       },
       {"mode-permissive", "config-drift"}},
      {"configured as the loader reads it",
       [](SELinuxReport& r, FindingInputs&) { r.configured_mode = "Enforcing # keep"; },
       {}},
      {"configured value the loader does not know",
       [](SELinuxReport& r, FindingInputs&) { r.configured_mode = "\"permissive\""; },
       {}},
      {"configured disabled",
       [](SELinuxReport& r, FindingInputs&) { r.configured_mode = "disabled"; },
       {"config-disabled"}},
      {"no SELINUXTYPE",
       [](SELinuxReport& r, FindingInputs&) { r.policy_type = std::nullopt; },
       {"policy-missing"}},
      {"empty SELINUXTYPE",
       [](SELinuxReport& r, FindingInputs&) { r.policy_type = ""; },
       {"policy-missing"}},
      {"policy directory missing",
       [](SELinuxReport&, FindingInputs& in) { in.policy_directory_exists = false; },
       {"policy-missing"}},
      {"unconfined services",
       [](SELinuxReport& r, FindingInputs&) {
         r.ps_overview.push_back(ps(812, "unconfined_service_t", 10, "/opt/app/bin/app -d"));
         r.ps_overview.push_back(ps(813, "initrc_t", 10, "/etc/init.d/old start"));
       },
       {"unconfined-daemons"}},
      {"unconfined service seen in the per-process data alone",
       [](SELinuxReport& r, FindingInputs&) {
         // Emptying the overview leaves the per-process records as the sole source, and the
         // finding must still appear.
         r.ps_overview.clear();
         r.processes = {ProcessInfo{.pid = 9,
                                    .name = "/opt/app",
                                    .limits = {},
                                    .cgroup = {},
                                    .selinux_context = "system_u:system_r:initrc_t:s0"}};
       },
       {"unconfined-daemons"}},
      {"unlabeled and user processes in kernel_t",
       [](SELinuxReport& r, FindingInputs&) {
         r.ps_overview.push_back(ps(70, "unlabeled_t", 10, "/usr/bin/old"));
         // Same type as the kernel thread on the next line, but with a size of 10, which marks it
         // as a user process.
         r.ps_overview.push_back(ps(71, "kernel_t", 10, "/usr/sbin/early-daemon"));
         r.ps_overview.push_back(ps(72, "kernel_t", 0, "[kworker/0:1]"));
       },
       {"unlabeled-processes"}},
      {"kernel threads alone",
       [](SELinuxReport& r, FindingInputs&) {
         r.ps_overview.clear();
         // These records hold no size, so it is the missing name that tells a kernel thread from a
         // user process in kernel_t.
         r.processes = {ProcessInfo{.pid = 2,
                                    .name = std::nullopt,
                                    .limits = {},
                                    .cgroup = {},
                                    .selinux_context = "system_u:system_r:kernel_t:s0"}};
       },
       {}},
      {"permissive types read, none there",
       [](SELinuxReport& r, FindingInputs&) { r.permissive_types.emplace(); },
       {}},
      {"a permissive domain",
       [](SELinuxReport& r, FindingInputs&) { r.permissive_types = {{"dhcpc_t"}}; },
       {"permissive-domains"}},
      {"denials a boolean mends",
       [](SELinuxReport& r, FindingInputs&) {
         r.avc_denial_groups = {group(DenialVerdict::boolean, 3, "setsebool -P b on")};
       },
       {"denials"}},
      {"boolean set without -P",
       [](SELinuxReport&, FindingInputs& in) {
         // a_bool is on now and off on disk, which is the finding; b_bool is off in both places.
         in.disk_booleans = {{{"a_bool", false}, {"b_bool", false}}};
       },
       {"booleans-not-persistent"}},
      {"booleans as on disk",
       [](SELinuxReport&, FindingInputs& in) {
         // c_bool is on disk but not in the report, so there is no current value to compare and it
         // gives nothing.
         in.disk_booleans = {{{"a_bool", true}, {"b_bool", false}, {"c_bool", true}}};
       },
       {}},
      {"pending boolean",
       [](SELinuxReport& r, FindingInputs&) { r.booleans[1].pending = true; },
       {"booleans-not-persistent"}},
      {"relabel paths",
       [](SELinuxReport& r, FindingInputs&) {
         r.selinux_status->relabel_paths = {{"/var/www/html", 12}};
       },
       {"relabel-needed"}},
      {"unread source",
       [](SELinuxReport& r, FindingInputs&) {
         r.unread_sources = {{"sudo dmesg", "sudo asked for a password and there is no terminal"}};
       },
       {"reads-refused"}},
      {"mcstrans installed",
       [](SELinuxReport&, FindingInputs& in) {
         in.troubleshooting_daemons = {"/usr/sbin/mcstransd"};
       },
       {"troubleshooting-daemons"}},
      {"unreadable command line, unknown family",
       [](SELinuxReport&, FindingInputs& in) {
         in.kernel_cmdline = std::nullopt;
         in.family = OsFamily::unknown;
       },
       {}},
      {"worst first, then in the table's order",
       [](SELinuxReport& r, FindingInputs& in) {
         // Triggers twelve findings at once, set in an order unlike the table's. The severity
         // shows in the result: booleans-not-persistent stands before relabel-needed in the table
         // but comes after it here, and denials falls to the very end.
         in.troubleshooting_daemons = {"/usr/sbin/setroubleshootd"};
         r.unread_sources = {{"sudo semodule -l", "timed out"}};
         r.booleans[0].pending = false;
         r.selinux_status->relabel_paths = {{"/srv", 1}};
         r.ps_overview.push_back(ps(5, "unlabeled_t", 1, "x"));
         r.ps_overview.push_back(ps(6, "unconfined_service_t", 1, "y"));
         r.policy_type = std::nullopt;
         r.configured_mode = "enforcing";
         // current_mode stays "enforcing": the mode read before the switch outranks it, so
         // mode-permissive and config-drift appear.
         in.run.original_mode = "permissive";
         in.kernel_cmdline = "enforcing=0";
         // A group that is not explained makes the denials finding merely informational, which is
         // why it sorts last.
         r.avc_denial_groups = {group(DenialVerdict::not_explained, 1)};
         r.permissive_types = {{"x_t"}};
       },
       {"kernel-cmdline", "mode-permissive", "config-drift", "policy-missing", "permissive-domains",
        "unconfined-daemons", "unlabeled-processes", "relabel-needed", "reads-refused",
        "booleans-not-persistent", "troubleshooting-daemons", "denials"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(evaluate(c.change)), c.want) << c.what;
  }
}

TEST(Checks, ModeAndConfigurationFixesLeadToEnforcing) {
  auto findings = evaluate([](SELinuxReport& r, FindingInputs& in) {
    r.configured_mode = "permissive";
    in.run.original_mode = "permissive";
  });
  const Finding& permissive = find(findings, "mode-permissive");
  EXPECT_EQ(permissive.severity, Severity::high);
  // Two commands, because both the running mode and the configured one are permissive: the first
  // acts at once, the second holds from the next boot.
  EXPECT_EQ(permissive.fix,
            (std::vector<std::string>{
                "setenforce 1", "sed -i 's/^SELINUX=.*/SELINUX=enforcing/' /etc/selinux/config"}));

  // Assigning to findings destroys the old elements, so the permissive reference above must not be
  // used from here on. The same holds for drift after the next assignment.
  findings = evaluate([](SELinuxReport& r, FindingInputs&) { r.configured_mode = "permissive"; });
  const Finding& drift = find(findings, "config-drift");
  EXPECT_EQ(drift.title,
            "The run-time mode (enforcing) differs from the configuration (permissive): the next "
            "boot will be permissive");
  EXPECT_EQ(drift.fix, std::vector<std::string>{
                           "sed -i 's/^SELINUX=.*/SELINUX=enforcing/' /etc/selinux/config"});

  // The command line decides the next boot over the configuration.
  findings = evaluate([](SELinuxReport&, FindingInputs& in) {
    in.run.original_mode = "permissive";
    in.kernel_cmdline = "enforcing=0";
  });
  EXPECT_EQ(find(findings, "config-drift").title,
            "The run-time mode (permissive) differs from the configuration (enforcing): the next "
            "boot will be permissive");
  // The configuration already says enforcing, so no edit of the file is offered here. The boot
  // parameter belongs to the kernel-cmdline finding, which carries its own commands.
  EXPECT_EQ(find(findings, "config-drift").fix, std::vector<std::string>{"setenforce 1"});
  EXPECT_EQ(find(findings, "config-drift").evidence.back(),
            "enforcing=0 in /proc/cmdline: the next boot is permissive whatever the configuration "
            "says");
}

TEST(Checks, BootParameterFixPerFamily) {
  struct Case {
    const char* cmdline;
    OsFamily family;
    std::vector<std::string> fix;
  };
  const std::string grub = " /etc/default/grub";
  // The sed patterns demand a blank or a quotation mark on both sides of the parameter, so a
  // longer word that contains it is left alone, and \1\2 puts those neighbours back: quiet
  // enforcing=0" becomes quiet followed by a blank and the quotation mark. A security= value
  // naming another module is replaced, not removed, while grubby drops parameters by name in a
  // single command.
  const Case cases[] = {
      {"ro selinux=0 enforcing=0",
       OsFamily::rhel,
       {"grubby --update-kernel ALL --remove-args \"selinux enforcing\""}},
      {"ro security=selinux enforcing=0",
       OsFamily::debian,
       {"sed -i 's/\\([ \"]\\)enforcing=0\\([ \"]\\)/\\1\\2/g'" + grub, "update-grub"}},
      {"ro security=apparmor",
       OsFamily::debian,
       {"sed -i 's/\\([ \"]\\)security=apparmor\\([ \"]\\)/\\1security=selinux\\2/g'" + grub,
        "update-grub"}},
      // Without security=selinux another module would take over again.
      {"selinux=0",
       OsFamily::suse,
       {"sed -i 's/\\([ \"]\\)selinux=0\\([ \"]\\)/\\1\\2/g'" + grub,
        "sed -i 's/^GRUB_CMDLINE_LINUX=\"/&security=selinux /'" + grub,
        "grub2-mkconfig -o /boot/grub2/grub.cfg"}},
      {"lsm=yama,apparmor security=apparmor",
       OsFamily::debian,
       {"sed -i 's/\\([ \"]\\)lsm=yama,apparmor\\([ \"]\\)/\\1\\2/g'" + grub,
        "sed -i 's/\\([ \"]\\)security=apparmor\\([ \"]\\)/\\1security=selinux\\2/g'" + grub,
        "update-grub"}},
      {"security=selinux enforcing=0.0", OsFamily::debian, {}},  // not zero: no finding at all
      {"security=selinux \"enforcing=0\"",
       OsFamily::debian,
       {"sed -i 's/\\([ \"]\\)enforcing=0\\([ \"]\\)/\\1\\2/g'" + grub, "update-grub"}},
      {"selinux=0", OsFamily::unknown, {}},
  };
  for (const Case& c : cases) {
    auto findings = evaluate([&](SELinuxReport&, FindingInputs& in) {
      in.kernel_cmdline = c.cmdline;
      in.family = c.family;
    });
    // Collected by hand instead of with find, which would record a failure for the enforcing=0.0
    // row, where no such finding exists. An empty list is what that row and the unknown family
    // both expect.
    std::vector<std::string> fix;
    for (const Finding& f : findings) {
      if (f.id == "kernel-cmdline") fix = f.fix;
    }
    EXPECT_EQ(fix, c.fix) << c.cmdline;
  }
}

TEST(Checks, PackageFixesPerFamily) {
  // Returns a copy, since the return type is deduced without the reference. That matters because
  // the vector from evaluate is gone once the lambda returns.
  auto policy_fix = [](OsFamily family, std::optional<std::string> type) {
    return find(evaluate([&](SELinuxReport& r, FindingInputs& in) {
                  in.family = family;
                  r.policy_type = type;
                  in.policy_directory_exists = false;
                }),
                "policy-missing");
  };
  // With no SELINUXTYPE line there is nothing to substitute, so the command appends one. In the
  // next check the line exists with an empty value, so sed rewrites it instead. The policy filled
  // in follows the family: default on Debian, targeted on RHEL.
  EXPECT_EQ(policy_fix(OsFamily::debian, std::nullopt).fix,
            (std::vector<std::string>{"apt-get install selinux-policy-default",
                                      "echo SELINUXTYPE=default >> /etc/selinux/config"}));
  EXPECT_EQ(policy_fix(OsFamily::rhel, "").fix,
            (std::vector<std::string>{
                "dnf install selinux-policy-targeted",
                "sed -i 's/^SELINUXTYPE=.*/SELINUXTYPE=targeted/' /etc/selinux/config"}));
  // The quotation marks are stripped for the title, the directory and the package name, but the
  // evidence shows the value as it was configured.
  const Finding mls = policy_fix(OsFamily::suse, "\"mls\"");
  EXPECT_EQ(mls.title, "The configured SELinux policy (mls) is not installed");
  EXPECT_EQ(mls.evidence, std::vector<std::string>{"SELINUXTYPE=\"mls\" in /etc/selinux/config, "
                                                   "but /etc/selinux/mls/policy does not exist"});
  EXPECT_EQ(mls.fix, std::vector<std::string>{"zypper install selinux-policy-mls"});
  EXPECT_TRUE(policy_fix(OsFamily::unknown, "mls").fix.empty());

  // Copies the commands out before the temporary findings are destroyed. The two daemons lie in
  // different directories, and both are still matched to their packages.
  auto daemons_fix = [](OsFamily family) {
    return find(evaluate([&](SELinuxReport&, FindingInputs& in) {
                  in.family = family;
                  in.troubleshooting_daemons = {"/usr/sbin/setroubleshootd", "/sbin/mcstransd"};
                }),
                "troubleshooting-daemons")
        .fix;
  };
  // One daemon has a different package name on each family: setroubleshootd belongs to
  // setroubleshoot-server here and to setroubleshoot on Debian, while mcstrans is the same on
  // both.
  EXPECT_EQ(daemons_fix(OsFamily::rhel),
            std::vector<std::string>{"dnf remove setroubleshoot-server mcstrans"});
  EXPECT_EQ(daemons_fix(OsFamily::debian),
            std::vector<std::string>{"apt-get purge setroubleshoot mcstrans"});
  EXPECT_TRUE(daemons_fix(OsFamily::unknown).empty());

  EXPECT_EQ(
      find(evaluate(not_present), "selinux-not-active").fix,
      (std::vector<std::string>{"apt-get install selinux-basics selinux-policy-default auditd",
                                "selinux-activate", "reboot"}));
}

TEST(Checks, ProcessEvidenceIsCappedAndNamesPidTypeAndCommand) {
  auto findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    // Twelve matches exceed the cap of ten evidence lines: nine are listed, pid 100 to 108, and
    // the tenth line counts the other three. The title still gives the full twelve.
    for (int i = 0; i < 12; ++i) {
      r.ps_overview.push_back(
          ps(100 + i, "unconfined_service_t", 5, "/opt/svc" + std::to_string(i)));
    }
    r.ps_overview.push_back(ps(200, "unlabeled_t", 5, "/usr/bin/" + std::string(100, 'x')));
  });
  const Finding& daemons = find(findings, "unconfined-daemons");
  EXPECT_EQ(daemons.title,
            "12 processes run as an unconfined service (unconfined_service_t or initrc_t)");
  // An assertion that stops the test, because front and back on an empty list would be undefined.
  ASSERT_EQ(daemons.evidence.size(), kMaxEvidence);
  EXPECT_EQ(daemons.evidence.front(), "pid 100 unconfined_service_t: /opt/svc0");
  EXPECT_EQ(daemons.evidence.back(), "and 3 more");
  EXPECT_TRUE(daemons.fix.empty());
  const Finding& unlabeled = find(findings, "unlabeled-processes");
  // "/usr/bin/" takes 9 characters, so 71 of the hundred x fit within the 80 of kMaxCommandText
  // before the dots.
  EXPECT_EQ(unlabeled.evidence, std::vector<std::string>{"pid 200 unlabeled_t: /usr/bin/" +
                                                         std::string(71, 'x') + "..."});
}

TEST(Checks, BooleanAndRelabelFixesAreOneCommandEach) {
  auto findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    // The values are the current one, then the pending one. httpd_x and zed differ and are
    // counted, ok does not. The command writes the current values, on and off, so that the machine
    // keeps behaving as it does now.
    r.booleans = {{"httpd_x", true, false}, {"ok", true, true}, {"zed", false, true}};
    // The title adds up all four entries, 4 + 2 + 1 + 1 = 8 files, although the command names
    // three directories. /var/www/html/a is covered by /var/www, but /var/wwwx merely shares its
    // first letters and has to be named itself.
    r.selinux_status->relabel_paths = {
        {"/var/www", 4}, {"/var/www/html/a", 2}, {"/srv/it's", 1}, {"/var/wwwx", 1}};
  });
  const Finding& booleans = find(findings, "booleans-not-persistent");
  EXPECT_EQ(booleans.title, "2 booleans will change at the next boot, policy reload or commit");
  EXPECT_EQ(booleans.fix, std::vector<std::string>{"setsebool -P httpd_x=on zed=off"});
  const Finding& relabel = find(findings, "relabel-needed");
  EXPECT_EQ(relabel.title, "8 files in 4 directories carry a label other than the policy's");
  EXPECT_EQ(relabel.evidence.front(), "/var/www (4 files)");
  EXPECT_EQ(relabel.evidence[2], "/srv/it's (1 file)");
  // A directory below another is left to its walk; the file names are quoted.
  EXPECT_EQ(relabel.fix,
            std::vector<std::string>{"restorecon -Rv '/srv/it'\\''s' /var/www /var/wwwx"});

  findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    // Eleven unrelated directories give one walk from the root instead of a long list of
    // arguments.
    for (int i = 0; i < 11; ++i) {
      r.selinux_status->relabel_paths.push_back({"/d" + std::to_string(i), 1});
    }
  });
  EXPECT_EQ(find(findings, "relabel-needed").fix, std::vector<std::string>{"restorecon -Rv /"});
}

TEST(Checks, PermissiveDomainsAndDenialsFromThePolicy) {
  auto findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    r.permissive_types = {{"dhcpc_t", "sandbox_t"}};
    // A module named permissive_ followed by the type is what ties dhcpc_t to semanage. sandbox_t
    // has no such module, so it is reported as part of the policy and left out of the command.
    r.selinux_status->loaded_modules = {{"base"}, {"permissive_dhcpc_t"}};
  });
  const Finding& permissive = find(findings, "permissive-domains");
  EXPECT_EQ(permissive.title, "2 domains are permissive: their processes are denied nothing");
  EXPECT_EQ(permissive.evidence,
            (std::vector<std::string>{"dhcpc_t (module permissive_dhcpc_t)",
                                      "sandbox_t (declared permissive by the policy itself)"}));
  // Only a type semanage made permissive can be taken back with it.
  EXPECT_EQ(permissive.fix, std::vector<std::string>{"semanage permissive -d dhcpc_t"});
  // No modules are listed here, so the type cannot be traced to one, and the command is offered
  // all the same.
  findings = evaluate([](SELinuxReport& r, FindingInputs&) { r.permissive_types = {{"x_t"}}; });
  EXPECT_EQ(find(findings, "permissive-domains").fix,
            std::vector<std::string>{"semanage permissive -d x_t"});

  findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    // The evidence sums by verdict: the boolean groups hold 2 + 1 + 1 = 4 denials, and all five
    // groups 4 + 2 + 1 + 1 + 1 = 9. httpd_x is the remedy of two groups and must come out once.
    // The constraint group has no remedy and adds no command.
    r.avc_denial_groups = {group(DenialVerdict::allow_rule_missing, 4, "allow a b:file read;"),
                           group(DenialVerdict::boolean, 2, "setsebool -P httpd_x on"),
                           group(DenialVerdict::constraint, 1),
                           group(DenialVerdict::boolean, 1, "setsebool -P httpd_x on"),
                           group(DenialVerdict::boolean, 1, "setsebool -P nis_enabled on")};
  });
  const Finding& denials = find(findings, "denials");
  EXPECT_EQ(denials.severity, Severity::medium);
  EXPECT_EQ(denials.title, "9 AVC denials in 5 groups of source type, target type and class");
  EXPECT_EQ(denials.evidence, (std::vector<std::string>{"allow_rule_missing: 1 group, 4 denials",
                                                        "boolean: 3 groups, 4 denials",
                                                        "constraint: 1 group, 1 denial"}));
  // Each group's first remedy, once.
  EXPECT_EQ(denials.fix,
            (std::vector<std::string>{"allow a b:file read;", "setsebool -P httpd_x on",
                                      "setsebool -P nis_enabled on"}));
  findings = evaluate([](SELinuxReport& r, FindingInputs&) {
    // Neither verdict leaves something to mend, so the severity drops from medium to info and no
    // command is given.
    r.avc_denial_groups = {group(DenialVerdict::not_explained, 1),
                           group(DenialVerdict::allowed_now, 2)};
  });
  EXPECT_EQ(find(findings, "denials").severity, Severity::info);
  EXPECT_TRUE(find(findings, "denials").fix.empty());
}

TEST(Checks, BooleansLostAtTheNextBootAndPending) {
  auto findings = evaluate([](SELinuxReport& r, FindingInputs& in) {
    r.booleans = {{"httpd_can_network_connect", true, true}, {"deny_ptrace", false, true}};
    // Listed in another order than the report's booleans, so the two have to be matched by name
    // and not by position.
    in.disk_booleans = {{{"deny_ptrace", false}, {"httpd_can_network_connect", false}}};
    in.disk_policy_source = "/etc/selinux/default/policy/policy.33";
  });
  const Finding& booleans = find(findings, "booleans-not-persistent");
  EXPECT_EQ(booleans.title, "2 booleans will change at the next boot, policy reload or commit");
  EXPECT_EQ(booleans.evidence,
            (std::vector<std::string>{
                "httpd_can_network_connect: on now, off in /etc/selinux/default/policy/policy.33 "
                "(lost at the next boot or policy reload)",
                "deny_ptrace: off now, on pending and not committed (the next commit of any "
                "boolean applies it)"}));
  // Both end up with the value they have now: on is written to disk for the first, and off
  // replaces the pending on for the second.
  EXPECT_EQ(booleans.fix,
            std::vector<std::string>{"setsebool -P httpd_can_network_connect=on deny_ptrace=off"});
}

TEST(Checks, SmallHelpers) {
  EXPECT_EQ(text::shell_word("/var/www-1.2/a=b,c"), "/var/www-1.2/a=b,c");
  EXPECT_EQ(text::shell_word("a b"), "'a b'");
  EXPECT_EQ(text::shell_word("$HOME"), "'$HOME'");
  // An empty word must still be quoted, or the shell would drop the argument altogether.
  EXPECT_EQ(text::shell_word(""), "''");
  // "enforcingly" passes because a matching beginning is enough, and " permissive" because the
  // value is trimmed first.
  for (const char* s : {"enforcing", " permissive", "DISABLED", "enforcingly"}) {
    EXPECT_TRUE(boot_mode_of(s)) << s;
  }
  EXPECT_EQ(boot_mode_of("\"enforcing\""), std::nullopt);
  // Shorter than "enforcing", so lower_prefix refuses it before comparing a letter.
  EXPECT_EQ(boot_mode_of("enforce"), std::nullopt);
}

}  // namespace
}  // namespace kavrel
