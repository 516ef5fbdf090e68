// The kernel command line as the kernel itself reads it (/proc/cmdline):
// parameters separated by white space, double quotes keeping white space
// inside one parameter and dropped around a value, and "--" ending the
// kernel's parameters (what follows goes to init). A parameter given twice
// takes its last value, as the kernel's handlers do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::cmdline {

struct Parameter {
  std::string name;
  std::optional<std::string> value;  // absent for a bare word ("quiet")
  bool operator==(const Parameter&) const = default;
};

/// Every kernel parameter in order, up to a lone "--".
std::vector<Parameter> parse(std::string_view cmdline);

/// The last value given to `name`, or absent when it is not given with one.
std::optional<std::string> last_value(const std::vector<Parameter>& params, std::string_view name);

/// True when the kernel reads `value` as the number 0 ("0", "00", "0x0"),
/// as its unsigned-number parser of boot options does.
bool reads_as_zero(std::string_view value);

/// What on the command line keeps SELinux from running as configured, each
/// parameter as written ("selinux=0"): `selinux=0`, an `lsm=` list without
/// selinux, or (without `lsm=`, which overrides it) a `security=` naming
/// another module keep it from starting; `enforcing=0` starts it permissive.
struct Overrides {
  std::vector<std::string> disabling;   // SELinux does not start at all
  std::vector<std::string> permissive;  // SELinux starts permissive
  bool empty() const { return disabling.empty() && permissive.empty(); }
};
Overrides selinux_overrides(const std::vector<Parameter>& params);

}  // namespace kavrel::cmdline
