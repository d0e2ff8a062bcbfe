// The self-contained install this program can replace: a folder "Quorvel.app" holding the executables,
// the web-process extension and a marker file. The running bundle is found from the real path of the
// running executable; a build-tree or distribution-package run has none and does not update itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvel::update {

inline constexpr std::string_view kBundleName = "Quorvel.app";
inline constexpr std::string_view kBundleMarker = ".quorvel-bundle";
inline constexpr std::string_view kBundleExecutable = "quorvel";
inline constexpr std::string_view kBundleExtensionFolder = "web-process-extension";

// The nearest folder, `executable` itself included, whose name ends in ".app" and that holds the marker;
// links are resolved first.
std::optional<std::filesystem::path> find_bundle(const std::filesystem::path& executable);

// find_bundle of /proc/self/exe, worked out at the first call and kept: after a swap the link names the
// folder the old version was moved to, which must not count.
const std::optional<std::filesystem::path>& running_bundle();

}  // namespace quorvel::update
