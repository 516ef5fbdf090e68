/*
 * Turns the policy's decision on a denial group into a ranked list of remedies, each with a kind,
 * an optional command and a reason. find_remedies() branches on the kind of the decision; for a
 * type enforcement denial it gathers relabels, port labels, booleans and a module in that order,
 * and position is the only record of rank. The other helpers work on paths, names and group fields
 * alone and write the shell and policy text. The list is never returned empty: when nothing
 * applies, one entry explains why.
 */
#include "kavrel/denials/remedies.h"

#include <algorithm>
#include <array>

#include "kavrel/base/path.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/explain.h"
#include "kavrel/denials/remedy_labels.h"
#include "kavrel/policy/remedy_queries.h"

namespace kavrel {

namespace {

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// Flips the present value, since a boolean that is on may have to go off to allow the access. With
// -P the change survives a reboot.
std::string setsebool(const BooleanFix& b) {
  return "setsebool -P " + b.name + (b.current ? " off" : " on");
}

// The role field of a context "user:role:type[:level]".
std::string role_of(std::string_view context) {
  std::size_t at = context.find(':');
  if (at == std::string_view::npos) return {};
  std::string_view rest = context.substr(at + 1);
  return std::string(rest.substr(0, rest.find(':')));
}

// The name serves both as the module's identifier and as the stem of its files, so every character
// outside ASCII letters, digits and underscore becomes an underscore. httpd_t, shadow_t and file
// give "kavrel_httpd_t_shadow_t_file".
std::string module_name(const AVCDenialGroup& g) {
  std::string target = g.target_type == g.source_type ? "self" : g.target_type;
  std::string name = "kavrel_" + g.source_type + "_" + target + "_" + g.tclass;
  for (char& c : name) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) c = '_';
  }
  return name;
}

// The remedies of a group that type enforcement denies.
void type_enforcement_remedies(const AVCDenialGroup& g, const AccessDecision& decision,
                               UsableTypes& usable, const FileContexts* contexts,
                               std::vector<Remedy>& out) {
  SELinuxPolicy& policy = usable.policy();
  // Without file contexts there are no default labels to compare with, so relabelling is left out
  // and the search goes on with ports.
  if (contexts) {
    for (Remedy& r : file_label_remedies(g, usable, *contexts, false)) out.push_back(std::move(r));
  }
  for (Remedy& r : port_label_remedies(g, usable)) out.push_back(std::move(r));
  // Relies on `decision.booleans` being sorted from narrow to broad: the wording goes by index
  // alone and does not compare breadths.
  for (std::size_t i = 0; i < decision.booleans.size(); ++i) {
    const BooleanFix& b = decision.booleans[i];
    out.push_back({RemedyKind::setsebool, setsebool(b),
                   std::string(i == 0 ? "the narrowest boolean" : "a broader boolean") +
                       " that allows it (its rule covers " + std::to_string(b.breadth) +
                       (b.breadth == 1 ? " type pair)" : " type pairs)")});
  }
  // A boolean that alone allows it through every layer proves the module too:
  // the module's rule grants this pair what the boolean's rules grant it.
  // The ioctl commands that the policy judges by allowxperm rules pass once
  // the module's allowxperm rule names them: such a rule adds to the commands
  // allowed, whatever other rules name.
  const AVCDenialGroup known = known_permissions(g);
  // The decision has often tried the rule already (a class whose constraints
  // could still forbid it): it is not decided again.
  if (decision.kind == AccessDecision::Kind::boolean ||
      (decision.allowed_with_rule ? *decision.allowed_with_rule
                                  : allowed_with_rule(policy, {known.scontext, known.tcontext,
                                                               known.tclass, known.permissions}))) {
    // Written from `known` and not `g`, because a module that requires a permission its class
    // lacks cannot be installed.
    std::vector<std::string> rules = {allow_rule(known)};
    if (!decision.refused_ioctls.empty())
      rules.push_back(allowxperm_rule(g, decision.refused_ioctls));
    out.push_back({RemedyKind::allow_module, module_command(known, policy.mls(), rules),
                   decision.refused_ioctls.empty()
                       ? "a local module with exactly the group's allow rule"
                       : "a local module with exactly the group's allow and allowxperm rules"});
  }
}

}  // namespace

