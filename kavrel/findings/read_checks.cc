// The checks of what kavrel could read and the tools beside it: privileged
// reads refused, troubleshooting services installed.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "kavrel/base/text.h"
#include "kavrel/denials/denial_fields.h"
#include "kavrel/findings/check_kit.h"

namespace kavrel::checks {

Found reads_refused(const SELinuxReport& r, const FindingInputs&) {
  if (r.unread_sources.empty()) return std::nullopt;
  Lines evidence;
  for (const UnreadSource& s : r.unread_sources) evidence.push_back(s.source + ": " + s.reason);
  return make("reads-refused", Severity::medium,
              plural(r.unread_sources.size(), "privileged source", "privileged sources") +
                  " could not be read: the report is incomplete there",
              std::move(evidence), {});
}

Found troubleshooting_daemons(const SELinuxReport&, const FindingInputs& in) {
  if (in.troubleshooting_daemons.empty()) return std::nullopt;
  Lines packages;
  for (const std::string& path : in.troubleshooting_daemons) {
    if (path.ends_with("/mcstransd")) {
      packages.push_back("mcstrans");
    } else {
      packages.push_back(in.family == OsFamily::debian ? "setroubleshoot"
                                                       : "setroubleshoot-server");
    }
  }
  Lines fix;
  if (auto remove = package_command(in.family, false, packages)) fix.push_back(*remove);
  return make("troubleshooting-daemons", Severity::low,
              "SELinux troubleshooting services are installed (setroubleshoot, mcstrans)",
              in.troubleshooting_daemons, std::move(fix));
}

}  // namespace kavrel::checks
