/*
 * Checks parse_denial against hand-written lines and captured logs, and context_type on its own.
 * The hand-written denials are compared as whole DenialFields values, so a field read by mistake
 * fails a case just as a wrong one does. Lines that hold no usable denial must come back as
 * nullopt, not as a partly filled value. The captured logs get looser checks, line by line, and a
 * total at the end. The tests share no state, so their order does not matter.
 */
#include "kavrel/denials/denial_fields.h"

#include <gtest/gtest.h>

#include "kavrel/base/test_support.h"
#include "kavrel/base/text.h"

namespace kavrel {
namespace {

// An optional left out of the wanted value must come back absent. The USER_AVC case leans on this:
// its pid=1 stands before the permission set, outside the fields that are read, so pid stays
// empty. In the audit log case the value of permissive= has to end at U+001D, and the second name=
// loses to the first, "shadow".
TEST(DenialFields, EachFormTheReadersSee) {
  struct Case {
    const char* what;
    std::string line;
    DenialFields want;
  } cases[] = {
      {"kernel log",
       "[   15.585785] audit: type=1400 audit(1798628845.516:5): avc:  denied  { open } for  "
       "pid=234 comm=\"systemd-udevd\" path=\"/proc/sys/fs/nr_open\" dev=\"proc\" ino=11278 "
       "scontext=system_u:system_r:udev_t:s0 tcontext=system_u:object_r:sysctl_fs_t:s0 "
       "tclass=file permissive=1",
       {.scontext = "system_u:system_r:udev_t:s0",
        .tcontext = "system_u:object_r:sysctl_fs_t:s0",
        .source_type = "udev_t",
        .target_type = "sysctl_fs_t",
        .tclass = "file",
        .permissions = {"open"},
        .permissive = true,
        .pid = 234,
        .comm = "systemd-udevd",
        .path = "/proc/sys/fs/nr_open"}},
      {"audit log, with the daemon's own reading after U+001D",
       "type=AVC msg=audit(1798628896.384:55): avc:  denied  { read write } for  pid=750 "
       "comm=\"cat\" name=\"shadow\" dev=\"vda\" ino=304 "
       "scontext=unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023 "
       "tcontext=system_u:object_r:shadow_t:s0 tclass=file permissive=0\x1dUID=\"root\" "
       "name=\"other\"",
       {.scontext = "unconfined_u:unconfined_r:unconfined_t:s0-s0:c0.c1023",
        .tcontext = "system_u:object_r:shadow_t:s0",
        .source_type = "unconfined_t",
        .target_type = "shadow_t",
        .tclass = "file",
        .permissions = {"read", "write"},
        .permissive = false,
        .pid = 750,
        .comm = "cat",
        .name = "shadow"}},
      {"a user-space object manager's, ending at the closing quote",
       "type=USER_AVC msg=audit(1700000000.123:456): pid=1 uid=0 auid=4294967295 "
       "ses=4294967295 subj=system_u:system_r:init_t:s0 msg='avc:  denied  { status } for "
       "auid=0 uid=0 gid=0 path=\"/lib/systemd/system/x.service\" cmdline=\"systemctl status x\" "
       "scontext=staff_u:staff_r:staff_t:s0 tcontext=system_u:object_r:systemd_unit_t:s0 "
       "tclass=service exe=\"/usr/bin/systemctl\" sauid=0 hostname=? addr=? terminal=?'",
       {.scontext = "staff_u:staff_r:staff_t:s0",
        .tcontext = "system_u:object_r:systemd_unit_t:s0",
        .source_type = "staff_t",
        .target_type = "systemd_unit_t",
        .tclass = "service",
        .permissions = {"status"},
        .exe = "/usr/bin/systemctl",
        .path = "/lib/systemd/system/x.service"}},
      {"a class at the very end of a user-space message",
       "msg='avc:  denied  { reload } for auid=n/a uid=0 gid=0 "
       "scontext=system_u:system_r:init_t:s0 tcontext=system_u:object_r:init_t:s0 "
       "tclass=system'",
       {.scontext = "system_u:system_r:init_t:s0",
        .tcontext = "system_u:object_r:init_t:s0",
        .source_type = "init_t",
        .target_type = "init_t",
        .tclass = "system",
        .permissions = {"reload"}}},
      {"untrusted names in hexadecimal, an older kernel without permissive=",
       "avc:  DENIED  { write } for  pid=9 comm=6D7920617070 name=6E616D65FF "
       "scontext=u:r:a_t tcontext=u:object_r:b_t tclass=dir",
       {.scontext = "u:r:a_t",
        .tcontext = "u:object_r:b_t",
        .source_type = "a_t",
        .target_type = "b_t",
        .tclass = "dir",
        .permissions = {"write"},
        .pid = 9,
        .comm = "my app",
        .name = "name\ufffd"}},
  };
  // In the last case the digit pairs of 6D7920617070 give "my app", while the final FF of
  // 6E616D65FF is no valid UTF-8 and becomes U+FFFD.
  for (const Case& c : cases) {
    EXPECT_EQ(parse_denial(c.line), c.want) << c.what;
  }
}

// Apart from the empty line, each of these breaks one condition and is otherwise well formed, so a
// parser that drops a single check fails here. Braces with only spaces between them count as
// holding no permissions.
TEST(DenialFields, NoDenial) {
  const char* lines[] = {
      "",
      // Granted accesses are logged as avc records too.
      "audit: type=1400 audit(1700000000.1:7): avc:  granted  { setenforce } for  pid=1 "
      "comm=\"setenforce\" scontext=u:r:unconfined_t:s0 tcontext=u:object_r:security_t:s0 "
      "tclass=security",
      // No class, or no permission set, or a context without a type.
      "avc:  denied  { read } for  pid=1 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0",
      "avc:  denied  read for  pid=1 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 tclass=file",
      "avc:  denied  {  } for  pid=1 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 tclass=file",
      "avc:  denied  { read } for  pid=1 scontext=kernel tcontext=u:object_r:b_t:s0 tclass=file",
      // One space after "avc:" is no denial for the counter either.
      "avc: denied  { read } for  pid=1 scontext=u:r:a_t:s0 tcontext=u:object_r:b_t:s0 "
      "tclass=file",
  };
  for (const char* line : lines) EXPECT_EQ(parse_denial(line), std::nullopt) << line;
}

TEST(DenialFields, EveryCapturedDenialLineHasItsFields) {
  int denials = 0;
  for (const char* log : {"denials.log", "permissive-domain.log"}) {
    std::string content = test_support::fixture(std::string("real-selinux/explain/") + log);
    for (std::string_view line : text::split_lf(content)) {
      // The search text has two spaces after "avc:", as the parser requires. The remaining lines
      // of the logs serve as further negative cases.
      if (line.find("avc:  denied") == std::string_view::npos) {
        EXPECT_EQ(parse_denial(line), std::nullopt) << line;
        continue;
      }
      std::optional<DenialFields> f = parse_denial(line);
      // An ASSERT, because the checks below dereference f.
      ASSERT_TRUE(f) << line;
      ++denials;
      // An absent optional is unequal to true, so this fails for a missing permissive= as well as
      // for permissive=0.
      EXPECT_EQ(f->permissive, true) << line;
      EXPECT_TRUE(f->pid && f->comm) << line;
    }
  }
  // Keeps the loop from passing on an empty or shortened fixture: denials.log gives 36 denials,
  // permissive-domain.log 4.
  EXPECT_EQ(denials, 36 + 4);
}

TEST(DenialFields, ContextType) {
  EXPECT_EQ(context_type("system_u:system_r:httpd_t:s0"), "httpd_t");
  // The level may hold colons of its own, so the type has to be counted from the front, as the
  // third field.
  EXPECT_EQ(context_type("u:r:t:s0-s0:c0.c1023"), "t");
  EXPECT_EQ(context_type("u:r:t"), "t");
  EXPECT_EQ(context_type("u:r"), "");
  // Four fields with an empty third give the same result as too few fields; a caller sees only an
  // empty type.
  EXPECT_EQ(context_type("u:r::s0"), "");
}

}  // namespace
}  // namespace kavrel
