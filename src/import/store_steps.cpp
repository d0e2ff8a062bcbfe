#include "import/store_steps.h"

#include <memory>

#include "library/history_url.h"

namespace quorvel::import {

namespace {

// The token lives inside the reply; when the job is dropped unrun the reply goes with it.
template <typename Submit>
bool queued(Submit submit) {
  auto token = std::make_shared<char>(0);
  std::weak_ptr<char> watch = token;
  submit(std::move(token));
  return !watch.expired();
}

}  // namespace

bool submit_store_bookmark_step(const store::ProfileStore& store, std::string batch_id, std::string folder_title,
                                std::vector<store::ImportedBookmark> nodes, StepReply reply) {
  return queued([&](std::shared_ptr<char> token) {
    store::import_batch_job(store, std::move(batch_id), std::move(folder_title), std::move(nodes),
                            [token = std::move(token), reply = std::move(reply)](
                                store::ContextRef, base::Result<store::ImportCounts> r) mutable { reply(std::move(r)); });
  });
}

bool submit_store_history_step(const store::ProfileStore& store, std::string batch_id,
                               std::vector<store::ImportedVisit> visits, store::HistoryUrlNormalizer normalize,
                               StepReply reply) {
  return queued([&](std::shared_ptr<char> token) {
    store::import_batch_job(store, std::move(batch_id), std::move(visits), std::move(normalize),
                            [token = std::move(token), reply = std::move(reply)](
                                store::ContextRef, base::Result<store::ImportCounts> r) mutable { reply(std::move(r)); });
  });
}

bool submit_store_rollback(const store::ProfileStore& store, std::string batch_id, MainThreadTask done) {
  return queued([&](std::shared_ptr<char> token) {
    store::undo_import_batch_job(store, std::move(batch_id),
                                 [token = std::move(token), done = std::move(done)](store::ContextRef) mutable { done(); });
  });
}

std::optional<store::HistoryAddress> history_address(std::string_view url) {
  auto form = library::normalize_history_url(url);
  if (!form) return std::nullopt;
  return store::HistoryAddress{std::move(form->url), std::move(form->host)};
}

}  // namespace quorvel::import
