#include "kavrel/denials/remedy_labels.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "kavrel/base/path.h"
#include "kavrel/base/text.h"
#include "kavrel/denials/remedies.h"
#include "kavrel/policy/remedy_queries.h"

namespace kavrel {

namespace {

// A rule whose source stands for more domains than this shares the type
// through a broad attribute: it does not make the type the domain's own.
constexpr unsigned long kOwnRuleSources = 4;

// How many of the best types for a custom tree are proven before giving up.
constexpr std::size_t kTreeTypesTried = 4;

AccessQuery query_with(const AVCDenialGroup& g, std::string tcontext) {
  return {g.scontext, std::move(tcontext), g.tclass, g.permissions};
}

bool content_like(std::string_view type) {
  return type.find("_content") != std::string_view::npos ||
         type.find("_share") != std::string_view::npos;
}

// The file types a custom tree could be given, best first: types for
// content named after the domain, other content types, then other types
// named after it; within each, a customizable type (one an administrator
// sets by hand to share a tree among services, such as public_content_t)
// after the others, then the types the file contexts use most (the trees
// the policy itself gives them), then by name.
std::vector<std::string> tree_types(const AVCDenialGroup& g, UsableTypes& usable,
                                    const FileContexts& contexts) {
  std::string_view stem = type_stem(g.source_type);
  struct Candidate {
    std::string name;
    int tier;
    bool shared;
    std::size_t uses;
  };
  std::vector<Candidate> found;
  auto wanted = [stem](std::string_view name) {
    return type_stem(name) == stem || content_like(name);
  };
  for (const UsableType& t :
       usable.of(g.source_type, g.tclass, g.permissions, "file_type", wanted)) {
    if (t.source_breadth > kOwnRuleSources) continue;
    const bool named = type_stem(t.name) == stem;
    const bool content = content_like(t.name);
    if (!named && !content) continue;
    int tier = content && named ? 0 : content ? 1 : 2;
    found.push_back({t.name, tier, contexts.customizable(t.name), contexts.uses(t.name)});
  }
  auto key = [](const Candidate& c) {
    return std::tuple<int, bool, std::size_t, const std::string&>(c.tier, c.shared, ~c.uses,
                                                                  c.name);
  };
  std::sort(found.begin(), found.end(),
            [&](const Candidate& a, const Candidate& b) { return key(a) < key(b); });
  std::vector<std::string> out;
  for (Candidate& c : found) out.push_back(std::move(c.name));
  return out;
}

std::string joined_words(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const std::string& w : words) quoted.push_back(text::shell_word(w));
  return text::join(quoted, " ");
}

std::optional<Remedy> custom_tree_remedy(const AVCDenialGroup& g, UsableTypes& usable,
                                         const FileContexts& contexts,
                                         const std::vector<std::string>& paths, char kind) {
  if (!generic_file_type(g.target_type)) return std::nullopt;
  // A directory the policy names on its own entry (/srv, /var/www) is not
  // part of a custom tree below it.
  auto default_type = [&](std::string_view dir) {
    std::optional<FileContexts::Match> m = contexts.match(dir, 'd');
    return m && !m->exact ? std::string(context_type(m->context)) : std::string();
  };
  // The best few are proven; a type further down is seldom the right one.
  std::vector<std::string> types = tree_types(g, usable, contexts);
  if (types.size() > kTreeTypesTried) types.resize(kTreeTypesTried);
  for (const std::string& type : types) {
    if (!usable.allows(query_with(g, with_type(g.tcontext, type)))) continue;
    std::vector<std::string> steps, trees;
    for (const std::string& p : paths) {
      auto [root, tree] = custom_tree(p, kind == 'd', g.target_type, default_type);
      if (std::find(trees.begin(), trees.end(), root) != trees.end()) continue;
      trees.push_back(root);
      const bool force = contexts.customizable(g.target_type);
      steps.push_back("semanage fcontext -a -t " + type + " " +
                      text::shell_word(fcontext_expression(root, tree)) + " && restorecon " +
                      (force ? "-F " : "") + (tree ? "-Rv " : "-v ") + text::shell_word(root));
    }
    return Remedy{RemedyKind::semanage_fcontext, text::join(steps, " && "),
                  text::join(trees, ", ") + " carries its default type " + g.target_type + "; " +
                      type + " is a type of " + g.source_type + "'s own that allows it"};
  }
  return std::nullopt;
}

}  // namespace

