// Placeholder program entry, standing in until the real command line lands:
// enough of the C++ runtime and the JSON library to bundle and measure.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << "usage: kavrel [-h] [--json]\n";
      return 0;
    }
    if (arg == "--json") {
      nlohmann::json doc = nlohmann::json::object();
      doc["selinux_present"] = false;
      std::cout << doc.dump(2) << '\n';
      return 1;
    }
  }
  std::cout << "SELinux is not present on this system.\n";
  return 1;
}
