/*
 * Picks the message stream from one flag read per call, so held references never switch.
 */
#include "kavrel/base/messages.h"

#include <iostream>

namespace kavrel {

namespace {
bool g_to_stderr = false;
}  // namespace

std::ostream& message_stream() { return g_to_stderr ? std::cerr : std::cout; }

void send_messages_to_stderr(bool to_stderr) { g_to_stderr = to_stderr; }

}  // namespace kavrel
