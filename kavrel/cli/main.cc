// Program entry: the whole run is kavrel::main.
#include "kavrel/cli/run.h"

int main(int argc, char** argv) {
  kavrel::set_process_arguments(argc, argv);
  return kavrel::main();
}
