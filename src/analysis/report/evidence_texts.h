// The texts that the analysis's compiled tables put into findings as they are written there: builders' and
// ad networks' names and the phrases a finding quotes. The locale catalogue lists them ("evidenceMessages")
// so that every table keeps them as keys; scripts/extract-locale-keys reads them from the program in
// report/evidence_texts/main.cpp.
#pragma once

#include <string>
#include <vector>

namespace quorvel::analysis {

// Each text once, in the order of the tables that hold it.
std::vector<std::string> evidence_table_texts();

}  // namespace quorvel::analysis
