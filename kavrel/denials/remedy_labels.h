// The label remedies of a group: a relabel or a custom tree's file-context
// rule for the files it names, a port type for the ports it names. Each is
// proven on the policy; those that are not are left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kavrel/denials/denial_group.h"
#include "kavrel/policy/file_contexts.h"
#include "kavrel/policy/policy.h"
#include "kavrel/policy/remedy_queries.h"

namespace kavrel {

/// A relabel (restorecon) or a custom tree's rule (semanage fcontext), or
/// nothing, for a group of a file class whose paths are known.
std::vector<Remedy> file_label_remedies(const AVCDenialGroup& group, UsableTypes& usable,
                                        const FileContexts& contexts, bool constraint);

/// Port labels (semanage port) for a group that binds or connects to ports
/// of a generic type: at most two, the domain's own port types first.
std::vector<Remedy> port_label_remedies(const AVCDenialGroup& group, UsableTypes& usable);

/// `context` with its type field replaced.
std::string with_type(std::string_view context, std::string_view type);

/// The first word of a type name before "_" ("httpd" of httpd_sys_content_t).
std::string_view type_stem(std::string_view type);

}  // namespace kavrel
