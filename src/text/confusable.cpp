#include "text/confusable.h"

#include <memory>

#include <unicode/uspoof.h>

#include "text/unicode.h"
#include "text/utf8.h"

namespace quorvel::text {

namespace {

struct CheckerClose {
  void operator()(USpoofChecker* c) const { uspoof_close(c); }
};

// One checker per thread: ICU allows concurrent use of a checker, but a private one keeps that question
// out of the way and costs one open per scan thread.
const USpoofChecker* checker() {
  thread_local std::unique_ptr<USpoofChecker, CheckerClose> c = [] {
    UErrorCode e = U_ZERO_ERROR;
    std::unique_ptr<USpoofChecker, CheckerClose> out(uspoof_open(&e));
    if (U_FAILURE(e)) out.reset();
    return out;
  }();
  return c.get();
}

}  // namespace

std::string confusable_skeleton(std::string_view s) {
  const std::string input = repair_utf8(s);
  const USpoofChecker* c = checker();
  if (c == nullptr || input.size() > static_cast<std::size_t>(INT32_MAX / 4)) return to_lower_full(nfd(input));
  std::string out(input.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode e = U_ZERO_ERROR;
    int32_t n = uspoof_getSkeletonUTF8(c, 0, input.data(), static_cast<int32_t>(input.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &e);
    if (e == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(e)) break;
    out.resize(static_cast<std::size_t>(n));
    return to_lower_full(out);
  }
  return to_lower_full(nfd(input));
}

}  // namespace quorvel::text
