#include "kavrel/base/dict.h"

#include <string>
#include <utility>

namespace kavrel {

void add_member(Dict& object, std::string_view key, Dict value) {
  object.get_ref<Dict::object_t&>().emplace(std::string(key), std::move(value));
}

std::string encode_json(const Dict& dict) {
  // Indent 2 with ASCII escaping gives exactly the document's encoding; texts
  // are valid UTF-8 by construction, and replacement keeps a stray byte from
  // ever aborting an output.
  return dict.dump(2, ' ', true, Dict::error_handler_t::replace);
}

}  // namespace kavrel
