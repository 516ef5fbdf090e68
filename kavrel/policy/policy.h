// A binary SELinux policy as the kernel loads it, and what kavrel asks of it:
// the types it marks permissive, its booleans with their values in this image,
// and whether it allows an access a denial names (and if not, which layer
// forbids it and which boolean would allow it). The one owner of libsepol's
// state (sepol_policy.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct kv_policy;

namespace kavrel {

/// One boolean of a policy image, with its value in that image.
struct PolicyBoolean {
  std::string name;
  bool value;
  bool operator==(const PolicyBoolean&) const = default;
};

/// An access that a denial names: whole contexts (with their MLS level in an
/// MLS policy), the object class and the permissions; with `ioctl` among
/// them, the ioctl commands the denials name (`ioctlcmd=`), if any.
struct AccessQuery {
  std::string scontext;
  std::string tcontext;
  std::string tclass;
  std::vector<std::string> permissions;
  std::vector<unsigned> ioctl_commands = {};
};

/// A boolean that alone would allow an access: its current value, and how
/// many (source type, target type) pairs its narrowest rule for the access
/// covers, so that the narrowest can be offered first.
struct BooleanFix {
  std::string name;
  bool current;
  unsigned long breadth;
  bool operator==(const BooleanFix&) const = default;
};

/// What the policy says of an access: the first layer that forbids it, in the
/// kernel's order of checking (type enforcement, constraints, roles, bounds).
struct AccessDecision {
  enum class Kind {
    allowed,             // every permission is allowed
    allow_rule_missing,  // type enforcement denies, and no single boolean would allow it;
                         // `constraint` holds the constraint that would forbid it too, if any
    boolean,             // type enforcement denies; each boolean of `booleans` would allow it
    constraint,          // a constraint forbids it; `constraint` holds its text
    role,                // the source role may not reach the target role
    bounds,              // a type bound forbids it
    unknown_type,        // `unknown` names the type the policy lacks
    unknown_class,       // `unknown` names the class
    unknown_permission,  // the class has none of the permissions; `unknown` names the first
    invalid_context,     // the types are known but a context is not valid in this policy
    allowxperm_missing,  // every permission passes, but no allowxperm rule lets
                         // `refused_ioctls` through
  };
  Kind kind = Kind::allowed;
  bool permissive_domain = false;         // the source type is permissive in the policy
  std::vector<BooleanFix> booleans = {};  // narrowest first, then by name
  std::string constraint = {};
  // For allow_rule_missing and boolean on a class that constrains a
  // permission asked: whether an allow rule of the missing permissions would
  // let the whole access through (decided with the rule); absent elsewhere.
  std::optional<bool> allowed_with_rule = std::nullopt;
  std::string unknown = {};
  // The ioctl commands asked that the extended-permission rules refuse, in
  // the order asked, whatever the kind.
  std::vector<unsigned> refused_ioctls = {};
  // The permissions asked that the class lacks, in the order asked, when it
  // has some of the others: the kind is theirs.
  std::vector<std::string> unknown_permissions = {};
  bool operator==(const AccessDecision&) const = default;
};

struct PolicyLoad;

class SELinuxPolicy {
 public:
  /// Reads a binary kernel policy image (the bytes of selinuxfs `policy` or a
  /// `policy.NN` file).
  static PolicyLoad load(std::string_view image);

  /// The newest policy version the linked libsepol reads.
  static unsigned newest_version();

  SELinuxPolicy(SELinuxPolicy&&) noexcept;
  SELinuxPolicy& operator=(SELinuxPolicy&&) noexcept;
  ~SELinuxPolicy();

  /// The image's policy version, and whether it is an MLS policy.
  unsigned version() const;
  bool mls() const;

  /// The types marked permissive, in name order.
  std::vector<std::string> permissive_types() const;

  /// The booleans with their values in this image, in name order.
  std::vector<PolicyBoolean> booleans() const;

  /// Asks whether the policy allows the access.
  AccessDecision decide(const AccessQuery& query);

  /// Changes the image in memory as the loaded policy changes at run time
  /// (setsebool, semanage permissive); false when the name is unknown.
  bool set_boolean(const std::string& name, bool value);
  bool set_permissive(const std::string& type, bool permissive);

  /// libsepol's state of this policy, for the queries of other files.
  kv_policy* handle() { return policy_.get(); }

 private:
  struct Free {
    void operator()(kv_policy* policy) const;
  };
  explicit SELinuxPolicy(kv_policy* policy) : policy_(policy) {}
  std::unique_ptr<kv_policy, Free> policy_;
};

/// A loaded policy, or why the image could not be read ("it is a version 36
/// policy, and kavrel reads versions 15 to 35").
struct PolicyLoad {
  std::optional<SELinuxPolicy> policy;
  std::string error;
};

}  // namespace kavrel
