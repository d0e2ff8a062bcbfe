// What every wiring asks of the tabs: the current instance's tab model, its page views' window, factory and
// private data store, its saved session, and a tab's analysed page. The tabs wiring (shell/tabs) builds them
// per instance and answers these, so the other wirings reach the tabs without including how they are wired.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "localai/local_host.h"
#include "shell/core/context.h"
#include "webview/host.h"

namespace quorvel::tabs {
class TabModel;
struct Tab;
}
namespace quorvel::chrome {
class PageViewFactory;
}

namespace quorvel::shell {

// The current instance's tab model; null before install_tabs.
tabs::TabModel* tab_model(BrowserContext& ctx);
// The tab model of an instance's state, current or parked; null before install_tabs.
tabs::TabModel* tab_model_of(InstanceState& inst);

// Builds the current instance's own tab model and page-view factory (its page views in the website data
// store `store_id`; none: the profile's); the handlers are the ones install_tabs registered.
void build_instance_tabs(BrowserContext& ctx, webview::Window window, std::optional<webview::DataStoreId> store_id);
// The window the current instance's page views live in; none before install_tabs.
std::optional<webview::Window> tabs_window(BrowserContext& ctx);

// The current instance's page-view factory (pop-ups of other native views become its tabs); null before
// install_tabs.
std::shared_ptr<chrome::PageViewFactory> page_view_factory(BrowserContext& ctx);

// Forgets the (address, title) pairs already written to history, so the next titles are written again.
void forget_recent_titles();

// Page views made from now on in the current instance get developer tools or not.
void set_page_devtools(BrowserContext& ctx, bool enabled);

// The website data store the current instance's private tabs share, while one lives.
std::optional<webview::DataStore> live_private_store(BrowserContext& ctx);

// Snapshots the current instance's strip (on this thread) and writes it to its session file, on a detached
// worker or, with `synchronously`, here before returning. Failures print "could not save the open tabs: ...".
void save_session(BrowserContext& ctx, bool synchronously);
// The same snapshot written here and now, its failure answered rather than printed.
base::Status write_session_now(BrowserContext& ctx);

// Rebuilds the current instance's strip from its session file, once, then shows `start` (the command
// line's address) or the saved active tab, or a new blank tab.
void restore_session(BrowserContext& ctx, std::optional<std::string> start);

// The tab's analysed page with its two identifiers; nothing before the page has an analysis record.
std::optional<localai::TabPage> tab_page_of(const tabs::Tab& tab);

}  // namespace quorvel::shell
