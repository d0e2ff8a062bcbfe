/*
 * Signs in to an MCP server with OAuth and keeps its access token fresh. start_authorization
 * discovers the resource and its authorization server, registers a client and builds the consent
 * address; once the browser returns, parse_callback and complete_authorization check the response
 * and trade the code for tokens. PendingAuthorization carries the state, verifier and issuer
 * between these halves, so the second must get the object the first returned. TokenKeeper later
 * refreshes through the same token_request and saves the result before using it.
 */
#include "connectors/oauth.h"

#include <sodium.h>

#include <fmt/format.h>

#include "base/random.h"
#include "base/time.h"
#include "connectors/bounded.h"
#include "url/percent_encoding.h"
#include "url/url.h"

namespace quorvel::connectors {
namespace {

using base::json;

struct Reply {
  long status = 0;
  std::optional<std::string> www_authenticate;
  std::optional<json> body;  // when the body is a JSON object
};

// The requests below go out through here, under the operation's time bound and a cap on the
// response size. An HTTP error status is not a failure at this level: callers must look at status
// themselves.
base::Result<Reply> exchange(const app::HttpClient& client, const std::string& method, const std::string& address,
                             std::vector<std::pair<std::string, std::string>> headers, std::string body) {
  return within_operation_bound<Reply>([&](const Cancel& cancel) -> base::Result<Reply> {
    auto request = client.request(method, address);
    if (!request) return std::unexpected(request.error());
    for (auto& [k, v] : headers) request->header(k, v);
    request->max_response_bytes(kMaxMetadataBytes).cancel_flag(cancel.flag());
    auto response = request->send(body);
    if (!response) return std::unexpected(response.error());
    Reply reply;
    reply.status = response->status;
    reply.www_authenticate = response->header("WWW-Authenticate");
    // A body that is not a JSON object, such as an HTML error page or an event stream, leaves body
    // empty and the reply still succeeds.
    if (auto parsed = base::parse_json(response->body); parsed && parsed->is_object()) reply.body = std::move(*parsed);
    return reply;
  });
}

// Names and values are both escaped, so an "&" or "=" inside a value cannot split a field. Serves
// the consent address's query as well as the token request's body.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += url::percent_encode(k, url::EncodeSet::kFormUrlencoded);
    out += '=';
    out += url::percent_encode(v, url::EncodeSet::kFormUrlencoded);
  }
  return out;
}

std::string form_decode(std::string_view s) {
  std::string plus(s);
  // Must come before percent decoding: "a%2Bb+c" becomes "a%2Bb c" and then "a+b c". In the other
  // order the escaped plus would turn into a space too.
  for (char& c : plus)
    if (c == '+') c = ' ';
  return url::percent_decode(plus);
}

