// The library's knowledge side for one browser instance: highlights, the knowledge map and its
// assistant, built over LibraryHost and KnowledgeHost. The shell's dispatcher hands it the "highlight."
// and "knowledge." commands and the "highlight" page messages, and tells it of tab and instance events.
#pragma once

#include <memory>
#include <string_view>

#include "base/json.h"
#include "library/highlights.h"
#include "library/knowledge_assistant.h"
#include "library/knowledge_map.h"

namespace quorvel::library {

class Knowledge {
 public:
  Knowledge(LibraryHost& library, KnowledgeHost& host, QuoteExplainer explain = default_quote_explainer())
      : highlights_(Highlights::create(library, host, std::move(explain))),
        assistant_(KnowledgeAssistant::create(library, host)),
        map_(KnowledgeMap::create(library, host, assistant_)) {}

  // False when the command belongs to neither namespace.
  bool handle_command(std::string_view cmd, const base::json& command) {
    if (cmd.starts_with("highlight.")) highlights_->handle_highlight_command(command);
    else if (cmd.starts_with("knowledge.")) map_->handle_knowledge_command(command);
    else return false;
    return true;
  }

  Highlights& highlights() { return *highlights_; }
  KnowledgeAssistant& assistant() { return *assistant_; }
  KnowledgeMap& map() { return *map_; }

 private:
  std::shared_ptr<Highlights> highlights_;
  std::shared_ptr<KnowledgeAssistant> assistant_;
  std::shared_ptr<KnowledgeMap> map_;
};

}  // namespace quorvel::library
