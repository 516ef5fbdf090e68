// The launcher's environment: the variables it reads at the start, and those
// it hands its child, which tell the program where its files lie and which
// file it was started from.
#pragma once

/// ZARLO_BOOTLOADER_IDENTIFY is present (with any value, even empty): the
/// launcher only shows that it is one, ending with status 0 at once.
bool identify_requested();

/// ZARLO_KEEP_TEMPS is present (with any value): the bundle directory stays.
bool keep_temps_requested();

/// Sets ZARLO_BUNDLE_DIR to `bundle_dir` and ZARLO_PROG_PATH to the launcher's
/// own file, overwriting inherited values. Fatal on failure.
void export_run_environment(const char* bundle_dir);