// A member of the wrong type counts as absent, so callers handle both cases alike.
std::optional<std::string> text_member(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Elements that are not strings are skipped, and a missing member or one that is not an array
// gives an empty list.
std::vector<std::string> text_list(const json& o, const char* key) {
  std::vector<std::string> out;
  auto it = o.find(key);
  if (it == o.end() || !it->is_array()) return out;
  for (const json& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// "https://host/.well-known/{name}{path}" for an address with a path ("" for "/").
std::string well_known(const url::Url& base, std::string_view name, bool path_after) {
  std::string path(base.path_view());
  // With path "/mcp", path_after puts "/mcp" behind the well-known name; otherwise it goes before
  // "/.well-known/". A bare "/" is dropped, so both forms then agree and no trailing slash is
  // left.
  if (path == "/") path.clear();
  if (path_after) return base.origin() + "/.well-known/" + std::string(name) + path;
  return base.origin() + path + "/.well-known/" + std::string(name);
}

std::vector<std::string> split_scopes(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(' ', i);
    if (j == std::string_view::npos) j = s.size();
    // Empty pieces are skipped, so leading, trailing or doubled spaces yield no empty scope: "a
    // b" gives "a" and "b".
    if (j > i) out.emplace_back(s.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The argument counts random bytes before encoding, so the text is longer: 32 bytes need at least
// 43 characters.
base::Result<std::string> random_text(std::size_t bytes) {
  auto r = base::random_bytes(bytes);
  if (!r) return std::unexpected(r.error());
  return base::base64url_encode(*r);
}

// sodium_memcmp takes the same time wherever the texts differ. The sizes are compared first
// because it reads a.size() bytes from both.
bool equal_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

base::Error sign_in_failed(std::string why) { return base::Error("OAuth sign-in failed", {std::move(why)}); }

}  // namespace

// Whole seconds, rounded down, the unit of token_received_at and expires_in.
uint64_t unix_now() { return static_cast<uint64_t>(base::now_ms() / 1000); }

// Needs an address that parses and has a host. Any https host passes, while http passes only for
// the host forms tested below. An empty text does not parse and is refused, which discover_server
// relies on for missing endpoints.
bool is_allowed_endpoint(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed || !parsed->has_host()) return false;
  if (parsed->scheme() == "https") return true;
  std::string_view host = parsed->host_serialized();
  return parsed->scheme() == "http" && (host == "localhost" || host == "[::1]" || host.starts_with("127."));
}

std::optional<std::string> resource_metadata_from_challenge(std::string_view header) {
  std::string_view key = "resource_metadata=";
  for (std::size_t at = header.find(key); at != std::string_view::npos; at = header.find(key, at + 1)) {
    // The key must start the header or follow a space or comma; otherwise the tail of a longer
    // parameter name would match. The search then goes on one character later.
    if (at > 0 && header[at - 1] != ' ' && header[at - 1] != ',') continue;
    std::string_view rest = header.substr(at + key.size());
    if (rest.starts_with('"')) {
      auto end = rest.find('"', 1);
      // A quote that is never closed gives no address at all rather than a cut-off one.
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(rest.substr(1, end - 1));
    }
    // An unquoted value ends at the first comma or space, or at the end of the header.
    return std::string(rest.substr(0, rest.find_first_of(", ")));
  }
  return std::nullopt;
}

// Two resource identifiers name the same resource when they are the same URL once parsed (so the case of the
// scheme and host does not count), fragments aside.
bool same_resource(std::string_view a, std::string_view b) {
  auto x = url::Url::parse(a);
  auto y = url::Url::parse(b);
  // An address that does not parse matches nothing, not even an identical text.
  return x && y && x->href_without_fragment() == y->href_without_fragment();
}

// Finding no metadata is not an error: the result then holds the MCP URL as the resource, any
// scopes from the challenge and no authorization server, and discover falls back to the URL's
// origin.
base::Result<ResourceInfo> discover_resource(const app::HttpClient& client, const std::string& mcp_url) {
  ResourceInfo info;
  info.resource = mcp_url;
  auto base = url::Url::parse(mcp_url);
  if (!base) return base::fail(base.error().wrapped("Invalid MCP URL"));

  // An unauthenticated initialize shows the server's challenge.
  json probe = {{"jsonrpc", "2.0"},
                {"id", 0},
                {"method", "initialize"},
                {"params", {{"protocolVersion", "2026-07-28"}, {"capabilities", json::object()},
                            {"clientInfo", {{"name", "quorvel"}, {"version", "0.1.0"}}}}}};
  std::vector<std::string> candidates;
  auto challenge = exchange(client, "POST", mcp_url,
                            {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}},
                            base::dump_compact(probe));
  if (!challenge) return std::unexpected(challenge.error());
  // Another status is no failure; discovery then goes on with the well-known addresses alone.
  if (challenge->status == 401 && challenge->www_authenticate) {
    if (auto named = resource_metadata_from_challenge(*challenge->www_authenticate)) candidates.push_back(*named);
    std::string_view h = *challenge->www_authenticate;
    if (auto at = h.find("scope=\""); at != std::string_view::npos) {
      auto end = h.find('"', at + 7);
      // The searched text is 7 characters long, so the value starts at at + 7. For scope="a b"
      // found at 10, the value starts at 17, the closing quote is at 20, and 20 - 10 - 7 = 3
      // characters are taken.
      if (end != std::string_view::npos) info.scopes = split_scopes(h.substr(at + 7, end - at - 7));
    }
  }
  // Order matters, as the first usable document wins: the address the server named, then the one
  // for this path, then the one for the whole origin.
  candidates.push_back(well_known(*base, "oauth-protected-resource", true));
  const std::string origin_candidate = base->origin() + "/.well-known/oauth-protected-resource";
  candidates.push_back(origin_candidate);
  for (const std::string& address : candidates) {
    // An address that is not allowed is passed over, as is a reply without usable metadata, but a
    // request that fails outright ends the discovery.
    if (!is_allowed_endpoint(address)) continue;
    auto reply = exchange(client, "GET", address, {{"Accept", "application/json"}}, "");
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 200 || !reply->body) continue;
    auto servers = text_list(*reply->body, "authorization_servers");
    if (!servers.empty()) info.authorization_server = servers.front();
    // The document at the origin's own address may name just the origin; one found elsewhere must
    // name the MCP URL. When the member is missing, the MCP URL stays the resource.
    if (auto r = text_member(*reply->body, "resource")) {
      // RFC 9728 section 3.3: metadata naming another resource than the one asked about must not be used.
      if (!same_resource(*r, mcp_url) && !(address == origin_candidate && same_resource(*r, base->origin())))
        return base::fail(sign_in_failed("the protected resource's metadata names another resource: " + *r));
      info.resource = *r;
    }
    // Scopes named in the challenge take precedence; the metadata's list only fills a gap.
    if (info.scopes.empty()) info.scopes = text_list(*reply->body, "scopes_supported");
    return info;
  }
  return info;
}

base::Result<ServerMetadata> discover_server(const app::HttpClient& client, const std::string& issuer) {
  auto base = url::Url::parse(issuer);
  if (!base) return base::fail(sign_in_failed("the authorization server's address does not parse"));
  std::vector<std::string> candidates = {well_known(*base, "oauth-authorization-server", true),
                                         well_known(*base, "openid-configuration", true)};
  // Without a path this address would equal the one before it, so it is added only when the issuer
  // has one.
  if (std::string(base->path_view()) != "/") candidates.push_back(well_known(*base, "openid-configuration", false));
  for (const std::string& address : candidates) {
    auto reply = exchange(client, "GET", address, {{"Accept", "application/json"}}, "");
    if (!reply) return std::unexpected(reply.error());
    if (reply->status != 200 || !reply->body) continue;
    const json& m = *reply->body;
    ServerMetadata meta;
    // A missing issuer becomes empty text, which the comparison below refuses.
    meta.issuer = text_member(m, "issuer").value_or("");
    // RFC 8414 section 3.3: the metadata must name the issuer it was asked for.
    std::string wanted = issuer, got = meta.issuer;
    while (wanted.ends_with('/')) wanted.pop_back();
    while (got.ends_with('/')) got.pop_back();
    // Trailing slashes are ignored, but any other difference counts. meta.issuer keeps the
    // server's own spelling, and complete_authorization compares the callback's issuer with that
    // one.
    if (got != wanted) return base::fail(sign_in_failed("the authorization server's metadata names another issuer"));
    // Missing endpoints become empty text and fail the address check below. The registration
    // endpoint stays optional here; start_authorization is what insists on it.
    meta.authorization_endpoint = text_member(m, "authorization_endpoint").value_or("");
    meta.token_endpoint = text_member(m, "token_endpoint").value_or("");
    meta.registration_endpoint = text_member(m, "registration_endpoint");
    meta.code_challenge_methods = text_list(m, "code_challenge_methods_supported");
    // A value that is not a boolean is ignored and the member keeps its default.
    if (auto it = m.find("authorization_response_iss_parameter_supported"); it != m.end() && it->is_boolean())
      meta.iss_parameter_supported = it->get<bool>();
    for (const std::string* endpoint : {&meta.authorization_endpoint, &meta.token_endpoint}) {
      if (!is_allowed_endpoint(*endpoint))
        return base::fail(sign_in_failed("the authorization server's endpoints must use https (or loopback http)"));
    }
    if (meta.registration_endpoint && !is_allowed_endpoint(*meta.registration_endpoint))
      return base::fail(sign_in_failed("the authorization server's endpoints must use https (or loopback http)"));
    return meta;
  }
  return base::fail(sign_in_failed("no authorization server metadata was found"));
}

base::Result<std::pair<ResourceInfo, ServerMetadata>> discover(const app::HttpClient& client, const std::string& mcp_url) {
  auto resource = discover_resource(client, mcp_url);
  if (!resource) return std::unexpected(resource.error());
  std::string issuer;
  if (resource->authorization_server) {
    issuer = *resource->authorization_server;
  } else {
    auto base = url::Url::parse(mcp_url);
    if (!base) return base::fail(base.error().wrapped("Invalid MCP URL"));
    issuer = base->origin();
  }
  // Checked before discover_server contacts the address, because it may come from metadata the MCP
  // server chose.
  if (!is_allowed_endpoint(issuer))
    return base::fail(sign_in_failed("the authorization server must use https (or loopback http)"));
  auto server = discover_server(client, issuer);
  if (!server) return std::unexpected(server.error());
  return std::pair{std::move(*resource), std::move(*server)};
}

base::Result<PendingAuthorization> start_authorization(const app::HttpClient& client, const std::string& mcp_url,
                                                       const std::string& redirect_uri) {
  auto found = discover(client, mcp_url);
  if (!found) return std::unexpected(found.error());
  PendingAuthorization p;
  p.resource = std::move(found->first);
  p.server = std::move(found->second);
  p.redirect_uri = redirect_uri;
  // A server that does not publish its methods is refused too, since a missing list reads as an
  // empty one.
  if (std::find(p.server.code_challenge_methods.begin(), p.server.code_challenge_methods.end(), "S256") ==
      p.server.code_challenge_methods.end())
    return base::fail(sign_in_failed("the authorization server does not support PKCE with S256"));
  if (!p.server.registration_endpoint)
    return base::fail(sign_in_failed("the authorization server offers no client registration"));

  // Registers a client without a secret, so token requests identify it by client_id in the form
  // and the code exchange is bound by the PKCE verifier.
  json registration = {{"client_name", std::string(kClientName)},
                       {"redirect_uris", json::array({redirect_uri})},
                       {"grant_types", json::array({"authorization_code", "refresh_token"})},
                       {"response_types", json::array({"code"})},
                       {"token_endpoint_auth_method", "none"}};
  auto registered = exchange(client, "POST", *p.server.registration_endpoint,
                             {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                             base::dump_compact(registration));
  if (!registered) return std::unexpected(registered.error());
  if ((registered->status != 201 && registered->status != 200) || !registered->body)
    return base::fail(sign_in_failed(fmt::format("client registration was refused (HTTP {})", registered->status)));
  auto client_id = text_member(*registered->body, "client_id");
  if (!client_id || client_id->empty()) return base::fail(sign_in_failed("client registration gave no client id"));
  p.client_id = *client_id;

  auto verifier = random_text(32);
  auto state = random_text(32);
  if (!verifier || !state) return base::fail(sign_in_failed("no secure randomness"));
  p.code_verifier = *verifier;
  p.state = *state;
  unsigned char digest[crypto_hash_sha256_BYTES];
  // The hash covers the encoded verifier text, not the random bytes behind it, because that text
  // is what the token endpoint later receives and hashes.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(p.code_verifier.data()), p.code_verifier.size());
  std::string challenge = base::base64url_encode(std::span<const uint8_t>(digest, sizeof digest));
  // Kept for the token exchange, where they stand as the granted scopes if the answer names none.
  p.scopes = p.resource.scopes;

  std::vector<std::pair<std::string, std::string>> query = {
      {"response_type", "code"},       {"client_id", p.client_id}, {"redirect_uri", redirect_uri},
      {"code_challenge", challenge},   {"code_challenge_method", "S256"}, {"state", p.state},
      {"resource", p.resource.resource}};
  if (!p.scopes.empty()) query.emplace_back("scope", join_scopes(p.scopes));
  const std::string& endpoint = p.server.authorization_endpoint;
  // The endpoint may already have a query, in which case the fields are appended with "&".
  p.authorization_url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") + form_encode(query);
  return p;
}

// The first code, state and iss count and later repeats are ignored: "code=a&state=b&code=c" gives
// code "a". Other names are skipped, so a callback that carries just an error fails for lacking a
// code.
base::Result<CallbackParams> parse_callback(std::string_view address) {
  auto parsed = url::Url::parse(address);
  if (!parsed) return base::fail("the callback address does not parse");
  CallbackParams out;
  // Presence is tracked apart from the value, so an empty "code=" counts as sent and blocks a
  // later one.
  bool has_code = false, has_state = false;
  std::string_view query = parsed->query().value_or("");
  std::size_t i = 0;
  // After the last pair i is size + 1, which ends the loop. An empty query makes one pass with an
  // empty pair, which is skipped.
  while (i <= query.size()) {
    std::size_t j = query.find('&', i);
    if (j == std::string_view::npos) j = query.size();
    std::string_view pair = query.substr(i, j - i);
    i = j + 1;
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Without "=" the whole pair is the name, since substr up to npos takes everything, and the
    // value is empty.
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
    if (name == "code" && !has_code) {
      out.code = value;
      has_code = true;
    } else if (name == "state" && !has_state) {
      out.state = value;
      has_state = true;
    } else if (name == "iss" && !out.iss) {
      out.iss = value;
    }
  }
  if (!has_code || !has_state) return base::fail("the callback lacks code or state");
  return out;
}

namespace {

// Serves both the code exchange and the refresh; the form decides which. On success token_response
// is set, and TokenKeeper dereferences it without asking.
base::Result<ConnectorCredentials> token_request(const app::HttpClient& client, const ServerMetadata& server,
                                                 const std::string& client_id,
                                                 std::vector<std::pair<std::string, std::string>> form,
                                                 std::vector<std::string> requested_scopes) {
  auto reply = exchange(client, "POST", server.token_endpoint,
                        {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}},
                        form_encode(form));
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200 || !reply->body) {
    // Only the error member goes into the message, not the rest of the body.
    std::string code = reply->body ? text_member(*reply->body, "error").value_or("") : "";
    return base::fail(sign_in_failed(fmt::format("the token endpoint refused the request (HTTP {}{}{})", reply->status,
                                                 code.empty() ? "" : ", ", code)));
  }
  auto token = token_response_from(*reply->body);
  if (!token) return base::fail(sign_in_failed(token.error().message));
  ConnectorCredentials c;
  c.client_id = client_id;
  // An answer without a scope means the requested scopes were granted. A scope that is present
  // replaces them, even when it names fewer.
  c.granted_scopes = token->scope ? split_scopes(*token->scope) : std::move(requested_scopes);
  c.token_response = std::move(*token);
  // Taken when the answer is in; TokenKeeper adds expires_in to it to find the expiry.
  c.token_received_at = unix_now();
  c.issuer = server.issuer;
  return c;
}

}  // namespace

