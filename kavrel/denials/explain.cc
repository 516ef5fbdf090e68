/*
 * Turns the policy's decision on each denial group into a verdict, a fix, a constraint with its
 * likely cause, and remedies. explain_denials loads the policy image, sets the running booleans in
 * it if it came from disk, and passes the groups to explain_groups; without a usable policy it
 * calls unexplained instead. explain_groups asks the policy about one group at a time, stores the
 * answer through apply_decision and then looks for remedies. The groups are changed in place, and
 * the returned value tells only about the policy itself.
 */
#include "kavrel/denials/explain.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "kavrel/base/text.h"
#include "kavrel/denials/remedies.h"

namespace kavrel {

namespace {

// The fields of a context: user, role, type, and the MLS part ("s0:c1",
// "s0-s0:c0.c1023"), which may hold colons itself.
struct ContextFields {
  // These are views into the parsed context, valid only as long as that string lives. A field the
  // context lacks stays empty.
  std::string_view user, role, type, level;
};

// Cuts at the first three colons only, so "system_u:system_r:svirt_t:s0:c1" keeps "s0:c1" whole as
// its level.
ContextFields fields_of(std::string_view context) {
  ContextFields f;
  std::array<std::string_view*, 3> parts{&f.user, &f.role, &f.type};
  for (std::string_view* part : parts) {
    std::size_t colon = context.find(':');
    *part = context.substr(0, colon);
    // The last word is already stored here. Without this return, colon + 1 would wrap to 0 and the
    // same word would fill the remaining fields as well.
    if (colon == std::string_view::npos) return f;
    context.remove_prefix(colon + 1);
  }
  f.level = context;
  return f;
}

// The constraint of a decision with its likely cause before it.
std::string constraint_text(const AVCDenialGroup& group, const AccessDecision& decision) {
  std::optional<std::string> cause =
      constraint_cause(decision.constraint, group.scontext, group.tcontext);
  return cause ? *cause + ": " + decision.constraint : decision.constraint;
}

// The command sets the opposite of the current value, so a boolean that is off gives "on". With -P
// the value also outlasts a reboot.
std::string setsebool(const BooleanFix& b) {
  return "setsebool -P " + b.name + (b.current ? " off" : " on");
}

// The terms of a constraint text that libsepol marks as failed: the words
// between "(" and " -Fail-)".
std::vector<std::vector<std::string_view>> failed_terms(std::string_view constraint) {
  constexpr std::string_view kFail = " -Fail-)";
  std::vector<std::vector<std::string_view>> terms;
  for (std::size_t at = constraint.find(kFail); at != std::string_view::npos;
       at = constraint.find(kFail, at + kFail.size())) {
    // The nearest "(" before the mark opens the innermost term: "((u1 == u2 -Fail-)" gives the
    // words u1, == and u2.
    std::size_t open = constraint.rfind('(', at);
    if (open == std::string_view::npos) continue;
    terms.push_back(text::split_whitespace(constraint.substr(open + 1, at - open - 1)));
  }
  return terms;
}

// Both names must be whole words of the same term. Their order and the operator between them do
// not matter.
bool names(const std::vector<std::string_view>& term, std::string_view a, std::string_view b) {
  bool has_a = false, has_b = false;
  for (std::string_view word : term) {
    has_a = has_a || word == a;
    has_b = has_b || word == b;
  }
  return has_a && has_b;
}

// A term may compare low or high levels, so one name from each side is enough: "h1 dom h2" counts,
// but "l1 domby h1" does not, since both belong to the source.
bool names_levels(const std::vector<std::string_view>& term) {
  int source = 0, target = 0;
  for (std::string_view word : term) {
    source += word == "l1" || word == "h1";
    target += word == "l2" || word == "h2";
  }
  return source > 0 && target > 0;
}

std::string differ(const char* what, std::string_view source, std::string_view target) {
  return std::string("the source ") + what + " (" + std::string(source) + ") and target " + what +
         " (" + std::string(target) + ") are different";
}

}  // namespace

std::string allow_rule(const AVCDenialGroup& group) {
  // Within a rule "self" stands for the source type.
  std::string target = group.target_type == group.source_type ? "self" : group.target_type;
  std::string perms = group.permissions.size() == 1
                          ? group.permissions.front()
                          : "{ " + text::join(group.permissions, " ") + " }";
  return "allow " + group.source_type + " " + target + ":" + group.tclass + " " + perms + ";";
}

std::string allowxperm_rule(const AVCDenialGroup& group, std::vector<unsigned> commands) {
  // The loop below finds runs by comparing neighbours, so it needs ascending order, and a
  // duplicate would break a run in two. The list is a copy, which leaves the caller's order alone.
  std::sort(commands.begin(), commands.end());
  commands.erase(std::unique(commands.begin(), commands.end()), commands.end());
  auto hex = [](unsigned v) {
    char buf[16];
    // The prefix is written out because the "#" flag of printf would leave it off for zero.
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return std::string(buf);
  };
  std::vector<std::string> runs;
  // Each pass takes the longest run from i to j. The sorted list 0x5401, 0x5402, 0x5403, 0x5413
  // gives "0x5401-0x5403" and then "0x5413".
  for (std::size_t i = 0; i < commands.size();) {
    std::size_t j = i;
    while (j + 1 < commands.size() && commands[j + 1] == commands[j] + 1) ++j;
    std::string run = hex(commands[i]);
    if (j > i) run.append("-").append(hex(commands[j]));
    runs.push_back(std::move(run));
    i = j + 1;
  }
  std::string out = "allowxperm ";
  out.append(group.source_type).append(" ");
  out.append(group.target_type == group.source_type ? "self" : group.target_type);
  out.append(":").append(group.tclass).append(" ioctl ");
  // Only a single command goes without braces; a single run of several, such as 0x5401-0x5402,
  // still gets them.
  if (runs.size() == 1 && commands.size() == 1) {
    out.append(runs.front());
  } else {
    out.append("{ ").append(text::join(runs, " ")).append(" }");
  }
  return out.append(";");
}

std::optional<std::string> constraint_cause(std::string_view constraint, std::string_view scontext,
                                            std::string_view tcontext) {
  ContextFields s = fields_of(scontext), t = fields_of(tcontext);
  auto terms = failed_terms(constraint);
  auto any = [&](auto test) {
    for (const auto& term : terms) {
      if (test(term)) return true;
    }
    return false;
  };
  // Two things must hold for a cause: the field differs, and a failed term compares it. User is
  // tried before role and role before level, and the first that fits is the only one reported.
  if (s.user != t.user && any([](const auto& term) { return names(term, "u1", "u2"); })) {
    return differ("user", s.user, t.user);
  }
  if (s.role != t.role && any([](const auto& term) { return names(term, "r1", "r2"); })) {
    return differ("role", s.role, t.role);
  }
  if (s.level != t.level && any(names_levels)) return differ("level", s.level, t.level);
  return std::nullopt;
}

void apply_decision(AVCDenialGroup& group, const AccessDecision& decision) {
  using Kind = AccessDecision::Kind;
  group.permissive_domain = decision.permissive_domain;
  group.unknown_permissions = decision.unknown_permissions;
  // Most cases below set only some of these fields, so results of an earlier explanation are wiped
  // first.
  group.booleans.clear();
  group.remedies.clear();
  group.fix = std::nullopt;
  group.constraint = std::nullopt;
  switch (decision.kind) {
    case Kind::allowed:
      group.verdict = DenialVerdict::allowed_now;
      break;
    case Kind::allow_rule_missing:
      group.verdict = DenialVerdict::allow_rule_missing;
      {
        // The policy judges these commands by its allowxperm rules: the allow
        // rule alone would not let them through.
        std::string fix = allow_rule(known_permissions(group));
        if (!decision.refused_ioctls.empty()) {
          fix.push_back('\n');
          fix.append(allowxperm_rule(group, decision.refused_ioctls));
        }
        group.fix = std::move(fix);
        // A constraint that would forbid it too: the allow rule alone would
        // not be enough either.
        if (!decision.constraint.empty()) group.constraint = constraint_text(group, decision);
        break;
      }
    case Kind::allowxperm_missing:
      group.verdict = DenialVerdict::allowxperm_missing;
      group.fix = allowxperm_rule(group, decision.refused_ioctls);
      break;
    case Kind::boolean:
      group.verdict = DenialVerdict::boolean;
      for (const BooleanFix& b : decision.booleans) group.booleans.push_back({b.name, b.current});
      // front() needs a decision of this kind to carry at least one boolean. The policy's order is
      // kept, so its first choice becomes the fix.
      group.fix = setsebool(decision.booleans.front());
      break;
    case Kind::constraint:
      group.verdict = DenialVerdict::constraint;
      // No fix is set, because constraints apply on top of the allow rules and another allow rule
      // would not lift them.
      group.constraint = constraint_text(group, decision);
      break;
    case Kind::role: {
      group.verdict = DenialVerdict::role;
      // This is a rule between roles, not types: staff_r in the source and user_r in the target
      // give "allow staff_r user_r;".
      group.fix = "allow " + std::string(fields_of(group.scontext).role) + " " +
                  std::string(fields_of(group.tcontext).role) + ";";
      break;
    }
    case Kind::bounds:
      group.verdict = DenialVerdict::bounds;
      break;
    case Kind::unknown_type:
      group.verdict = DenialVerdict::unknown_type;
      break;
    case Kind::unknown_class:
      group.verdict = DenialVerdict::unknown_class;
      break;
    case Kind::unknown_permission:
      group.verdict = DenialVerdict::unknown_permission;
      break;
    case Kind::invalid_context:
      group.verdict = DenialVerdict::not_explained;
      break;
  }
}

void explain_groups(std::vector<AVCDenialGroup>& groups, SELinuxPolicy& policy,
                    const FileContexts* contexts) {
  // Made once and shared by the remedy searches of all the groups.
  UsableTypes usable(policy);
  for (AVCDenialGroup& group : groups) {
    AccessDecision decision = policy.decide(
        {group.scontext, group.tcontext, group.tclass, group.permissions, group.ioctl_commands});
    // Must come before the remedies are stored, since it clears them.
    apply_decision(group, decision);
    group.remedies = find_remedies(group, decision, usable, contexts);
    // Replaces the fix that apply_decision wrote. front() relies on find_remedies returning at
    // least one remedy, and one without a command leaves the group with no fix.
    group.fix = group.remedies.front().command;
  }
}

DenialExplanation unexplained(std::vector<AVCDenialGroup>& groups, std::string reason) {
  // As for a group whose contexts the policy cannot judge.
  for (AVCDenialGroup& group : groups) {
    apply_decision(group, {.kind = AccessDecision::Kind::invalid_context});
  }
  DenialExplanation out;
  if (!groups.empty()) out.error = std::move(reason);
  return out;
}

DenialExplanation explain_denials(std::vector<AVCDenialGroup>& groups, const PolicyRead& read,
                                  const RunningBooleans* running, const FileContexts* contexts) {
  if (!read.image) return unexplained(groups, read.reason);
  PolicyLoad load = SELinuxPolicy::load(read.image->bytes);
  if (!load.policy) {
    return unexplained(groups,
                       "the policy from " + read.image->source + " cannot be read: " + load.error);
  }
  std::string source = read.image->source;
  if (read.image->on_disk && running) {
    bool applied = false;
    for (const PolicyBoolean& b : running->values) {
      // set_boolean stands first so that it runs for every boolean; the other way round, || would
      // skip the rest after the first success. It returns false for a name the policy does not
      // know.
      applied = load.policy->set_boolean(b.name, b.value) || applied;
    }
    if (applied) source += ", with the booleans in force from " + running->source;
  }
  // The booleans have to be set by now, because the verdicts depend on them.
  explain_groups(groups, *load.policy, contexts);
  return DenialExplanation{.policy_source = std::move(source),
                           .error = std::nullopt,
                           .permissive_types = load.policy->permissive_types()};
}

}  // namespace kavrel
