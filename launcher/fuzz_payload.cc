// libFuzzer target for the payload: the input is taken as the contents of the
// `.zarlo.archive` section, an .xz stream or a plain tar archive, and unpacked
// as the launcher unpacks it, to the end of the stream, into a fresh directory
// that is removed afterwards. A fatal message is an expected outcome, not a
// crash: the error reporter's exit hook jumps back here instead of exiting,
// and the extraction's handle and context are released after the jump.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/error.h"
#include "launcher/extract.h"
#include "launcher/tar/tar.h"
#include "launcher/util.h"

namespace {

std::jmp_buf g_fatal;
tar_handle* g_tar = nullptr;
exctx* g_ctx = nullptr;
std::size_t g_delivered = 0;

// Decoded data beyond this adds nothing but time and disk.
constexpr std::size_t kMaxDecoded = 16u << 20;

[[noreturn]] void on_fatal(int) { std::longjmp(g_fatal, 1); }

// The context's own read function, cut off once kMaxDecoded bytes are out.
ssize_t bounded_read(void* handle, void* buf, std::size_t len) {
  if (g_delivered + len > kMaxDecoded) return 0;
  ssize_t got = g_ctx->ops.readfunc(handle, buf, len);
  if (got > 0) g_delivered += static_cast<std::size_t>(got);
  return got;
}

const tar_io_ops kBoundedOps = {common_close, bounded_read};

void release() {
  if (g_tar != nullptr) {
    tar_close(g_tar);  // and the context through common_close
  } else if (g_ctx != nullptr) {
    common_close(g_ctx);
  }
  g_tar = nullptr;
  g_ctx = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  error_set_exit_hook(on_fatal);
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz-xz-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) std::abort();

  g_delivered = 0;
  if (setjmp(g_fatal) == 0) {
    g_ctx = exctx_new(data, size);
    g_tar = tar_new(g_ctx, &kBoundedOps, 0);
    if (g_tar != nullptr && tar_extract_all(g_tar, dir.c_str()) == 0) xz_read_to_end(g_ctx);
  }
  release();
  remove_tree(dir.c_str());
  return 0;
}
