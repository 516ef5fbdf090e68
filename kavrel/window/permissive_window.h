// The permissive window of one run: the switch from enforcing to permissive
// and the one place where the window ends, however the run gets there (the
// report complete, a signal, an unexpected failure).
//
// While it is open, signals that end the run are held (signals): the
// command running is stopped, no other starts, and the process ends by the
// signal only once the window is closed. A guardian process (guardian)
// restores enforcing should the run die in the window or its own restore not
// take effect; it is released only once the enforce file reads enforcing.
#pragma once

#include <optional>

#include "kavrel/process/signals.h"

namespace kavrel {

class PermissiveWindow {
 public:
  /// Writes the enforcing notice, starts the guardian (which keeps
  /// `keep_fd` open until it ends) and switches with `sudo setenforce 0`;
  /// says whether that worked. True when the switch was made; after a failed
  /// one the window is closed again. A signal that comes meanwhile ends the
  /// process here, restoring first when the switch took effect. Throws what
  /// _set_selinux_mode throws, the window left open for close().
  bool open(int keep_fd);

  /// Ends the window: nothing when it is not open. Restores with `sudo
  /// setenforce 1` and its messages when the switch was made (or, after a
  /// switch that ended in doubt, when the enforce file does not read
  /// enforcing); releases the guardian when the enforce file reads enforcing,
  /// else has it restore now; then ends the process by a signal recorded
  /// meanwhile. Returns true when a switch was made and the machine reads
  /// enforcing again.
  bool close();

 private:
  enum class Switch { none, in_doubt, failed, made };
  void restore();

  Switch switch_ = Switch::none;
  std::optional<signals::HoldEnding> hold_;
};

}  // namespace kavrel
