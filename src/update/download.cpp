/*
 * Produces a verified installer archive on disk: one already there is returned if its signature
 * still holds, otherwise the archive is fetched again. Body pieces from the HTTP client pass a
 * size limit into a PartWriter, which fills the part file and hands back a 64-byte digest. The
 * signature is checked against that digest, and only then does a rename give the file its final
 * name. A failure after the part file is opened closes the descriptor and tries to remove the
 * file.
 */
#include "update/download.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "update/part_writer.h"

namespace quorvel::update {
namespace fs = std::filesystem;
namespace {

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

Outcome<void> make_folder(const fs::path& folder) {
  auto made = base::make_private_dir(folder);
  if (!made) return fail(made.error().to_string());
  return {};
}

// lstat does not follow links, so a symbolic link standing under the archive's name is not reused.
bool holds_regular_file(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Checks the written body by the digest taken of the very bytes written, and renames the part file to
// `archive`; `fd` (the part file) is closed here. The install checks the file on disk once more.
Outcome<void> finish_part(int fd, const fs::path& part, const fs::path& archive, const std::vector<UpdateKey>& keys,
                          std::string_view signature, const std::array<uint8_t, 64>& digest) {
  // No fsync: an archive cut short by a crash fails its check before any use and is fetched again.
  auto verified = verify_digest(keys, digest, signature);
  // close stands first in the condition, so it runs on both outcomes; its error is reported only
  // when the signature held, as otherwise the failed check below is the answer.
  if (::close(fd) != 0 && verified) return fail(base::errno_text(errno));
  if (!verified) return fail("the download failed its check: " + verified.error());
  std::error_code ec;
  fs::rename(part, archive, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace

// With no slash allowed, the name stays a single path component inside the download folder;
// "1.2-beta" is refused for its hyphen.
Outcome<std::string> installer_archive_name(std::string_view version) {
  if (version.empty()) return fail("the new version number is unreadable");
  for (char c : version)
    if ((c < '0' || c > '9') && c != '.') return fail("the new version number is unreadable");
  return "Quorvel-" + std::string(version) + ".app.tar.gz";
}

// The part file shares the archive's folder, so the final rename does not have to cross file
// systems.
fs::path partial_download_path(const fs::path& archive) {
  fs::path part = archive;
  part.replace_extension("part");
  return part;
}

std::string status_text(long status) {
  std::string text = std::to_string(status);
  std::string_view reason = app::http_reason_phrase(status);
  if (!reason.empty()) text += " " + std::string(reason);
  return text;
}

Outcome<fs::path> download_update(const app::HttpClient& client, const std::vector<UpdateKey>& keys,
                                  const Asset& asset, std::string_view version, const fs::path& download_folder) {
  if (auto made = make_folder(download_folder); !made) return std::unexpected(made.error());
  auto name = installer_archive_name(version);
  if (!name) return std::unexpected(name.error());
  fs::path archive = download_folder / *name;
  if (holds_regular_file(archive) && verify_update_signature(keys, archive, asset.signature)) return archive;

  remove_quietly(download_folder);
  if (auto made = make_folder(download_folder); !made) return std::unexpected(made.error());
  fs::path part = partial_download_path(archive);

  auto request = client.checked_request("GET", asset.url);
  if (!request) return fail(request.error().message());

  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(base::errno_text(errno));
  auto drop_part = [&](std::string text) {
    ::close(fd);
    std::error_code ec;
    fs::remove(part, ec);
    return fail(std::move(text));
  };
  auto writer = PartWriter::start(fd);
  if (!writer) return drop_part(writer.error());
  uint64_t received = 0;
  bool too_large = false;
  request->body_sink([&](std::string_view piece) {
    received += piece.size();
    // The count includes the piece in hand, so the one that crosses the limit is not written:
    // exactly 314,572,800 bytes pass, one more stops the transfer.
    if (received > kMaxInstallerBytes) {
      too_large = true;
      return false;
    }
    return (*writer)->add(piece);
  });
  // Stopped at the limit, the transfer still gives its status: a large error page is told by its status.
  request->sink_may_finish();
  auto answer = request->send();
  // Finished before any result is looked at, since the failure paths below close the descriptor
  // the writer was started on.
  auto written = (*writer)->finish();
  if (!answer) return drop_part(answer.error().to_string());
  if (answer->status != 200) return drop_part("the download answered " + status_text(answer->status));
  if (too_large) return drop_part("the download is larger than any Quorvel installer");
  if (!written) return drop_part(written.error());
  const std::array<uint8_t, 64> digest = *written;
  // finish_part has closed the descriptor by the time it fails, so drop_part, which would close it
  // a second time, cannot serve here.
  if (auto done = finish_part(fd, part, archive, keys, asset.signature, digest); !done) {
    std::error_code ec;
    fs::remove(part, ec);
    return std::unexpected(done.error());
  }
  return archive;
}

}  // namespace quorvel::update
