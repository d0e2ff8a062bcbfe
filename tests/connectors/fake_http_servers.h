// In-process peers on 127.0.0.1 for the connect command's HTTP tests: an MCP server over streamable HTTP
// (answers as JSON or as an event stream, a session id, DELETE at the end, an optional bearer check) and
// an OAuth authorization server (metadata, registration, an authorize step that redirects at once, the
// token endpoint with rotation). Both record what they saw.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include "base/json.h"
#include "test_support/http_server.h"

namespace quorvel::test {

class FakeAuthServer {
 public:
  explicit FakeAuthServer(std::string issuer_path = "", int expires_in = 3600);
  std::string issuer() const { return server_.url(issuer_path_.empty() ? "" : issuer_path_); }
  HttpServer& http() { return server_; }
  bool valid_access_token(const std::string& token);
  std::string last_refresh_token();
  int refreshes() const { return refreshes_; }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  bool announce_s256 = true;
  bool announce_iss = true;
  std::string resource_seen;  // the resource of the last token request

 private:
  std::string issuer_base() const;
  HttpServer server_;
  std::string issuer_path_;
  int expires_in_;
  std::mutex mu_;
  std::set<std::string> access_tokens_;
  std::set<std::string> refresh_tokens_;
  std::string last_refresh_;
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> (challenge, redirect)
  std::atomic<int> counter_{0};
  std::atomic<int> refreshes_{0};
};

class FakeMcpHttp {
 public:
  // `auth`: when given, every MCP request needs one of its access tokens and 401s name its metadata.
  explicit FakeMcpHttp(FakeAuthServer* auth = nullptr, bool events = true);
  std::string url() const { return server_.url("/mcp"); }
  HttpServer& http() { return server_; }
  std::vector<HttpRequest> requests() const { return server_.requests(); }
  std::string protocol_version = "2025-11-25";
  std::string issuer_override;  // when set, the protected resource names this server instead
  std::string resource_override;  // when set, the protected resource's metadata names this resource

 private:
  HttpServer server_;
  FakeAuthServer* auth_;
  bool events_;
};

}  // namespace quorvel::test
