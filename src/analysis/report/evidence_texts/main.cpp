// Prints the analysis tables' evidence texts as one JSON array, for scripts/extract-locale-keys.
#include <cstdio>

#include "analysis/report/evidence_texts.h"
#include "base/json.h"

int main() {
  std::string text = quorvel::base::json(quorvel::analysis::evidence_table_texts()).dump() + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
