// Creation and release of a tar handle.
#include <cstdlib>

#include "launcher/tar/tar.h"

tar_handle* tar_new(void* handle, const tar_io_ops* ops, int options) {
  // calloc leaves the header all zero and both long strings null.
  auto* t = static_cast<tar_handle*>(calloc(1, sizeof(tar_handle)));
  if (t == nullptr) return nullptr;
  t->type = ops;
  t->handle = handle;
  t->options = options;
  return t;
}

int tar_close(tar_handle* t) {
  int result = 0;
  if (t->type->closefunc != nullptr) result = t->type->closefunc(t->handle);
  free(t->th_gnu_longname);
  free(t->th_gnu_longlink);
  free(t);
  return result;
}
