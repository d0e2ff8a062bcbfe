// Page image checks: whether a page's "local_media" batch may go to the local vision model, one detached
// worker per accepted batch, and the main-thread task that hands the answers back to the page's filter.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "localai/local_vision.h"
#include "verdict/page_report.h"
#include "verdict/presentation_host.h"

namespace quorvel::verdict {

inline constexpr uint32_t kMaxImagesPerPage = 16;
inline constexpr std::size_t kMaxVisionErrorChars = 300;

using VisionOutcome = std::expected<std::vector<localai::VisionAnswer>, std::string>;

struct ImageCheckJob {
  PresentationPoster post;
  std::string model;
  std::vector<localai::ImageCandidate> images;
  JobTokenRef token;
  TabId tab = 0;
  uint64_t nav = 0;
  uint64_t epoch = 0;
};

// Starts `body` on a detached thread; false when it could not start. Tests pass their own.
using ImageWorkerStarter = std::function<bool(std::function<void()>)>;
// The check itself; tests may pass a stand-in.
using VisionCheck = std::function<VisionOutcome(const std::string&, const std::vector<localai::ImageCandidate>&,
                                                const std::atomic<bool>&)>;

void start_image_check(PresentationHost& host, TabId tab, LocalMedia message,
                       const ImageWorkerStarter& start = {}, VisionCheck check = {});
bool spawn_image_check_worker(ImageCheckJob job, const ImageWorkerStarter& start, VisionCheck check);
// The worker body: runs the check, posts one task with the outcome, then lets go of the tab's token.
void image_check_worker(ImageCheckJob job, const VisionCheck& check);
// The main-thread task.
void finish_image_check(PresentationHost& host, TabId tab, uint64_t nav, uint64_t epoch, const std::string& model,
                        const VisionOutcome& outcome);

}  // namespace quorvel::verdict
