#include "pagetools/script_delivery.h"

#include <utility>

namespace quorvel::pagetools {

base::Status evaluate_script_for_result(webview::WebView& view, std::string script, PostToLoop post,
                                        std::function<void(std::string)> finish) {
  return view.evaluate_script_with_reply(
      std::move(script), [post = std::move(post), finish = std::move(finish)](const std::string& json) {
        post([finish, json] { finish(json); });
      });
}

}  // namespace quorvel::pagetools