base::Status complete_authorization(const app::HttpClient& client, const PendingAuthorization& pending,
                                    const CallbackParams& callback, const KeychainStore& store) {
  // Comes first, so a callback that does not belong to this sign-in is dropped before its code is
  // sent anywhere.
  if (!equal_secret(callback.state, pending.state)) return base::fail(sign_in_failed("the state does not match"));
  // RFC 9207: a server that announces "iss" must send it, and whatever is sent must name the issuer.
  if (pending.server.iss_parameter_supported && !callback.iss)
    return base::fail(sign_in_failed("the authorization response lacks the issuer"));
  if (callback.iss && *callback.iss != pending.server.issuer)
    return base::fail(sign_in_failed("the authorization response names another issuer"));
  // The redirect address and resource repeat what the consent address carried, and the verifier is
  // the text whose hash went there. These must come from the same PendingAuthorization.
  auto credentials = token_request(client, pending.server, pending.client_id,
                                   {{"grant_type", "authorization_code"},
                                    {"code", callback.code},
                                    {"redirect_uri", pending.redirect_uri},
                                    {"client_id", pending.client_id},
                                    {"code_verifier", pending.code_verifier},
                                    {"resource", pending.resource.resource}},
                                   pending.scopes);
  if (!credentials) return std::unexpected(credentials.error());
  // The sign-in succeeds only if the save does; the tokens are not returned to the caller.
  return store.save(*credentials);
}

