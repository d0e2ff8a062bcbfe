// A look through the installer archive (gzip-compressed tar) before anything of it is unpacked: the kinds
// of its entries and the bytes they would take. The install refuses device nodes, pipes, hard links and
// sparse files, which a bundle never holds and which `tar` run as root would create as they stand, and an
// archive that would unpack to more than kMaxUnpackedBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "update/update_state.h"
#include "update/minisign.h"

namespace quorvel::update {

inline constexpr uint64_t kMaxUnpackedBytes = 1ull << 30;
inline constexpr std::size_t kMaxArchiveEntries = 100'000;
// A long name or extended header is a few hundred bytes; more is not a bundle's.
inline constexpr std::size_t kMaxExtendedHeaderBytes = 65'536;

inline constexpr std::string_view kUnpackRefused = "the update could not be unpacked";

// Reads the archive at `fd` from its current offset to its end. Failure texts start with kUnpackRefused.
Outcome<void> scan_installer_archive(int fd);

}  // namespace quorvel::update
