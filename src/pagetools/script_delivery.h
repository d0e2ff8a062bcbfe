// How a script run for a result comes back: the engine's reply (on the main thread) becomes JSON text,
// and the consumer's finishing step runs as a task of the event loop, where the browser state is at hand.
// Shared by every caller that evaluates a page script for a value.
#pragma once

#include <functional>
#include <string>

#include "base/error.h"
#include "webview/web_view.h"

namespace quorvel::pagetools {

// Posts a closure into the event loop; false when the loop is gone (the closure is then dropped).
using PostToLoop = std::function<bool(std::function<void()>)>;

// Evaluates `script` in `view`; the result text (empty when the script returned nothing or threw) is
// handed to `finish` through `post`. A script queued before the view's first commit never answers: the
// run then ends without a finishing step.
base::Status evaluate_script_for_result(webview::WebView& view, std::string script, PostToLoop post,
                                        std::function<void(std::string)> finish);

}  // namespace quorvel::pagetools
