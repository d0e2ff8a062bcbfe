#include "import/json_keys.h"

#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quorvel::import {
namespace {

class KeySax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit KeySax(const KeyWatch& watch) : watch_(watch) {}

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    enter();
    frames_.push_back(Frame{true, {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = frames_.back();
    if (watch_(path_, k) && !f.seen.insert(k).second) {
      error_ = fmt::format("the member \"{}\" is repeated", k);
      return false;
    }
    f.key = k;
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override {
    enter();
    frames_.push_back(Frame{false, {}, {}});
    return true;
  }
  bool end_array() override { return leave(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  std::string error_;

 private:
  struct Frame {
    bool object;
    std::set<std::string> seen;
    std::string key;
  };
  // The path of a new container is its parent's path plus the member it is the value of.
  void enter() {
    if (frames_.empty()) return;
    path_.push_back(frames_.back().object ? frames_.back().key : "[]");
  }
  bool leave() {
    frames_.pop_back();
    if (!frames_.empty()) path_.pop_back();
    return true;
  }
  bool value() { return true; }

  const KeyWatch& watch_;
  std::vector<Frame> frames_;
  JsonPath path_;
};

}  // namespace

base::Status refuse_repeated_keys(std::string_view text, const KeyWatch& watch) {
  KeySax sax(watch);
  bool ok = nlohmann::json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return base::fail(sax.error_.empty() ? std::string("not valid JSON") : sax.error_);
  return {};
}

}  // namespace quorvel::import
