// libFuzzer driver for the tar module. Each input is taken as an archive: it is
// extracted into a fresh temporary directory, which is removed afterwards, and
// then its headers are listed. Extraction skips the header checksum so that
// mutated headers reach the extractors; the listing pass keeps the checksum test.
#include <ftw.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/tar/tar.h"

namespace {

// Larger inputs add no new header layouts, only time.
constexpr std::size_t kMaxInput = 64 * 1024;

struct MemInput {
  const uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

ssize_t mem_read(void* handle, void* buf, size_t len) {
  auto* in = static_cast<MemInput*>(handle);
  std::size_t n = len < in->size - in->pos ? len : in->size - in->pos;
  if (n > 0) memcpy(buf, in->data + in->pos, n);
  in->pos += n;
  return static_cast<ssize_t>(n);
}

const tar_io_ops kOps = {nullptr, mem_read};

// Directories may have been given mode 0: open them up before removing, so the
// clean-up also works without root.
int open_up(const char* path, const struct stat*, int type, FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, 0700);
  return 0;
}

int remove_entry(const char* path, const struct stat*, int, FTW*) {
  remove(path);
  return 0;
}

void remove_tree(const char* path) {
  nftw(path, open_up, 16, FTW_PHYS);
  nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void extract(const uint8_t* data, std::size_t size) {
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-tar-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) abort();
  MemInput in{data, size, 0};
  tar_handle* t = tar_new(&in, &kOps, TAR_OPT_IGNORE_CRC);
  if (t == nullptr) abort();
  tar_extract_all(t, dir.c_str());
  tar_close(t);
  remove_tree(dir.c_str());
}

void list(const uint8_t* data, std::size_t size) {
  static FILE* sink = fopen("/dev/null", "w");
  if (sink == nullptr) abort();
  MemInput in{data, size, 0};
  tar_handle* t = tar_new(&in, &kOps, TAR_OPT_GNU);
  if (t == nullptr) abort();
  while (th_read(t) == 0) {
    th_print_long_ls(t, sink);
    if (!S_ISREG(th_get_mode(t)) || t->th_buf.typeflag == '1') continue;
    long long member_size = oct_to_int(t->th_buf.size, sizeof t->th_buf.size);
    if (member_size < 0) break;
    std::size_t skip =
        (static_cast<std::size_t>(member_size) + 511) & ~static_cast<std::size_t>(511);
    in.pos += skip < in.size - in.pos ? skip : in.size - in.pos;
  }
  tar_close(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  extract(data, size);
  list(data, size);
  return 0;
}
