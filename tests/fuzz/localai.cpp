// A local model server's answers. The first byte picks the reader: 'v' a verdict reply, 'r' an HTTP
// reply's body, 'c' a model's description checked for what it can do, 'o' the first balanced JSON object
// of a vision answer, 'p' a fetched page reduced for research (the rest after the first line; the first
// line is the question).
#include <string>
#include <string_view>

#include "app/http_client.h"
#include "base/json.h"
#include "localai/local_verdict.h"
#include "localai/local_vision.h"
#include "localai/ollama_client.h"
#include "localai/page_reader.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const base::JsonLimits limits{.max_bytes = 1 << 20, .max_depth = 64};
  switch (data[0]) {
    case 'v':
      if (auto reply = base::parse_json(input, limits)) (void)localai::parse_local_verdict(*reply, "llama3.2:3b");
      break;
    case 'r': {
      app::HttpResponse response;
      response.status = 200;
      response.body = std::string(input);
      (void)localai::read_local_reply(response);
      break;
    }
    case 'c':
      if (auto show = base::parse_json(input, limits)) {
        (void)localai::check_model_capabilities(*show, true);
        (void)localai::check_model_capabilities(*show, false);
      }
      break;
    case 'o': {
      std::string_view object = localai::first_json_object(input);
      if (!object.empty()) (void)base::parse_json(object, limits);
      break;
    }
    case 'p': {
      const std::size_t line = input.find('\n');
      const std::string question(input.substr(0, line == std::string_view::npos ? 0 : line));
      if (line != std::string_view::npos) input.remove_prefix(line + 1);
      (void)localai::extract_public_page(input, "https://example.org/a", question);
      break;
    }
    default:
      break;
  }
  return 0;
}
