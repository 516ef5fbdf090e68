// Removal of the bundle directory at the end of a run.
#include "launcher/util.h"

#include <ftw.h>

#include <cerrno>
#include <cstdio>

namespace {

// Children come before their directory (FTW_DEPTH), so a plain remove() fits
// every entry: it unlinks files and links, and removes the emptied directories.
int remove_tree_fn(const char* path, const struct stat*, int, struct FTW*) {
  return std::remove(path);
}

}  // namespace

int remove_tree(const char* path) {
  errno = 0;
  return nftw(path, remove_tree_fn, 20, FTW_DEPTH | FTW_PHYS);
}
