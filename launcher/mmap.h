// Whole-file memory mappings, MAP_SHARED from offset 0.
#pragma once

#include <cstddef>

struct mapped_file {
  int fd;            // open descriptor, -1 when closed
  std::size_t size;  // file size from fstat at mapping time
  void* map;         // start of the mapping, null once unmapped
};

/// Maps the whole file read-only (O_RDONLY, PROT_READ) or read-write. Every
/// failure is fatal through error() with status 2.
mapped_file* mmap_file(const char* path, bool readonly);

/// Unmaps, closes and releases the record.
void unmap_file(mapped_file* file);
