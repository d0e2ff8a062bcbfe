// A hostile page: its HTML parsed into a document and analysed as a scan would, without a model bundle.
#include <string>
#include <string_view>

#include "analysis/core/page_input.h"
#include "analysis/pipeline/provenance.h"
#include "html/document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view html(reinterpret_cast<const char*>(data), size);
  (void)quorvel::html::Document::parse(html);
  quorvel::analysis::PageInput input;
  input.url = "https://example.org/page";
  input.html = std::string(html);
  (void)quorvel::analysis::analyze_provenance(input, nullptr);
  return 0;
}
