#include "verdict/image_checks.h"

#include <cstdio>
#include <thread>

#include "analysis/fusion/host_classes.h"
#include "text/utf8.h"
#include "url/predicates.h"
#include "verdict/content_filter.h"

namespace quorvel::verdict {

using app::AiFilterLevel;

void start_image_check(PresentationHost& host, TabId tab, LocalMedia message, const ImageWorkerStarter& start,
                       VisionCheck check) {
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  if (!facts || !page) return;
  std::string page_host = url::normalized_host(message.url).value_or("");
  const auto& s = host.settings();
  ImageCheckState& images = page->images;
  if (facts->navigation_error || message.nav != facts->nav || message.url != facts->url || facts->is_private) return;
  if (images.running && images.epoch == message.epoch) return;
  if (!s.block_ai || !s.block_ai_media || s.ai_filter_level == AiFilterLevel::Evidence) return;
  if (host.host_is_exempt(message.url)) return;
  if (is_always_show_host(host.site_rules(), page_host) || is_no_score_host(host.site_rules(), page_host)) return;
  if (host.host_corrections(page_host).ai_built == false) return;
  if (analysis::signed_in_page_note(message.url)) return;
  if (facts->has_report && facts->sign_in) return;
  if (message.images.size() + images.sent > kMaxImagesPerPage) return;
  auto tag = usable_local_model_tag(s.local_vision_model);
  if (!tag) return;
  JobTokenRef token = tab_registry_acquire(tab);
  if (!token) return;
  images.running = true;
  images.epoch = message.epoch;
  images.sent += static_cast<uint32_t>(message.images.size());
  ImageCheckJob job{host.task_poster(), *tag, std::move(message.images), std::move(token), tab, facts->nav,
                    message.epoch};
  if (!spawn_image_check_worker(std::move(job), start, std::move(check))) {
    images.running = false;
    std::fputs("image check: could not start a worker thread\n", stderr);
  }
}

bool spawn_image_check_worker(ImageCheckJob job, const ImageWorkerStarter& start, VisionCheck check) {
  if (!check) check = &localai::run_local_vision_check;
  auto body = [job = std::move(job), check = std::move(check)]() mutable { image_check_worker(std::move(job), check); };
  if (start) return start(std::move(body));
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void image_check_worker(ImageCheckJob job, const VisionCheck& check) {
  VisionOutcome outcome;
  try {
    outcome = check(job.model, job.images, job.token->cancelled);
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("The local image check failed: ") + e.what());
  }
  if (job.post)
    job.post([tab = job.tab, nav = job.nav, epoch = job.epoch, model = job.model,
              outcome = std::move(outcome)](PresentationHost& host) {
      finish_image_check(host, tab, nav, epoch, model, outcome);
    });
  job.token.reset();
}

void finish_image_check(PresentationHost& host, TabId tab, uint64_t nav, uint64_t epoch, const std::string& model,
                        const VisionOutcome& outcome) {
  auto facts = host.tab_facts(tab);
  TabPresentation* page = host.tab_presentation(tab);
  if (!facts || !page || facts->nav != nav || page->images.epoch != epoch) return;
  page->images.running = false;
  configure_content_filter(host, tab);
  if (host.settings().local_vision_model != model) return;
  base::json results = base::json::array();
  base::json error = nullptr;
  if (outcome) {
    for (const auto& a : *outcome)
      results.push_back({{"id", a.id}, {"probability", a.probability}, {"reason", a.reason}});
  } else {
    error = std::string(text::first_chars(outcome.error(), kMaxVisionErrorChars));
  }
  host.evaluate_page_script(tab, "window.__quorvelContentFilter && window.__quorvelContentFilter.applyVision(" +
                                     std::to_string(nav) + ", " + std::to_string(epoch) + ", " +
                                     base::dump_compact(results) + ", " + base::dump_compact(error) + ")");
  if (!outcome && host.is_shown_instance() && host.active_tab() == tab)
    host.post_to_chrome({{"type", "local.vision"}, {"tab", tab}, {"error", error}});
}

}  // namespace quorvel::verdict
