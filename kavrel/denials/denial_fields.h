// The fields of one AVC denial, as the kernel and the user-space object
// managers log it:
//
//   [stamp] audit: type=1400 audit(T:N): avc:  denied  { read open } for  pid=750
//     comm="cat" path="/etc/shadow" dev="vda" ino=304
//     scontext=system_u:system_r:httpd_t:s0 tcontext=system_u:object_r:shadow_t:s0
//     tclass=file permissive=1
//   type=USER_AVC msg=audit(T:N): pid=1 uid=0 ... msg='avc:  denied  { start } for
//     auid=0 uid=0 gid=0 path="/lib/systemd/system/x.service" scontext=... tcontext=...
//     tclass=service exe="/usr/lib/systemd/systemd" sauid=0 hostname=? addr=? terminal=?'
//
// The contexts and class are those after the last " scontext=", as for the
// counting key; other fields count where they first stand.
//
// Values are bare words or in double quotes; a text the kernel does not trust
// (a command or file name with a space, a quote or a control character) is
// logged as bare hexadecimal digits instead. A user-space message ends at the
// closing quote of msg='...'.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel {

struct DenialFields {
  std::string scontext;  // whole, with the level
  std::string tcontext;
  std::string source_type;
  std::string target_type;
  std::string tclass;
  std::vector<std::string> permissions;  // as logged, in their order
  std::optional<bool> permissive = std::nullopt;
  std::optional<std::int64_t> pid = std::nullopt;
  std::optional<std::string> comm = std::nullopt;  // hexadecimal ones decoded, like names
  std::optional<std::string> exe = std::nullopt;
  std::optional<std::string> name = std::nullopt;
  std::optional<std::string> path = std::nullopt;
  bool operator==(const DenialFields&) const = default;
};

/// The fields of a denial line (a kernel-log line, an audit record of type
/// AVC or USER_AVC), or of its counting key as denial_key gives it. Absent for
/// a line that holds no denial (a "granted" line is none) or lacks its
/// contexts, class or permissions. Linear in the line's length.
std::optional<DenialFields> parse_denial(std::string_view line);

/// The same fields as views into the line, for readers of many lines: the
/// permissions as the text between the braces, the untrusted texts (and any
/// value) as logged, quotes included; empty when the line has none. The
/// fields between the permission set and the contexts (`head`) are only read
/// by read_head_fields; those from the last " scontext=" on (`tail`) by
/// read_tail_fields.
struct DenialFieldViews {
  std::string_view scontext, tcontext, source_type, target_type, tclass, permissions;
  std::string_view permissive, pid, comm, exe, name, path, src, dest, ioctlcmd;
  std::string_view head, tail;
};

/// Fills `out` from a denial line or key; false where parse_denial is absent.
bool parse_denial_views(std::string_view line, DenialFieldViews& out);

/// The same for a counting key as denial_key gave it, which is not looked
/// for again.
bool parse_denial_key_views(std::string_view key, DenialFieldViews& out);

/// Reads the fields of `head` (the process id, command, names and ioctl
/// command of most denials) into `out`, where they count before those after
/// the contexts.
void read_head_fields(DenialFieldViews& out);

/// The steps of parse_denial_key_views: the permissions, head and tail of a
/// key (false without a permission set), then the fields of its tail (false
/// without contexts and class).
bool split_denial_key(std::string_view key, DenialFieldViews& out);
bool read_tail_fields(DenialFieldViews& out);

/// An untrusted text as logged, decoded: the text between its quotes, or the
/// bytes its hexadecimal digits stand for (in `scratch`, made valid UTF-8),
/// or the bare word as it stands.
std::string_view decode_untrusted(std::string_view logged, std::string& scratch);

/// The type field of a context "user:role:type[:level]"; empty when it has
/// fewer than three fields.
std::string_view context_type(std::string_view context);

}  // namespace kavrel
