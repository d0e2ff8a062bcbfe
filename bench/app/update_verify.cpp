// The update's file check and download as the install meets them, on a 300 MiB archive: the signature
// check (BLAKE2b-512 in 64 KiB reads, then Ed25519) against `b2sum` of the same file, the floor; and the
// download through a loopback TLS front for the update host (written to disk and checked) against
// `curl -o` through the same front. Prints medians and their ratios; the targets are 1.1 and 1.2.
//
//   build/bench/app/update_verify [RUNS]
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/http_client.h"
#include "test_support/http_server.h"
#include "test_support/run_process.h"
#include "test_support/temp_dir.h"
#include "test_support/tls_front.h"
#include "update/download.h"
#include "update/minisign.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr uint64_t kArchiveBytes = quorvel::update::kMaxInstallerBytes;

std::string b64(const unsigned char* data, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double timed(F&& f) {
  auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (sodium_init() < 0) return 1;
  quorvel::test::TempDir dir;
  fs::path file = dir.path() / "Quorvel-9.9.9.app.tar.gz";
  {
    std::string piece(1 << 20, '\0');
    randombytes_buf(piece.data(), piece.size());
    FILE* out = std::fopen(file.c_str(), "wb");
    for (uint64_t left = kArchiveBytes; left > 0; left -= std::min<uint64_t>(left, piece.size()))
      std::fwrite(piece.data(), 1, std::min<uint64_t>(left, piece.size()), out);
    std::fclose(out);
  }
  // A key of this run and the archive's pre-hashed signature, in the manifest's base64 form.
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], id[8];
  crypto_sign_keypair(pk, sk);
  randombytes_buf(id, sizeof id);
  int fd = ::open(file.c_str(), O_RDONLY);
  auto digest = *quorvel::update::blake2b_512_of_fd(fd);
  ::close(fd);
  unsigned char sig[64], global[64];
  crypto_sign_detached(sig, nullptr, digest.data(), digest.size(), sk);
  std::string comment = "bench";
  std::string signed_comment(reinterpret_cast<char*>(sig), 64);
  signed_comment += comment;
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(signed_comment.data()), signed_comment.size(), sk);
  std::string blob = "ED" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(sig), 64);
  std::string sig_file = "untrusted comment: bench\n" + b64(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()) +
                         "\ntrusted comment: " + comment + "\n" + b64(global, 64) + "\n";
  std::string signature = b64(reinterpret_cast<const unsigned char*>(sig_file.data()), sig_file.size());
  std::string key_blob = "Ed" + std::string(reinterpret_cast<char*>(id), 8) + std::string(reinterpret_cast<char*>(pk), 32);
  std::string key_file = "untrusted comment: bench key\n" + b64(reinterpret_cast<const unsigned char*>(key_blob.data()), key_blob.size()) + "\n";
  auto keys = *quorvel::update::load_update_keys(b64(reinterpret_cast<const unsigned char*>(key_file.data()), key_file.size()));

  std::vector<double> ours, floor;
  for (int i = 0; i < runs; ++i) {
    ours.push_back(timed([&] {
      if (!quorvel::update::verify_update_signature(keys, file, signature)) std::abort();
    }));
    floor.push_back(timed([&] {
      if (!quorvel::test::run_process("/usr/bin/b2sum", {file.string()}).exited(0)) std::abort();
    }));
  }
  std::printf("verify 300 MiB: ours %.3f s, b2sum %.3f s, ratio %.2f (target <= 1.10)\n", median(ours), median(floor),
              median(ours) / median(floor));

  quorvel::test::HttpServer server;
  server.route("/bench.tar.gz", [&](const quorvel::test::HttpRequest&) {
    quorvel::test::HttpResponse r;
    r.stream_length = kArchiveBytes;
    r.stream = [&](const std::function<bool(std::string_view)>& write) {
      int in = ::open(file.c_str(), O_RDONLY);
      std::vector<char> buf(1 << 20);
      for (ssize_t n; (n = ::read(in, buf.data(), buf.size())) > 0;)
        if (!write(std::string_view(buf.data(), static_cast<std::size_t>(n)))) break;
      ::close(in);
    };
    return r;
  });
  quorvel::test::TlsFront front({"downloads.quorvel.app"}, server.port());
  const auto* tls = quorvel::app::test_connection_override();
  quorvel::update::Asset asset{std::nullopt, "https://downloads.quorvel.app/bench.tar.gz", signature, false, std::nullopt};
  quorvel::app::HttpClient client(quorvel::app::Purpose::Update, std::chrono::seconds(600));
  std::vector<double> download, curl;
  for (int i = 0; i < runs; ++i) {
    fs::path folder = dir.path() / "updates";
    fs::remove_all(folder);
    download.push_back(timed([&] {
      auto got = quorvel::update::download_update(client, keys, asset, "9.9.9", folder);
      if (!got) {
        std::fprintf(stderr, "download failed: %s\n", got.error().c_str());
        std::abort();
      }
    }));
    fs::path out = dir.path() / "curl.out";
    curl.push_back(timed([&] {
      auto r = quorvel::test::run_process("/usr/bin/curl", {"-s", "-o", out.string(), "--cacert", tls->ca_file, "--connect-to",
                                                            tls->connect_to.at(0), "https://downloads.quorvel.app/bench.tar.gz"});
      if (!r.exited(0)) std::abort();
    }));
    fs::remove(out);
  }
  std::printf("download 300 MiB: ours %.3f s (written and checked), curl -o %.3f s, ratio %.2f (target <= 1.20)\n",
              median(download), median(curl), median(download) / median(curl));
  return 0;
}
