// What the browser already believes about a page as its load starts: the user's own mark of its host, the
// host's remembered or built-in verdict, or a plain verdict remembered for the exact address. It decides
// whether the page is held back before anything of it runs, and what the read pane shows until the
// page's own scan speaks. Main thread only.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/ui_text.h"
#include "verdict/correction_index.h"
#include "verdict/site_verdict.h"

namespace quorvel::verdict {

inline constexpr std::string_view kMarkedAiBuiltLabel = "AI-built (you marked this site)";
inline constexpr std::string_view kMarkedNotAiBuiltLabel = "Not AI-built (you marked this site)";
inline constexpr std::string_view kAiServiceListReason = base::ui_text("This host is on the local AI-service list");

// In this order: the user's "AI-built" mark of the host (either way), the built-in verdict of a known AI
// service or builder hosting, the host's remembered verdict, and last a remembered "unlikely_ai" verdict
// of the cleaned public address. None for an address without a host or when nothing is known.
std::optional<SiteVerdict> remembered_verdict(const VerdictMemory* memory, const HostCorrections& corrections,
                                              std::string_view url);

// A remembered verdict strong enough to hold the page back at once: likely AI-built from the page's own
// evidence, or from a host-wide fact (a known AI service, the user's mark).
bool gates_at_load_start(const SiteVerdict& verdict);

// The verdict object of the blocked gate posted at load start.
base::json load_start_gate_verdict(const SiteVerdict& verdict);

// {"type":"remembered","tab","url","verdict":{"score","verdict","verdict_label","platform","evidence",
// "source"}}: the card the read pane shows until the page's report replaces it.
base::json remembered_card_message(uint64_t tab, std::string_view url, const SiteVerdict& verdict);

}  // namespace quorvel::verdict
