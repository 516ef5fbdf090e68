// Unpacking the payload section `.zarlo.archive` of the launcher's own file.
#pragma once

/// Unpacks the bundle found in /proc/self/exe into `bundle_dir`. Returns only on
/// success; every failure is fatal through error() with status 2.
void extract_archive(const char* bundle_dir);

/// The same for the payload of any launcher file (tests and tools use it).
void extract_archive_from(const char* launcher_path, const char* bundle_dir);
