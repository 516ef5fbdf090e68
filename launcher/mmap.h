// Whole-file memory mappings, MAP_SHARED from offset 0.
#pragma once

#include <cstddef>

struct mapped_file {
  int fd;            // -1: the descriptor is closed once the file is mapped
  std::size_t size;  // file size from fstat at mapping time
  void* map;         // start of the mapping, null once unmapped
};

/// Maps the whole file read-only (O_RDONLY, PROT_READ) or read-write, and
/// closes the descriptor it was mapped from. Every failure is fatal through
/// error() with status 2.
mapped_file* mmap_file(const char* path, bool readonly);

/// Unmaps and releases the record.
void unmap_file(mapped_file* file);
