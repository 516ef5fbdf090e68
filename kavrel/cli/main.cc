// Program entry: the whole run is kavrel::main.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "kavrel/cli/run.h"

// What std::terminate does: the C++ runtime's own handler names the
// exception's type through its demangler, some 40 KB of code that the
// program would carry for nothing else. The run catches what it throws, so
// only a broken promise (an exception out of a noexcept function) gets here.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  static const char message[] = "kavrel: terminate called: the run cannot go on\n";
  (void)!::write(STDERR_FILENO, message, sizeof message - 1);
  std::abort();
}
}  // namespace __gnu_cxx

int main(int argc, char** argv) {
  // A run lasts a few seconds, and what it frees it mostly allocates again:
  // the tables of a reader, the copies of growing lists. Kept in the heap
  // instead of being mapped afresh for every large block and handed back
  // to the kernel on every free, that memory is faulted in once; the kernel
  // takes it back at the exit. The peak stays what the run holds at once.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  kavrel::set_process_arguments(argc, argv);
  return kavrel::main();
}
