// How this run reaches root for the commands that need it. Through sudo as an
// administrator types it (`sudo dmesg`), which may ask for the password on the
// terminal; as root where no sudo is installed (Debian with a root password,
// containers, minimal installs), by running the command itself; and, once
// the person at the terminal has given no password when asked up front,
// through `sudo -n`, which never asks again.
//
// The way is chosen once at the start of a run and holds for the whole
// process, the guardian included; the default is plain sudo.
#pragma once

#include <string>
#include <vector>

#include "kavrel/process/command_runner.h"

namespace kavrel::privilege {

enum class Way { sudo, sudo_never_prompt, direct };

/// The way for this process: direct when the effective user is root and no
/// `sudo` is found on PATH, else sudo.
Way detect();

/// Sets and reads the way that command() applies.
void use(Way way);
Way way();

/// The argument vector that runs `argv` (a command without "sudo") with
/// root's rights the current way: "sudo", "-n" or nothing in front.
std::vector<std::string> command(std::vector<std::string> argv);

/// Whether `program` is in a directory of PATH as the command runner looks
/// it up: an entry that is there but cannot be executed counts (its start
/// fails, where a missing one is not found).
bool on_path(const std::string& program);

/// What asking for the sudo password up front came to.
enum class Asked { not_needed, given, refused };

/// Where someone could type it (a terminal) and `sudo -n true` says that a
/// password is needed, asks for it once with `sudo -v` (`limit` to type it),
/// so that the commands after it, each with a time limit of seconds, find it
/// cached. A refusal (no password, a wrong one) switches the way to
/// sudo_never_prompt: the person said no, and is not asked again per command.
/// Nothing happens without a terminal or when the way is not sudo.
Asked ask_password_once(Timeout limit);

}  // namespace kavrel::privilege