// The credentials must hold a token_response, since bearer reads it on each call.
TokenKeeper::TokenKeeper(std::shared_ptr<app::HttpClient> client, ServerMetadata server, std::string resource,
                         ConnectorCredentials credentials, KeychainStore store)
    : client_(std::move(client)), server_(std::move(server)), resource_(std::move(resource)),
      credentials_(std::move(credentials)), store_(std::move(store)) {}

base::Result<std::string> TokenKeeper::bearer(const Cancel&) {
  // Held through the refresh, so callers that arrive meanwhile wait and then get the new token
  // instead of spending the same refresh token again.
  std::lock_guard lock(mu_);
  const TokenResponse& token = *credentials_.token_response;
  bool expiring = false;
  // Without a lifetime or a time of receipt the expiry is unknown, and the token is used as it is.
  if (token.expires_in && credentials_.token_received_at) {
    uint64_t expires_at = *credentials_.token_received_at + *token.expires_in;
    // For a token received at 1000 with a lifetime of 3600, expires_at is 4600; a margin of 60
    // would start the refresh at 4540.
    expiring = unix_now() + static_cast<uint64_t>(kRefreshMargin.count()) >= expires_at;
  }
  if (!expiring) return token.access_token;
  if (!token.refresh_token) return base::fail(sign_in_failed("the access token has expired; run login again"));
  auto refreshed = token_request(*client_, server_, credentials_.client_id,
                                 {{"grant_type", "refresh_token"},
                                  {"refresh_token", *token.refresh_token},
                                  {"client_id", credentials_.client_id},
                                  {"resource", resource_}},
                                 credentials_.granted_scopes);
  if (!refreshed) return std::unexpected(refreshed.error());
  // A server that rotates nothing keeps the refresh token it gave before.
  if (!refreshed->token_response->refresh_token) refreshed->token_response->refresh_token = token.refresh_token;
  // Saved before it is adopted: when the save fails, credentials_ stays as it was and the caller
  // gets the error instead of a token.
  if (auto saved = store_.save(*refreshed); !saved) return std::unexpected(saved.error());
  // token refers into credentials_, which this assignment replaces, so the new access token is
  // read through credentials_ afterwards.
  credentials_ = std::move(*refreshed);
  return credentials_.token_response->access_token;
}

}  // namespace quorvel::connectors
