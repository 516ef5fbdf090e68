// The remedies of a denial group, best first, as an expert would rank them:
// relabel the object (restorecon) > a file-context rule for a custom tree and
// its relabel > a port label > the narrowest boolean > broader booleans > a
// local module with exactly the group's rule > none. Each one is proven on
// the loaded policy before it is offered: after it, the group's whole access
// would be allowed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kavrel/denials/denial_group.h"
#include "kavrel/policy/file_contexts.h"
#include "kavrel/policy/policy.h"
#include "kavrel/policy/remedy_queries.h"

namespace kavrel {

/// The remedies of a group the policy of `usable` judged with `decision`;
/// `contexts` (null or empty: not known) gives the default labels of paths.
std::vector<Remedy> find_remedies(const AVCDenialGroup& group, const AccessDecision& decision,
                                  UsableTypes& usable, const FileContexts* contexts);

/// The absolute paths among a group's names, a bare name ("shadow") standing
/// for an absolute one of the group that ends in it ("/etc/shadow"), each
/// once, first seen first; empty when some name has no absolute path.
std::vector<std::string> group_paths(const std::vector<std::string>& names);

/// The semanage protocol of a socket class ("tcp" for tcp_socket, "udp",
/// "sctp", "dccp"); empty for other classes.
std::string port_protocol(std::string_view tclass);

/// Whether a port type is one of the generic ones a port carries before it
/// is given to a service (unreserved_port_t, reserved_port_t,
/// hi_reserved_port_t, port_t).
bool generic_port_type(std::string_view type);

/// Whether a file type is a generic one a custom tree carries by default
/// (default_t, var_t, usr_t, a home directory's, a temporary directory's,
/// ...): one whose files no domain owns, so giving a tree of them a domain's
/// type takes nothing from another.
bool generic_file_type(std::string_view type);

/// The tree a file-context rule for `path` labels: its highest directory
/// (below the root) whose default type is `type` too, asked of `default_type`
/// for directories (empty for one the policy names on its own); `path`
/// itself when not even its parent has that type.
/// The second member tells whether a directory was found.
std::pair<std::string, bool> custom_tree(
    std::string_view path, bool path_is_directory, std::string_view type,
    const std::function<std::string(std::string_view)>& default_type);

/// The file-context expression of a path: its regular-expression characters
/// escaped, and "(/.*)?" after a tree's directory.
std::string fcontext_expression(std::string_view path, bool tree);

/// The group with only the permissions its class has, for the rules that
/// remedies and fixes write.
AVCDenialGroup known_permissions(const AVCDenialGroup& group);

/// The pasteable command that builds and installs a local module with
/// exactly the group's allow rule (checkmodule -M for an MLS policy).
std::string module_command(const AVCDenialGroup& group, bool mls);

/// The same with the module's rules given: the group's types and class (with
/// its permissions) are required, and the rules written in order.
std::string module_command(const AVCDenialGroup& group, bool mls,
                           const std::vector<std::string>& rules);

}  // namespace kavrel