std::string with_type(std::string_view context, std::string_view type) {
  std::size_t role = context.find(':');
  std::size_t at = role == std::string_view::npos ? role : context.find(':', role + 1);
  if (at == std::string_view::npos) return std::string(context);
  std::size_t end = context.find(':', at + 1);
  std::string out(context.substr(0, at + 1));
  out += type;
  if (end != std::string_view::npos) out += context.substr(end);
  return out;
}

std::string_view type_stem(std::string_view type) { return type.substr(0, type.find('_')); }

std::vector<Remedy> file_label_remedies(const AVCDenialGroup& g, UsableTypes& usable,
                                        const FileContexts& contexts, bool constraint) {
  const char kind = file_kind_of_class(g.tclass);
  std::vector<std::string> paths = group_paths(g.names);
  if (kind == 0 || paths.empty() || contexts.empty()) return {};
  // Every path's default context; a path the file contexts leave unlabelled
  // leaves the group's remedy unknown.
  std::vector<std::string> defaults;
  for (const std::string& p : paths) {
    std::optional<std::string> c = contexts.lookup(p, kind);
    if (!c) return {};
    defaults.push_back(std::move(*c));
  }
  const std::string_view type = context_type(defaults.front());
  const bool same_default = std::all_of(defaults.begin(), defaults.end(),
                                        [&](const auto& c) { return context_type(c) == type; });
  if (!same_default) return {};
  if (type != g.target_type) {
    // A constraint compares the user, role or level, which only a forced
    // relabel resets; so does a customizable type, which restorecon keeps.
    const bool force = constraint || contexts.customizable(g.target_type);
    std::string target = force ? defaults.front() : with_type(g.tcontext, type);
    if (!usable.allows(query_with(g, target))) return {};
    return {Remedy{RemedyKind::restorecon,
                   std::string("restorecon ") + (force ? "-F " : "") +
                       (kind == 'd' ? "-Rv " : "-v ") + joined_words(paths),
                   "the policy's file contexts give " + std::string(type) + " where it carries " +
                       g.target_type + ", and " + std::string(type) + " allows it"}};
  }
  if (constraint) return {};
  std::vector<Remedy> out;
  if (std::optional<Remedy> tree = custom_tree_remedy(g, usable, contexts, paths, kind)) {
    out.push_back(std::move(*tree));
  }
  return out;
}

std::vector<Remedy> port_label_remedies(const AVCDenialGroup& g, UsableTypes& usable) {
  const std::string protocol = port_protocol(g.tclass);
  const bool port_access = std::all_of(g.permissions.begin(), g.permissions.end(), [](auto& p) {
    return p == "name_bind" || p == "name_connect";
  });
  const bool numeric = std::all_of(g.ports.begin(), g.ports.end(), [](const std::string& p) {
    return !p.empty() &&
           std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
  });
  if (protocol.empty() || !port_access || g.ports.empty() || !numeric ||
      !generic_port_type(g.target_type)) {
    return {};
  }
  std::string_view stem = type_stem(g.source_type);
  std::vector<UsableType> types = usable.of(g.source_type, g.tclass, g.permissions, "port_type");
  std::erase_if(types, [](const UsableType& t) {
    return t.source_breadth > kOwnRuleSources || generic_port_type(t.name);
  });
  // The domain's own port types first ("ssh" for sshd_t, "http" for httpd_t),
  // then those of the narrowest rule.
  auto own = [&](const UsableType& t) {
    std::string_view s = type_stem(t.name);
    return !s.empty() && (stem.starts_with(s) || s.starts_with(stem));
  };
  std::stable_sort(types.begin(), types.end(), [&](const UsableType& a, const UsableType& b) {
    return std::tuple(!own(a), a.source_breadth, a.target_breadth, a.name) <
           std::tuple(!own(b), b.source_breadth, b.target_breadth, b.name);
  });
  // Another service's port type stands aside when the domain has one of its own.
  if (!types.empty() && own(types.front())) {
    std::erase_if(types, [&](const UsableType& t) { return !own(t); });
  }
  std::vector<Remedy> out;
  for (const UsableType& t : types) {
    if (out.size() == 2) break;
    if (!usable.allows(query_with(g, with_type(g.tcontext, t.name)))) continue;
    std::vector<std::string> steps;
    for (const std::string& port : g.ports) {
      steps.push_back("semanage port -a -t " + t.name + " -p " + protocol + " " + port);
    }
    out.push_back({RemedyKind::semanage_port, text::join(steps, " && "),
                   "the port carries the generic " + g.target_type + "; " + g.source_type +
                       " may " + text::join(g.permissions, " and ") + " " + t.name +
                       " as the policy stands"});
  }
  return out;
}

}  // namespace kavrel
