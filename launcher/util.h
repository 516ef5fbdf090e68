// Removal of the bundle directory.
#pragma once

/// Removes `path` and everything below it, depth first, without following
/// symbolic links. 0 on success; negative at the first entry that cannot be
/// removed, with errno telling why. Safe to call from a signal handler.
int remove_tree(const char* path);

/// The same for the directory open at `dir_fd` (read-only, as created), named
/// `path`, while `path` still names that directory (else ESTALE, and nothing
/// is removed): its entries are removed through the descriptor, so a
/// directory holding only files goes without a descriptor to spare. The
/// descriptor stays open. Safe to call from a signal handler.
int remove_tree_at(int dir_fd, const char* path);
