// One icon per host, kept as an image data URL so that tabs, the history panel and the bookmarks show icons
// without fetching them again. Hosts are stored with ASCII letters lower-cased (1 to 253 bytes); an icon is
// a "data:image/" URL of at most 32,768 bytes. Icons that no address and no bookmark uses any more are
// removed with the history (see history.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/db_thread.h"
#include "store/sqlite.h"

namespace quorvel::store {

inline constexpr std::size_t kMaxFaviconHostBytes = 253;
inline constexpr std::size_t kMinFaviconDataBytes = 11;  // "data:image/"
inline constexpr std::size_t kMaxFaviconDataBytes = 32'768;
inline constexpr std::string_view kFaviconReadSql = "SELECT data_url FROM favicons WHERE host = ?1";

std::string ascii_lower_host(std::string_view host);

// Fails with "bad favicon host" or "bad favicon data" before the database is touched; a newer icon of a
// host replaces the older one.
base::Status store_favicon(Connection& conn, std::string_view host, std::string_view data_url, int64_t fetched_ms);
// The icon of one host (any letter case), or nothing.
base::Result<std::optional<std::string>> load_favicon(Connection& conn, std::string_view host);
// The (lower-cased host, icon) pairs of the hosts that have one, in input order; the first error fails all.
base::Result<std::vector<std::pair<std::string, std::string>>> load_favicons(Connection& conn,
                                                                             const std::vector<std::string>& hosts);

// Job forms. store_favicon_job writes failures as "database write failed: ...".
void store_favicon_job(const ProfileStore& store, std::string host, std::string data_url);
// The reply receives the host and the tab it was asked for; the tab must be checked again when it runs,
// since it may have closed or received its own icon meanwhile.
using FaviconReply =
    std::move_only_function<void(ContextRef, std::string host, uint64_t tab_id, base::Result<std::optional<std::string>>)>;
void load_favicon_job(const ProfileStore& store, std::string host, uint64_t tab_id, FaviconReply then);
using FaviconsReply =
    std::move_only_function<void(ContextRef, base::Result<std::vector<std::pair<std::string, std::string>>>)>;
void load_favicons_job(const ProfileStore& store, std::vector<std::string> hosts, FaviconsReply then);

}  // namespace quorvel::store
