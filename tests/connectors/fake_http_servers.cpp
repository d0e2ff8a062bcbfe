/*
 * Plays both halves of an OAuth-guarded MCP service in process, so a client can go through
 * discovery, sign-in and tool calls. An unauthenticated MCP request gets a 401 that points to the
 * resource metadata, which names the authorization server; registration, the authorize redirect
 * and the token exchange follow there. The two classes meet at the set of issued access tokens,
 * which the MCP side consults through a pointer to the authorization server. Codes and tokens sit
 * behind one mutex, and the public override and announce fields are read while a request is
 * answered, so a test sets them before the client runs.
 */
#include "fake_http_servers.h"

#include <sodium.h>

#include "base/random.h"
#include "url/percent_encoding.h"

namespace quorvel::test {
namespace {

using base::json;

std::map<std::string, std::string> form(std::string_view body) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  while (i <= body.size()) {
    std::size_t j = body.find('&', i);
    if (j == std::string_view::npos) j = body.size();
    std::string_view pair = body.substr(i, j - i);
    // Moves on before the empty check, so its continue cannot loop forever. For "a=1&b=2" i goes
    // 0, 4, 8, and 8 is past the size of 7.
    i = j + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string k(pair.substr(0, eq)), v(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // Plus signs become spaces before percent decoding, so an encoded plus survives: "a%2Bb+c"
    // gives "a+b c".
    for (auto* s : {&k, &v})
      for (char& c : *s)
        if (c == '+') c = ' ';
    out[url::percent_decode(k)] = url::percent_decode(v);
  }
  return out;
}

// Derives the PKCE challenge from a verifier, for comparison with the one stored at the authorize
// step.
std::string s256(const std::string& verifier) {
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base::base64url_encode(std::span<const uint8_t>(d, sizeof d));
}

}  // namespace

FakeAuthServer::FakeAuthServer(std::string issuer_path, int expires_in) : issuer_path_(std::move(issuer_path)), expires_in_(expires_in) {
  server_.set_fallback([this](const HttpRequest& r) -> HttpResponse {
    std::string iss = issuer();
    // The issuer's path goes after the well-known part: for "/tenant" the metadata is at
    // "/.well-known/oauth-authorization-server/tenant".
    if (r.path == "/.well-known/oauth-authorization-server" + issuer_path_) {
      json m = {{"issuer", iss},
                {"authorization_endpoint", server_.url("/authorize")},
                {"token_endpoint", server_.url("/token")},
                {"registration_endpoint", server_.url("/register")},
                {"code_challenge_methods_supported", announce_s256 ? json::array({"S256"}) : json::array({"plain"})},
                {"authorization_response_iss_parameter_supported", announce_iss}};
      return HttpResponse::json(m.dump());
    }
    if (r.path == "/register") {
      auto body = json::parse(r.body);
      json answer = body;
      // One counter numbers everything issued, so a first sign-in on a fresh server yields
      // client-1, code-2, at-3 and rt-4.
      answer["client_id"] = "client-" + std::to_string(++counter_);
      return HttpResponse::json(answer.dump(), 201);
    }
    if (r.path == "/authorize") {
      auto q = form(r.query);
      std::string code = "code-" + std::to_string(++counter_);
      {
        std::lock_guard lock(mu_);
        // Ties the code to its challenge and redirect address; the token step compares both.
        codes_[code] = {q["code_challenge"], q["redirect_uri"]};
      }
      std::string to = q["redirect_uri"] + "?code=" + code + "&state=" + q["state"];
      if (announce_iss) to += "&iss=" + url::percent_encode(iss, url::EncodeSet::kComponent);
      return HttpResponse::redirect(302, to);
    }
    if (r.path == "/token") {
      auto f = form(r.body);
      // Held for the whole exchange, so checking a code or refresh token, spending it and
      // recording its successors is one step.
      std::lock_guard lock(mu_);
      resource_seen = f["resource"];
      if (f["grant_type"] == "authorization_code") {
        auto it = codes_.find(f["code"]);
        if (it == codes_.end() || it->second.first != s256(f["code_verifier"]) || it->second.second != f["redirect_uri"])
          return HttpResponse::json(R"({"error":"invalid_grant"})", 400);
        codes_.erase(it);
      } else if (f["grant_type"] == "refresh_token") {
        // Erasing is also the check: it returns 0 for an unknown or already spent token, so each
        // refresh token works once.
        if (!refresh_tokens_.erase(f["refresh_token"])) return HttpResponse::json(R"({"error":"invalid_grant"})", 400);
        ++refreshes_;
      } else {
        return HttpResponse::json(R"({"error":"unsupported_grant_type"})", 400);
      }
      std::string access = "at-" + std::to_string(++counter_), refresh = "rt-" + std::to_string(++counter_);
      access_tokens_.insert(access);
      refresh_tokens_.insert(refresh);
      last_refresh_ = refresh;
      return HttpResponse::json(json{{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", expires_in_},
                                     {"refresh_token", refresh}, {"scope", "mcp"}}
                                    .dump());
    }
    return HttpResponse::text(404, "not found");
  });
}

// Membership is the whole test. The lifetime is only reported to the client, so an old token still
// passes here.
bool FakeAuthServer::valid_access_token(const std::string& token) {
  std::lock_guard lock(mu_);
  return access_tokens_.contains(token);
}

std::string FakeAuthServer::last_refresh_token() {
  std::lock_guard lock(mu_);
  return last_refresh_;
}

// The pointer is kept and used during requests, so the authorization server must outlive this
// object; null turns the bearer check off.
FakeMcpHttp::FakeMcpHttp(FakeAuthServer* auth, bool events) : auth_(auth), events_(events) {
  server_.route("/.well-known/oauth-protected-resource/mcp", [this](const HttpRequest&) {
    std::string as = !issuer_override.empty() ? issuer_override : auth_ ? auth_->issuer() : "";
    std::string resource = !resource_override.empty() ? resource_override : url();
    return HttpResponse::json(json{{"resource", resource}, {"authorization_servers", {as}}, {"scopes_supported", {"mcp"}}}.dump());
  });
  server_.route("/mcp", [this](const HttpRequest& r) -> HttpResponse {
    if (auth_) {
      auto header = r.header("Authorization").value_or("");
      // The prefix test comes first because substr(7) would throw on a header shorter than "Bearer
      // ".
      if (!header.starts_with("Bearer ") || !auth_->valid_access_token(header.substr(7))) {
        HttpResponse denied = HttpResponse::text(401, "unauthorized");
        denied.headers.push_back({"WWW-Authenticate", "Bearer resource_metadata=\"" +
                                                          server_.url("/.well-known/oauth-protected-resource/mcp") + "\""});
        return denied;
      }
    }
    if (r.method == "DELETE") return HttpResponse::text(200, "");
    auto m = json::parse(r.body, nullptr, false);
    // Unparsable bodies and messages without an id, such as notifications, get an empty 202.
    if (!m.is_object() || !m.contains("id")) return HttpResponse::text(202, "");
    json reply = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
    std::string method = m.value("method", "");
    // Gathered apart because the response is built later in one of two forms, and assigning it
    // would discard headers added earlier.
    HttpHeaders headers;
    if (method == "initialize") {
      reply["result"] = {{"protocolVersion", protocol_version}, {"capabilities", json::object()},
                         {"serverInfo", {{"name", "fake-http"}, {"version", "1"}}}};
      headers.push_back({"Mcp-Session-Id", "session-1"});
    } else if (method == "tools/list") {
      reply["result"] = {{"tools", {{{"name", "echo"}, {"inputSchema", {{"type", "object"}}}}}}};
    } else if (method == "tools/call") {
      reply["result"] = {{"content", {{{"type", "text"}, {"text", m["params"]["arguments"].dump()}}}}};
    } else {
      reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
    }
    HttpResponse out;
    if (events_) {
      // A notification first, then the answer, as an event stream.
      out = HttpResponse::text(200, "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\"}\n\n"
                                    ": comment\nevent: message\ndata: " + reply.dump() + "\n\n",
                               "text/event-stream");
    } else {
      out = HttpResponse::json(reply.dump());
    }
    for (auto& h : headers) out.headers.push_back(h);
    return out;
  });
}

}  // namespace quorvel::test
