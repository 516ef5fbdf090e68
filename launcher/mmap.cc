// Whole-file shared mappings: read-only for the launcher's own file, read-write
// for patching the unpacked program in place.
#include "launcher/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/error.h"

mapped_file* mmap_file(const char* path, bool readonly) {
  auto* file = static_cast<mapped_file*>(std::malloc(sizeof(mapped_file)));
  if (file == nullptr) error(2, 0, "Failed to allocate map struture");
  file->fd = -1;
  file->size = 0;
  file->map = nullptr;

  // Close-on-exec: the child must not inherit the launcher's descriptors.
  file->fd = open(path, (readonly ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (file->fd < 0) error(2, errno, "Failed to open %s", path);

  struct stat st;
  if (fstat(file->fd, &st) != 0) error(2, errno, "Failed to stat %s", path);
  file->size = static_cast<std::size_t>(st.st_size);

  int prot = readonly ? PROT_READ : PROT_READ | PROT_WRITE;
  void* map = mmap(nullptr, file->size, prot, MAP_SHARED, file->fd, 0);
  if (map == MAP_FAILED) error(2, errno, "Failed to mmap %s", path);
  file->map = map;
  // The mapping holds the file: the descriptor is not needed any more, and the
  // unpacking that follows may need every one there is.
  close(file->fd);
  file->fd = -1;
  return file;
}

void unmap_file(mapped_file* file) {
  if (file == nullptr) return;
  if (file->map != nullptr) {
    munmap(file->map, file->size);
    file->map = nullptr;
  }
  if (file->fd != -1) {
    close(file->fd);
    file->fd = -1;
  }
  std::free(file);
}
