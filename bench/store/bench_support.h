// Shared by the store benchmarks: a main loop on its own thread standing in for the shell's, realistic
// history data (many hosts on many suffixes, internationalised hosts, titles in several scripts, queries),
// a stand-in for the library's history address rules, and percentiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/strings.h"
#include "store/db_thread.h"
#include "store/import_batch.h"
#include "url/url.h"

namespace quorvel::shell {
struct BrowserContext {};
}  // namespace quorvel::shell

namespace quorvel::bench {

namespace qs = quorvel::store;

// The main loop: runs posted tasks in order on its own thread.
class BenchLoop : public qs::MainThreadPoster {
 public:
  BenchLoop() {
    auto [tx, rx] = base::make_channel<qs::MainTask>();
    tx_ = std::move(tx);
    thread_ = std::thread([rx = std::move(rx), this]() mutable {
      while (auto task = rx.recv()) {
        if (!*task) break;
        (*task)(std::ref(context_));
      }
    });
  }
  ~BenchLoop() override {
    tx_.send(qs::MainTask());
    thread_.join();
  }
  void post(qs::MainTask task) override { tx_.send(std::move(task)); }

 private:
  base::Sender<qs::MainTask> tx_;
  std::thread thread_;
  shell::BrowserContext context_;
};

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

inline void print_times(const char* what, const std::vector<double>& ms) {
  std::printf("%-58s n=%-6zu p50 %7.2f ms   p95 %7.2f ms   max %7.2f ms\n", what, ms.size(), percentile(ms, 0.5),
              percentile(ms, 0.95), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
  std::fflush(stdout);
}

// Words in several scripts, so that titles exercise Unicode case folding as real ones do.
inline const std::vector<std::string>& title_words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w = {
        "Garden", "tools", "Recipe", "news", "Weather", "Python", "rust", "Browser", "review", "Guide", "travel",
        "Music", "video", "Forum", "shop", "cheap", "Flights", "hotel", "compost", "Linux", "kernel", "market",
        "Football", "league", "Photo", "camera", "Design", "house", "paint", "\xC3\x96sterreich",
        "M\xC3\xBCnchen", "Stra\xC3\x9F" "e", "caf\xC3\xA9", "Na\xC3\xAFve", "\xC3\x89" "cole", "Espa\xC3\xB1" "a",
        "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8",
        "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xE6\x9D\xB1\xE4\xBA\xAC", "\xE5\xA4\xA9\xE6\xB0\x97",
        "\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9", "\xD8\xA7\xD9\x84\xD8\xA3\xD8\xAE\xD8\xA8\xD8\xA7\xD8\xB1",
        "\xF0\x9F\x8C\xB1", "|", "-", "\xE2\x80\x94"};
    for (int i = 0; i < 300; ++i) w.push_back("topic" + std::to_string(i));
    return w;
  }();
  return words;
}

inline std::string random_title(std::mt19937& rng) {
  const auto& v = title_words();
  std::string out;
  const int n = 2 + static_cast<int>(rng() % 9);
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += v[rng() % 4 == 0 ? rng() % v.size() : rng() % 46];
  }
  return out;
}

// About 12,000 hosts over many suffixes, a few of them internationalised.
inline std::string host_of(std::mt19937& rng) {
  static const char* const kSuffixes[] = {"com", "org", "net", "de", "co.uk", "fr", "jp", "ru", "io", "dev",
                                          "com.au", "es", "it", "nl", "github.io", "blogspot.com"};
  static const char* const kLabels[] = {"www.", "", "", "blog.", "shop.", "docs.", "m.", "news."};
  const uint32_t site = rng() % 12'000;
  std::string host = kLabels[site % 8];
  if (site % 97 == 0) {
    host += "m\xC3\xBCnchen-" + std::to_string(site);  // IDNA turns it into xn--
  } else {
    host += "site" + std::to_string(site);
  }
  host += ".";
  host += kSuffixes[site % 16];
  return host;
}

inline std::string random_url(std::mt19937& rng) {
  std::string url = (rng() % 10 ? "https://" : "http://") + host_of(rng) + "/";
  const int depth = static_cast<int>(rng() % 4);
  for (int i = 0; i < depth; ++i) url += "p" + std::to_string(rng() % 5000) + "/";
  if (rng() % 3 == 0) url += "?q=" + std::to_string(rng() % 100000) + "&lang=de";
  if (rng() % 9 == 0) url += "#section" + std::to_string(rng() % 9);
  return url;
}

// Stand-in for the library's history address rules: http and https only, no control characters, a host
// lower-cased without a trailing dot, nothing for sign-in hosts and for queries that carry a secret.
inline std::optional<qs::HistoryAddress> history_address(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  }
  auto parsed = url::Url::parse(text);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https") || !parsed->has_host()) {
    return std::nullopt;
  }
  std::string host(parsed->host_serialized());
  if (host.empty()) return std::nullopt;
  if (host.back() == '.') host.pop_back();
  static const char* const kSignIn[] = {"accounts.google.com", "login.microsoftonline.com", "login.live.com",
                                        "appleid.apple.com", "github.com/login"};
  for (const char* h : kSignIn) {
    if (host == h) return std::nullopt;
  }
  if (auto query = parsed->query()) {
    static const char* const kSecrets[] = {"token", "access_token", "id_token", "code", "password", "secret",
                                           "session", "sessionid", "api_key", "apikey", "auth", "sig"};
    std::string_view q = *query;
    while (!q.empty()) {
      const std::size_t amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      const std::string name = base::ascii_lower(pair.substr(0, pair.find('=')));
      for (const char* s : kSecrets) {
        if (name == s) return std::nullopt;
      }
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
  }
  std::string stored(parsed->href_without_fragment());
  return qs::HistoryAddress{std::move(stored), std::move(host)};
}

}  // namespace quorvel::bench
