// The unpacked program: found through the bundle's `.zarlo.prog` link and
// patched so that the kernel starts the bundle's loader and the loader finds
// the bundle's libraries.
#pragma once

/// Resolves `.zarlo.prog` in `bundle_dir` to the program's absolute path and
/// writes the bundle directory into the program's interpreter and library
/// search path placeholders. Returns the path, owned by the caller. Fatal on
/// failure.
char* prepare_program(const char* bundle_dir);