// Works on a copy, so the caller's group keeps its full list; the remaining permissions keep their
// order.
AVCDenialGroup known_permissions(const AVCDenialGroup& g) {
  AVCDenialGroup known = g;
  std::erase_if(known.permissions, [&](const std::string& p) {
    return std::find(g.unknown_permissions.begin(), g.unknown_permissions.end(), p) !=
           g.unknown_permissions.end();
  });
  return known;
}

// Takes two passes because a bare name may come before its path: {"shadow", "/etc/shadow"} gives
// {"/etc/shadow"}.
std::vector<std::string> group_paths(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (n.starts_with("/") && std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  for (const std::string& n : names) {
    if (n.starts_with("/")) continue;
    const bool named = std::any_of(out.begin(), out.end(), [&](const std::string& p) {
      // The size test keeps the index from wrapping below zero, and the slash test demands a whole
      // last component: "shadow" matches "/etc/shadow" but not "/etc/gshadow".
      return p.size() > n.size() && p.ends_with(n) && p[p.size() - n.size() - 1] == '/';
    });
    // One name that cannot be placed empties the whole result, since a remedy for the other paths
    // would not cover the group.
    if (!named) return {};
  }
  return out;
}

std::string port_protocol(std::string_view tclass) {
  for (std::string_view p : {"tcp", "udp", "sctp", "dccp"}) {
    // 7 is the length of "_socket". The exact size leaves no room for anything between prefix and
    // suffix: "tcp_socket" has 3 + 7 = 10 characters.
    if (tclass.size() == p.size() + 7 && tclass.starts_with(p) && tclass.ends_with("_socket")) {
      return std::string(p);
    }
  }
  return {};
}

bool generic_port_type(std::string_view type) {
  return one_of(type, {"unreserved_port_t", "reserved_port_t", "hi_reserved_port_t", "port_t"});
}

bool generic_file_type(std::string_view type) {
  return one_of(
      type, {"default_t", "file_t", "unlabeled_t", "var_t", "var_lib_t", "usr_t", "root_t", "mnt_t",
             "home_root_t", "user_home_dir_t", "user_home_t", "tmp_t", "user_tmp_t"});
}

// Climbs from `path` while the parent's default type is still `type`. If that holds for
// /srv/app/data and /srv/app but not for /srv, the path /srv/app/data/x gives {"/srv/app", true}.
std::pair<std::string, bool> custom_tree(
    std::string_view path, bool path_is_directory, std::string_view type,
    const std::function<std::string(std::string_view)>& default_type) {
  std::string root = path::lexically_normal(path);
  bool tree = path_is_directory;
  for (;;) {
    std::string parent = path::parent_directory(root);
    // The root directory is ruled out before its type is asked, so a rule never spans the whole
    // file system. A parent equal to `root` means the climb can go no further and would otherwise
    // loop forever.
    if (parent == "/" || parent == root || default_type(parent) != type) break;
    root = std::move(parent);
    tree = true;
  }
  return {root, tree};
}

// Unescaped, the dot in "/srv/a.b" would match any character. As a tree it becomes
// "/srv/a\.b(/.*)?", whose optional tail matches both the directory itself and all below it.
std::string fcontext_expression(std::string_view path, bool tree) {
  std::string out;
  for (char c : path) {
    if (std::string_view(".^$?*+|[](){}\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return tree ? out + "(/.*)?" : out;
}

std::string module_command(const AVCDenialGroup& g, bool mls) {
  return module_command(g, mls, {allow_rule(g)});
}

// Gives two command lines: the first writes the .te source, the second compiles, packages and
// installs it. The steps of the second are joined by &&, so a failed compile installs nothing.
std::string module_command(const AVCDenialGroup& g, bool mls,
                           const std::vector<std::string>& rules) {
  const std::string name = module_name(g);
  std::string perms = g.permissions.size() == 1 ? g.permissions.front()
                                                : "{ " + text::join(g.permissions, " ") + " }";
  std::string require = "require { type " + g.source_type + "; ";
  // A domain acting on itself has one type, which is required once.
  if (g.target_type != g.source_type) require += "type " + g.target_type + "; ";
  require += "class " + g.tclass + " " + perms + "; }";
  // The shell's printf repeats its format for each argument, so every quoted statement lands on a
  // line of its own.
  std::string out = "printf '%s\\n' ";
  out += text::shell_word("module " + name + " 1.0;");
  out += ' ';
  out += text::shell_word(require);
  for (const std::string& rule : rules) {
    out += ' ';
    out += text::shell_word(rule);
  }
  // Built piece by piece: one long concatenation trips a false alarm of
  // GCC 12's -Wrestrict at -O3.
  out += " > " + name + ".te\n";
  out += mls ? "checkmodule -M -m -o " : "checkmodule -m -o ";
  out += name + ".mod " + name + ".te && semodule_package -o " + name + ".pp -m " + name;
  out += ".mod && semodule -i " + name + ".pp";
  return out;
}

std::vector<Remedy> find_remedies(const AVCDenialGroup& g, const AccessDecision& decision,
                                  UsableTypes& usable, const FileContexts* contexts) {
  using Kind = AccessDecision::Kind;
  std::vector<Remedy> out;
  // Holds the reason for offering nothing; it is used only if `out` is still empty after the
  // switch.
  std::string none;
  switch (decision.kind) {
    case Kind::allowed:
      none = "the loaded policy allows it now";
      break;
    case Kind::allow_rule_missing:
    case Kind::boolean:
      type_enforcement_remedies(g, decision, usable, contexts, out);
      none = "no relabel, port label, boolean or rule that kavrel can prove would allow it";
      break;
    case Kind::allowxperm_missing: {
      // The permissions pass: the module holds only the allowxperm rule,
      // which lets exactly the refused commands through.
      AVCDenialGroup ioctl = g;
      // Narrows the copy so that the require block names only the permission that the allowxperm
      // rule uses.
      ioctl.permissions = {"ioctl"};
      out.push_back(
          {RemedyKind::allow_module,
           module_command(ioctl, usable.policy().mls(),
                          {allowxperm_rule(g, decision.refused_ioctls)}),
           "a local module with exactly the allowxperm rule of the refused ioctl commands"});
      break;
    }
    case Kind::constraint:
      // Booleans and modules are not tried here, because an allow rule cannot lift a constraint.
      if (contexts) out = file_label_remedies(g, usable, *contexts, true);
      none = "a constraint forbids it, and no relabel that kavrel can prove lifts it";
      break;
    case Kind::role:
      // The command is a policy statement and not a shell command, which is why the reason speaks
      // of a module of roles.
      out.push_back({RemedyKind::role_allow,
                     "allow " + role_of(g.scontext) + " " + role_of(g.tcontext) + ";",
                     "the policy lacks the role rule; it takes a policy module of roles"});
      break;
    case Kind::bounds:
      none = "a type bound forbids it: the bounded domain may not have more than its parent";
      break;
    case Kind::unknown_type:
    case Kind::unknown_class:
    case Kind::unknown_permission:
      none = "the loaded policy does not know " + decision.unknown;
      break;
    case Kind::invalid_context:
      none = "the loaded policy does not accept its contexts";
      break;
  }
  if (out.empty()) out.push_back({RemedyKind::none, std::nullopt, std::move(none)});
  return out;
}

}  // namespace kavrel
