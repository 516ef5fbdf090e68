// What one report collects: the switches of report assembly, of which the
// extended status collector looks at the eight extended ones. Explanations
// of the denials need the denials. Every switch defaults to on.
#pragma once

namespace kavrel {

struct Switches {
  bool include_booleans = true;
  bool include_proc_data = true;
  bool include_ps_overview = true;
  bool include_linux_type_version = true;
  bool include_avc_stats = true;
  bool include_loaded_modules = true;
  bool include_policy_enforcement = true;
  bool include_alternative_policies = true;
  bool include_policy_version = true;
  bool include_policy_type = true;
  bool include_avc_denials = true;
  bool include_relabel_paths = true;
  bool include_avc_explanations = true;

  /// Every switch off.
  static constexpr Switches none() {
    return {false, false, false, false, false, false, false,
            false, false, false, false, false, false};
  }

  /// At least one of the eight extended switches is on.
  constexpr bool any_extended() const {
    return include_avc_stats || include_loaded_modules || include_policy_enforcement ||
           include_alternative_policies || include_policy_version || include_policy_type ||
           include_avc_denials || include_relabel_paths;
  }

  bool operator==(const Switches&) const = default;
};

}  // namespace kavrel
