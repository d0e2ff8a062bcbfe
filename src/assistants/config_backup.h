// Rewrites a file of another application (an assistant's configuration, a skill or plugin file) so that it
// is never half-written and its previous content stays beside it as a backup.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace quorvel::assistants {

inline constexpr std::string_view kBackupPrefix = "quorvel-backup-";
inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kTempPrefix = ".tmp";

// Makes the file at `path` hold exactly `bytes`. Equal bytes: nothing is written and no backup is made.
// Otherwise the old bytes are copied to a new "quorvel-backup-XXXXXX.bak" beside the file, the new bytes go
// through a fully synced ".tmpXXXXXX" that is renamed over the file, and missing folders are created.
// A symbolic link at `path` is kept: the file it leads to is the one rewritten (with its backup beside it).
// The new file and the backup take the old file's permission bits (0600 for a file that did not exist), so
// a configuration holding tokens never becomes readable to others. Anything at the name that is not a
// regular file is refused.
base::Status backup_config_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quorvel::assistants
