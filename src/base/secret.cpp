#include "base/secret.h"

#include <string.h>

namespace quorvel::base {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) ::explicit_bzero(data, size);
}

void wipe(std::string& s) {
  // The whole buffer up to the capacity (short-string storage included), without reallocating; the string
  // is left empty.
  s.resize_and_overwrite(s.capacity(), [](char* p, std::size_t n) {
    wipe(p, n);
    return std::size_t{0};
  });
}

void wipe(std::vector<uint8_t>& v) {
  v.resize(v.capacity());
  wipe(v.data(), v.size());
  v.clear();
}

void wipe_json(json& value) {
  // Iterative, so a deeply nested value cannot exhaust the stack. Member names are the keys of the
  // object's map and stay as they are; they name values, they do not hold them.
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* v = pending.back();
    pending.pop_back();
    if (v->is_string()) {
      wipe(v->get_ref<std::string&>());
    } else if (v->is_array() || v->is_object()) {
      for (json& e : *v) pending.push_back(&e);
    }
  }
  value = nullptr;
}

}  // namespace quorvel::base
