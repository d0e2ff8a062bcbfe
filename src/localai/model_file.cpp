#include "localai/model_file.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/folders.h"
#include "app/http_client.h"
#include "base/env.h"
#include "base/error.h"
#include "base/random.h"
#include "base/utf8.h"

namespace quorvel::localai {

namespace {

struct Checked {
  std::string path;
  uint64_t size = 0;
  timespec mtime{};
  timespec ctime{};
  ino_t inode = 0;
  dev_t device = 0;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Checked>& cache() {
  static std::vector<Checked> entries;
  return entries;
}

std::atomic<uint64_t> hashes{0};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

std::string hex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::optional<ModelFileSpec>& spec_override() {
  static std::optional<ModelFileSpec> spec;
  return spec;
}

}  // namespace

void override_embedded_model_spec(ModelFileSpec spec) { spec_override() = std::move(spec); }

ModelFileSpec embedded_model_spec() {
  if (const auto& o = spec_override()) return *o;
  // SHA-256 of Qwen3.5-0.8B-Q4_0.gguf at the pinned revision: the "oid sha256:" line of the hub's LFS
  // pointer for that file.
  return {kEmbeddedModelSize, "57d1997790d1744fba5b40a7317df71ea5e2acee28c47e78f0cce39c0703f8cf"};
}

std::string embedded_model_address() {
  return fmt::format("https://{}/ggml-org/Qwen3.5-0.8B-GGUF/resolve/8fea620810c4afa23dd6443f999a48574c1611a3/{}",
                     app::kModelWeightsHosts[0], kEmbeddedModelFileName);
}

std::string embedded_model_path() {
  if (auto v = base::env_var_with_legacy_prefixes("QUORVEL_QWEN_FILE"); v && base::is_valid_utf8(*v)) return *v;
  auto base_dir = app::default_data_dir();
  if (!base_dir) return {};
  return (*base_dir / "models" / kEmbeddedModelFileName).string();
}

std::expected<void, std::string> verify_embedded_model(const std::string& path, const ModelFileSpec& spec) {
  Fd file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) {
    int err = errno;
    if (err == ENOENT || path.empty()) return std::unexpected(std::string(kNotDownloaded));
    return std::unexpected("The local model file cannot be opened: " + base::errno_text(err));
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected("The local model file cannot be opened: " + base::errno_text(errno));
  // A FIFO or device never has the model's size; refuse it before reading.
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != spec.size)
    return std::unexpected(std::string("Incomplete or unsupported embedded model"));

  std::lock_guard lock(cache_mutex());
  for (const auto& e : cache()) {
    if (e.path == path && e.size == spec.size && same_time(e.mtime, st.st_mtim) && same_time(e.ctime, st.st_ctim) &&
        e.inode == st.st_ino && e.device == st.st_dev)
      return {};
  }
  hashes.fetch_add(1, std::memory_order_relaxed);
  // OpenSSL's SHA-256 uses the CPU's SHA extensions where present: several times libsodium's speed.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> state(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!state || EVP_DigestInit_ex(state.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("SHA-256 is unavailable"));
  std::vector<unsigned char> block(kHashBlockBytes);
  while (true) {
    ssize_t n = ::read(file.fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::errno_text(errno));
    }
    if (n == 0) break;
    EVP_DigestUpdate(state.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  EVP_DigestFinal_ex(state.get(), digest, &digest_len);
  if (hex(digest, digest_len) != spec.sha256_hex)
    return std::unexpected(std::string("Embedded model checksum does not match"));
  std::erase_if(cache(), [&](const Checked& e) { return e.path == path; });
  cache().push_back({path, spec.size, st.st_mtim, st.st_ctim, st.st_ino, st.st_dev});
  return {};
}

uint64_t model_hash_count() { return hashes.load(std::memory_order_relaxed); }

std::expected<void, std::string> verify_embedded_model(const std::string& path) {
  return verify_embedded_model(path, embedded_model_spec());
}

std::expected<void, std::string> fetch_embedded_model(const ModelDownload& job) {
  if (verify_embedded_model(job.path, job.spec)) return {};
  std::filesystem::path target(job.path);
  std::filesystem::path folder = target.parent_path();
  // Without a home folder there is no private place for the file; a shared temporary folder is not one.
  if (job.path.empty() || folder.empty() || target == target.root_path() || !target.has_filename())
    return std::unexpected(std::string("No local model folder"));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());

  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string temp;
  Fd out;
  for (int attempt = 0; attempt < 16 && out.fd < 0; ++attempt) {
    auto bytes = base::random_bytes(6);
    if (!bytes) return std::unexpected(bytes.error().to_string());
    std::string name = ".tmp";
    for (uint8_t b : *bytes) name += kLetters[b % 62];
    temp = (folder / name).string();
    out.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out.fd < 0 && errno != EEXIST) return std::unexpected(base::errno_text(errno));
  }
  if (out.fd < 0) return std::unexpected(std::string("No free temporary name in the model folder"));
  struct RemoveTemp {
    const std::string& name;
    bool keep = false;
    ~RemoveTemp() {
      if (!keep) ::unlink(name.c_str());
    }
  } remove_temp{temp};

  app::HttpClient client(app::Purpose::ModelWeights, std::chrono::seconds(600));
  std::string address = job.address;
  for (int request = 1;; ++request) {
    auto checked = client.checked_request("GET", address);
    if (!checked) return std::unexpected(checked.error().message());
    uint64_t total = 0;
    uint64_t reported = 0;
    std::string failure;
    // Each answer's body starts the file again, so a redirect's body never stays in front of the model.
    if (::ftruncate(out.fd, 0) != 0 || ::lseek(out.fd, 0, SEEK_SET) != 0) return std::unexpected(base::errno_text(errno));
    checked->body_sink([&](std::string_view piece) {
      if (total + piece.size() > job.spec.size) {
        failure = "Qwen download exceeded its size limit";
        return false;
      }
      total += piece.size();
      while (!piece.empty()) {
        ssize_t n = ::write(out.fd, piece.data(), piece.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          failure = base::errno_text(errno);
          return false;
        }
        piece.remove_prefix(static_cast<std::size_t>(n));
      }
      if (total - reported >= kProgressEveryBytes) {
        reported = total;
        if (job.progress) job.progress(total);
      }
      return true;
    });
    auto response = checked->send();
    if (!failure.empty()) return std::unexpected(failure);
    if (!response) return std::unexpected(response.error().to_string());
    if (response->status >= 300 && response->status <= 399) {
      auto location = response->header("location");
      if (!location) return std::unexpected(std::string("Model download has no redirect destination"));
      for (unsigned char c : *location) {
        if (c < 0x21 || c > 0x7e) return std::unexpected(std::string("The redirect destination is not visible ASCII text"));
      }
      if (request == kMaxModelRequests) return std::unexpected(std::string("Too many model download redirects"));
      address = *location;
      continue;
    }
    if (response->status < 200 || response->status > 299)
      return std::unexpected(fmt::format("Qwen download failed: {}", response->status));
    break;
  }
  if (::fsync(out.fd) != 0) return std::unexpected(base::errno_text(errno));
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return std::unexpected(base::errno_text(errno));
  }
  out.fd = -1;
  if (auto ok = verify_embedded_model(temp, job.spec); !ok) return ok;
  if (::rename(temp.c_str(), job.path.c_str()) != 0) return std::unexpected(base::errno_text(errno));
  remove_temp.keep = true;
  // The rename is made durable by syncing the folder.
  Fd dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);
  return {};
}

}  // namespace quorvel::localai
