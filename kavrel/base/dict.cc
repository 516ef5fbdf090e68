#include "kavrel/base/dict.h"

#include <string>
#include <utility>

namespace kavrel {

void add_member(Dict& object, std::string_view key, Dict value) {
  object.get_ref<Dict::object_t&>().emplace(std::string(key), std::move(value));
}

}  // namespace kavrel
