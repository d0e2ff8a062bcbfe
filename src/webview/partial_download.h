// Where a download is written while it runs. The host writes every download to this partial name, never
// to the destination itself, and moves it over the destination only once it has finished, so a download
// that fails or is cut off leaves whatever file was at the destination untouched. Code that chooses
// download names treats a name whose partial file exists as taken.
#pragma once

#include <filesystem>

namespace quorvel::webview {

inline constexpr const char* kPartialDownloadSuffix = ".crdownload";

// The destination's full path with ".crdownload" added: "/home/u/Downloads/report.pdf" is written as
// "/home/u/Downloads/report.pdf.crdownload" until it is complete.
inline std::filesystem::path partial_download_path(const std::filesystem::path& final_path) {
  std::filesystem::path partial = final_path;
  partial += kPartialDownloadSuffix;
  return partial;
}

}  // namespace quorvel::webview
