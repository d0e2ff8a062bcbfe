// The heading outline answer: when a research question asks what a page lists under one of its own
// headings, and exactly one heading fits, the answer is the list of that heading's direct sub-headings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "html/document.h"

namespace quorvel::localai {

// The runs of letters and digits of `s`, each lower-cased (full mapping), joined with single spaces.
std::string normalize_words(std::string_view s);

// Whether the question has the shape a heading answer can serve (a heading word and a request word, no
// excluding word), before any page is parsed.
bool question_asks_for_headings(std::string_view question);

std::optional<std::string> heading_answer(std::string_view body, std::string_view question);
// The same over a page already parsed.
std::optional<std::string> heading_answer(const html::Document& doc, std::string_view question);

}  // namespace quorvel::localai
