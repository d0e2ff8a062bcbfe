/*
 * Carries JSON-RPC messages over HTTP, one POST for each, and reads the reply while it arrives.
 * send tells a JSON body from an event stream, collects messages until the awaited answer appears,
 * checks the status and only then hands them to the sink on the calling thread. start must come
 * first, since it sets that sink. mu_ guards the session id, the protocol version and the closed
 * flag, and is released before the network, the bearer source or the sink is called.
 */
#include "connectors/http_transport.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "connectors/bounds.h"
#include "connectors/server_message.h"
#include "connectors/sse.h"

namespace quorvel::connectors {
namespace {

// Accepts bytes 0x21 to 0x7E, so a space, a control character or a non-ASCII byte refuses the
// text, as does an empty one. The session id is echoed in later request headers.
bool is_visible_ascii(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

class HttpTransport final : public Transport {
 public:
  HttpTransport(std::string url, std::shared_ptr<app::HttpClient> client, BearerSource bearer)
      : url_(std::move(url)), client_(std::move(client)), bearer_(std::move(bearer)) {}
  // Does nothing after an earlier close. Otherwise close still calls the sink, which must be alive
  // at this point.
  ~HttpTransport() override { (void)close(); }

  base::Status start(MessageSink* sink) override {
    sink_ = sink;
    return {};
  }

  void set_protocol_version(std::string version) override {
    std::lock_guard lock(mu_);
    protocol_version_ = std::move(version);
  }

  base::Status send(const json& message, const Cancel& cancel) override {
    auto request = client_->request("POST", url_);
    if (!request) return std::unexpected(request.error());
    request->header("Content-Type", "application/json").header("Accept", "application/json, text/event-stream");
    {
      std::lock_guard lock(mu_);
      if (closed_) return base::fail(std::string(kTransportClosed));
      if (session_id_) request->header("Mcp-Session-Id", *session_id_);
      if (protocol_version_) request->header("MCP-Protocol-Version", *protocol_version_);
    }
    // Called without mu_, because the source may refresh the token over the network and would hold
    // up close and set_protocol_version meanwhile.
    if (bearer_) {
      auto token = bearer_(cancel);
      if (!token) return std::unexpected(token.error());
      request->header("Authorization", "Bearer " + *token);
    }

    // The awaited answer ends the stream: a server may keep an event stream open after it.
    std::optional<json> awaited_id;
    // Only a request has both members: a reply has no method and a notification has no id, so
    // neither waits for an answer.
    if (message.contains("id") && message.contains("method")) awaited_id = message["id"];
    bool answered = false;
    std::vector<json> arrived;
    std::size_t kept_bytes = 0;
    std::size_t stream_bytes = 0;
    std::optional<std::string> overrun;
    // Returns false to stop reading, either at a limit or once the answer is in. Text that does
    // not parse is skipped, unless it failed for being past the message bounds.
    auto deliver = [&](std::string_view text) {
      auto parsed = parse_server_message(text);
      if (!parsed && is_past_message_bounds(parsed.error())) {
        overrun = "Mcp error: a message from the server is past its bounds: " + parsed.error().to_string();
        return false;
      }
      if (!parsed) return true;
      std::vector<json> batch;
      if (parsed->is_array()) {
        for (auto& m : *parsed) batch.push_back(std::move(m));
      } else {
        batch.push_back(std::move(*parsed));
      }
      for (auto& m : batch) {
        // A request from the server may carry the same id as ours, so a message with a method
        // never counts as the answer.
        if (awaited_id && m.is_object() && m.contains("id") && m["id"] == *awaited_id && !m.contains("method")) answered = true;
        if (m.is_object() && m.contains("method") && !m.contains("id")) continue;  // a notification needs nothing
        // The text's size is split evenly over its batch: a 900-byte text of three messages adds
        // 300 for each one kept.
        kept_bytes += text.size() / std::max<std::size_t>(1, batch.size());
        if (arrived.size() >= kMaxKeptMessages || kept_bytes > kMaxHttpMessageBytes) {
          overrun = fmt::format("Mcp error: the server sent more than {} messages before its answer", kMaxKeptMessages);
          return false;
        }
        arrived.push_back(std::move(m));
      }
      // Checked after the whole batch, so messages that follow the answer in the same array are
      // still kept.
      return !answered;
    };
    enum class Mode { kUnknown, kJson, kEvents } mode = Mode::kUnknown;
    std::string json_body;
    SseReader events([&](std::string_view, std::string_view data) { return deliver(data); });
    request->cancel_flag(cancel.flag()).sink_may_finish();
    request->body_sink([&](std::string_view chunk) {
      // Counts the raw body, including notifications and event framing that kept_bytes leaves out.
      // The limit is twice 64 MiB, so the message says 128 MiB.
      stream_bytes += chunk.size();
      if (stream_bytes > kMaxReplyStreamBytes) {
        overrun = fmt::format("Mcp error: the server's reply ran past {} MiB", kMaxReplyStreamBytes >> 20);
        return false;
      }
      if (mode == Mode::kUnknown) {
        // The first byte that is not white space decides the format, not the Content-Type: "{" or
        // "[" means JSON, while the "d" of "data:" means events.
        std::size_t i = chunk.find_first_not_of(" \t\r\n");
        if (i == std::string_view::npos) {
          json_body.append(chunk);
          return true;
        }
        mode = chunk[i] == '{' || chunk[i] == '[' ? Mode::kJson : Mode::kEvents;
        if (mode == Mode::kEvents) {
          // White space held back from earlier chunks is fed first, so the event reader sees the
          // stream from its beginning.
          std::string head = std::move(json_body);
          json_body.clear();
          if (!events.feed(head, kMaxHttpMessageBytes)) return false;
        }
      }
      if (mode == Mode::kJson) {
        json_body.append(chunk);
        return json_body.size() <= kMaxHttpMessageBytes;
      }
      return events.feed(chunk, kMaxHttpMessageBytes);
    });
    auto response = request->send(base::dump_compact(message));
    // Comes before the look at the response, so a limit that stopped the reading is reported in
    // its own words whatever send returned.
    if (overrun) return base::fail(*overrun);
    if (!response) {
      if (cancel.triggered()) return base::fail("Operation cancelled");
      return std::unexpected(response.error());
    }
    if (response) {
      long status = response->status;
      if (status < 200 || status > 299) {
        if (status == 404 && has_session()) return base::fail("Mcp error: the server ended the session (HTTP 404)");
        return base::fail(fmt::format("Mcp error: the server answered HTTP status {}", status));
      }
      if (auto id = response->header("Mcp-Session-Id")) {
        if (!is_visible_ascii(*id)) return base::fail("Mcp error: the server sent an invalid session id");
        std::lock_guard lock(mu_);
        // The first id stays for the life of the transport; a different one in a later reply is
        // ignored.
        if (!session_id_) session_id_ = *id;
      }
      // A JSON body can be parsed only once it is whole, whereas events were delivered as they
      // came. This call may hit a limit too, hence the second look at overrun.
      if (mode == Mode::kJson) deliver(json_body);
      if (overrun) return base::fail(*overrun);
    }
    // Only the answer to a request carries messages. A reply or a notification is acknowledged (202, no
    // body); requests a server put there anyway are not answered, or each answer would draw the next.
    if (awaited_id)
      for (auto& m : arrived) sink_->on_message(std::move(m));
    // Messages that did arrive have reached the sink by now, even when the send fails here.
    if (awaited_id && !answered)
      return base::fail("Mcp error: the server's answer held no reply to the request");
    return {};
  }

  base::Status close() override {
    std::optional<std::string> id;
    {
      std::lock_guard lock(mu_);
      // The flag is tested and set under one lock, so of several callers just one sends the DELETE
      // and notifies the sink.
      if (closed_) return {};
      closed_ = true;
      id = session_id_;
    }
    if (id) {
      // Ends the session on the server; one that does not allow it (405) or fails does not fail the close.
      if (auto request = client_->request("DELETE", url_)) {
        request->header("Mcp-Session-Id", *id);
        std::optional<std::string> version;
        {
          std::lock_guard lock(mu_);
          version = protocol_version_;
        }
        if (version) request->header("MCP-Protocol-Version", *version);
        if (bearer_) {
          Cancel none;
          // Without a token the DELETE still goes out, just with no Authorization header.
          if (auto token = bearer_(none)) request->header("Authorization", "Bearer " + *token);
        }
        (void)request->send();
      }
    }
    if (sink_) sink_->on_closed(std::string(kTransportClosed));
    return {};
  }

 private:
  bool has_session() {
    std::lock_guard lock(mu_);
    return session_id_.has_value();
  }

  std::string url_;
  std::shared_ptr<app::HttpClient> client_;
  BearerSource bearer_;
  // Not owned; set by start and null until then.
  MessageSink* sink_ = nullptr;
  std::mutex mu_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<Transport> make_http_transport(std::string url, std::shared_ptr<app::HttpClient> client, BearerSource bearer) {
  return std::make_unique<HttpTransport>(std::move(url), std::move(client), std::move(bearer));
}

// A null client becomes an error, so a successful result holds a usable pointer.
base::Result<std::shared_ptr<app::HttpClient>> http_client() {
  std::shared_ptr<app::HttpClient> client = app::HttpClient::gate_free(scaled(kHttpConnectTimeout));
  if (!client) return base::fail("could not build the HTTP client");
  return client;
}

}  // namespace quorvel::connectors
