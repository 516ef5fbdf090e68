// Removal of the bundle directory.
#pragma once

/// Removes `path` and everything below it, depth first, without following
/// symbolic links. 0 on success; negative at the first entry that cannot be
/// removed, with errno telling why. Safe to call from a signal handler.
int remove_tree(const char* path);
