// The import steps over the profile database's batch jobs, for an ImportHost to delegate to. A job that
// submit_db_job drops (its thread has stopped) is noticed at once: its reply is destroyed unrun, so the
// submitter can end the import instead of waiting for ever.
#pragma once

#include "import/import_host.h"
#include "store/db_thread.h"

namespace quorvel::import {

bool submit_store_bookmark_step(const store::ProfileStore& store, std::string batch_id, std::string folder_title,
                                std::vector<store::ImportedBookmark> nodes, StepReply reply);
bool submit_store_history_step(const store::ProfileStore& store, std::string batch_id,
                               std::vector<store::ImportedVisit> visits, store::HistoryUrlNormalizer normalize,
                               StepReply reply);
bool submit_store_rollback(const store::ProfileStore& store, std::string batch_id, MainThreadTask done);

// The history form of an imported address (library::normalize_history_url).
std::optional<store::HistoryAddress> history_address(std::string_view url);

}  // namespace quorvel::import
