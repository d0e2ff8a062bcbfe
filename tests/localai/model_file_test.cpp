#include "localai/model_file.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "app/net_policy.h"
#include "test_support/http_server.h"
#include "test_support/temp_dir.h"
#include "test_support/tls_front.h"

namespace quorvel::localai {
namespace {

namespace fs = std::filesystem;

std::string sha256_hex(const std::string& bytes) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out;
  for (unsigned char c : d) out += fmt::format("{:02x}", c);
  return out;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const std::string kBody = [] {
  std::string s;
  for (int i = 0; i < 200000; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();

TEST(VerifyEmbeddedModel, SizeFirstThenDigestRememberedUntilTheFileChanges) {
  test::TempDir dir;
  auto path = (dir.path() / "m.gguf").string();
  ModelFileSpec spec{kBody.size(), sha256_hex(kBody)};
  EXPECT_EQ(verify_embedded_model(path, spec).error(), kNotDownloaded);

  uint64_t before = model_hash_count();
  for (auto size : {kBody.size() - 1, kBody.size() + 1}) {
    write(path, std::string(size, 'a'));
    EXPECT_EQ(verify_embedded_model(path, spec).error(), "Incomplete or unsupported embedded model");
  }
  EXPECT_EQ(model_hash_count(), before);  // a wrong size is never hashed

  write(path, kBody);
  ASSERT_TRUE(verify_embedded_model(path, spec));
  ASSERT_TRUE(verify_embedded_model(path, spec));
  EXPECT_EQ(model_hash_count(), before + 1);
  // Touching the file (new times) makes the next check hash it again.
  struct timespec times[2] = {{0, UTIME_NOW}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(verify_embedded_model(path, spec));
  EXPECT_EQ(model_hash_count(), before + 2);

  std::string changed = kBody;
  changed[1000] ^= 1;
  write(path, changed);
  EXPECT_EQ(verify_embedded_model(path, spec).error(), "Embedded model checksum does not match");

  fs::create_directory(dir.path() / "folder");
  EXPECT_FALSE(verify_embedded_model((dir.path() / "folder").string(), spec));
}

TEST(EmbeddedModelPath, EnvironmentThenTheSharedDataFolder) {
  setenv("QUORVEL_QWEN_FILE", "/x/model.gguf", 1);
  EXPECT_EQ(embedded_model_path(), "/x/model.gguf");
  unsetenv("QUORVEL_QWEN_FILE");
  setenv("PLONIX_QWEN_FILE", "/y/model.gguf", 1);
  EXPECT_EQ(embedded_model_path(), "/y/model.gguf");
  unsetenv("PLONIX_QWEN_FILE");
  setenv("QUORVEL_PROFILE_DIR", "/elsewhere", 1);
  EXPECT_TRUE(embedded_model_path().ends_with("/quorvel/models/Qwen3.5-0.8B-Q4_0.gguf")) << embedded_model_path();
  EXPECT_FALSE(embedded_model_path().starts_with("/elsewhere"));
  unsetenv("QUORVEL_PROFILE_DIR");
}

// A model hub answered from 127.0.0.1 over HTTPS with a test certificate.
struct Hub {
  test::HttpServer server;
  test::TlsFront tls{{"huggingface.co", "cas-bridge.xethub.hf.co", "elsewhere.example"}, server.port()};
  test::TempDir dir;
  std::string path = (dir.path() / "sub" / "m.gguf").string();
  ModelDownload job(const std::string& first = "https://huggingface.co/f/0") {
    return {first, path, {kBody.size(), sha256_hex(kBody)}, {}};
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    if (!fs::exists(dir.path() / "sub")) return names;
    for (const auto& e : fs::directory_iterator(dir.path() / "sub")) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST(FetchEmbeddedModel, FollowsThreeRedirectsThroughTheGate) {
  Hub hub;
  // /f/N redirects to /f/N+1 on the storage host until `hops`, then sends the file.
  for (int hops : {3, 4}) {
    fs::remove_all(hub.dir.path() / "sub");
    hub.server.route_prefix("/f/", [hops](const test::HttpRequest& r) {
      int n = std::stoi(r.path.substr(3));
      if (n < hops) {
        // A redirect with a body of its own: none of it may end up in the model file.
        auto redirect = test::HttpResponse::redirect(302, fmt::format("https://cas-bridge.xethub.hf.co/f/{}", n + 1));
        redirect.body = "moved";
        return redirect;
      }
      return test::HttpResponse::text(200, kBody, "application/octet-stream");
    });
    auto r = fetch_embedded_model(hub.job());
    if (hops == 3) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read(hub.path), kBody);
      EXPECT_EQ(hub.leftovers(), std::vector<std::string>{"m.gguf"});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "Too many model download redirects");
      EXPECT_TRUE(hub.leftovers().empty());
    }
  }
}

TEST(FetchEmbeddedModel, RefusalsAndBadBodiesKeepTheOldFile) {
  Hub hub;
  fs::create_directories(hub.dir.path() / "sub");
  std::string old = std::string(kBody.size(), 'o');
  write(hub.path, old);
  struct Case {
    std::string name;
    test::HttpHandler handler;
    std::string error_prefix;
  };
  std::string changed = kBody;
  changed[5] ^= 1;
  std::vector<Case> cases = {
      {"foreign host", [](const test::HttpRequest&) { return test::HttpResponse::redirect(302, "https://elsewhere.example/x"); },
       "Quorvel does not connect there"},
      {"no location", [](const test::HttpRequest&) { return test::HttpResponse::text(302, ""); },
       "Model download has no redirect destination"},
      {"status", [](const test::HttpRequest&) { return test::HttpResponse::text(404, "no"); }, "Qwen download failed: 404"},
      {"oversize", [](const test::HttpRequest&) { return test::HttpResponse::text(200, kBody + "x"); },
       "Qwen download exceeded its size limit"},
      {"short", [](const test::HttpRequest&) { return test::HttpResponse::text(200, kBody.substr(1)); },
       "Incomplete or unsupported embedded model"},
      {"changed byte", [changed](const test::HttpRequest&) { return test::HttpResponse::text(200, changed); },
       "Embedded model checksum does not match"},
  };
  for (const auto& c : cases) {
    hub.server.route_prefix("/f/", c.handler);
    auto r = fetch_embedded_model(hub.job());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << c.name << ": " << r.error();
    EXPECT_EQ(read(hub.path), old) << c.name;
    EXPECT_EQ(hub.leftovers(), std::vector<std::string>{"m.gguf"}) << c.name;
  }
}

TEST(FetchEmbeddedModel, AGoodFileIsKeptWithoutARequestAndProgressEvery8MB) {
  Hub hub;
  std::string big(17000000, 'b');
  ModelDownload job = hub.job();
  job.spec = {big.size(), sha256_hex(big)};
  std::vector<uint64_t> reports;
  job.progress = [&](uint64_t n) { reports.push_back(n); };
  hub.server.route_prefix("/f/", [&](const test::HttpRequest&) { return test::HttpResponse::text(200, big); });
  ASSERT_TRUE(fetch_embedded_model(job));
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_GE(reports[0], kProgressEveryBytes);
  EXPECT_GE(reports[1] - reports[0], kProgressEveryBytes);
  auto seen = hub.server.requests().size();
  ASSERT_TRUE(fetch_embedded_model(job));
  EXPECT_EQ(hub.server.requests().size(), seen);
}

TEST(FetchEmbeddedModel, NoFolderIsRefused) {
  ModelDownload job{"https://huggingface.co/f/0", "", {1, ""}, {}};
  EXPECT_EQ(fetch_embedded_model(job).error(), "No local model folder");
  job.path = "/";
  EXPECT_EQ(fetch_embedded_model(job).error(), "No local model folder");
}

}  // namespace
}  // namespace quorvel::localai
