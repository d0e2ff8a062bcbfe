/*
 * Checks the storage of secrets in a keychain that lives in memory and can be told to fail. A
 * secret is cut into numbered chunks plus a count item, and a write first makes a staged copy and
 * removes it after the commit, which lets a reader recover from an interruption. Reads also take
 * over items left under earlier service names. Further tests cover the removal of provider keys,
 * the masking of key-like text and the worker that runs keychain calls in order on its own thread.
 */
#include "app/secrets.h"

#include <gtest/gtest.h>

#include <future>

#include "base/thread.h"
#include "fake_keychain.h"

namespace quorvel::app {
namespace {

using test::FakeKeychain;

// New items are stored under this service, and items found under an earlier service end up here
// after a read.
constexpr std::string_view kCur = "app.quorvel.browser";

// Counts the chunks of one secret across all services and leaves out its count item. The staged
// copy of s is not included, because its keys start with s~staged# and not with s#.
std::size_t chunk_items(const FakeKeychain& k, std::string_view name) {
  std::size_t n = 0;
  for (const auto& [key, _] : k.items()) {
    if (key.second.starts_with(std::string(name) + "#") && key.second != std::string(name) + "#count") ++n;
  }
  return n;
}

// A missing item comes back as a marker text, which keeps it apart from an item stored with an
// empty value.
std::string value_of(const FakeKeychain& k, std::string_view service, std::string_view account) {
  auto items = k.items();
  auto it = items.find({std::string(service), std::string(account)});
  return it == items.end() ? "<absent>" : it->second;
}

TEST(SecretChunks, LayoutSizesAndBoundaries) {
  struct Case {
    std::string text;
    std::vector<std::size_t> sizes;
  };
  std::string two_byte;
  // The two-byte letters fill 1200 bytes exactly 600 times over, so these cuts never need to move.
  for (int i = 0; i < 1500; ++i) two_byte += "\xC3\xA9";  // é, 3000 bytes
  std::vector<Case> cases = {
      {std::string(2500, 'a'), {1200, 1200, 100}},
      {std::string(1200, 'a'), {1200}},
      {"", {}},
      // 1201 bytes: the cut at 1200 would split the last é, so the first chunk ends a byte earlier.
      {std::string(1199, 'a') + "\xC3\xA9", {1199, 2}},
      {two_byte, {1200, 1200, 600}},
  };
  for (const auto& c : cases) {
    auto chunks = split_secret_chunks(c.text);
    std::vector<std::size_t> sizes;
    for (auto ch : chunks) sizes.push_back(ch.size());
    EXPECT_EQ(sizes, c.sizes) << c.text.size();
    // A byte of the form 10xxxxxx continues a character. No chunk may begin with one, or a
    // character would have been split in two.
    for (auto ch : chunks) EXPECT_NE(static_cast<unsigned char>(ch.front()) & 0xC0, 0x80u);
  }
}

TEST(Secrets, WriteStoresChunksAndCountAndReadsBack) {
  FakeKeychain k;
  ASSERT_TRUE(write_secret(k, "device", std::string(2500, 'x')));
  // 2500 bytes make chunks 0 and 1 of 1200 bytes and chunk 2 of 100. Nothing is stored under the
  // bare name.
  EXPECT_EQ(value_of(k, kCur, "device#count"), "3");
  EXPECT_EQ(value_of(k, kCur, "device#2"), std::string(100, 'x'));
  EXPECT_EQ(value_of(k, kCur, "device"), "<absent>");
  EXPECT_EQ(chunk_items(k, "device~staged"), 0u) << "the staged copy is removed after the commit";
  auto back = read_secret(k, "device");
  // The outer value tells whether the keychain worked and the inner one whether the secret exists,
  // which is why reading the text takes two dereferences.
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, std::string(2500, 'x'));
}

TEST(Secrets, SizeLimitEmptyAndNames) {
  FakeKeychain k;
  // The limit is 64 chunks of 1200 bytes, 76800 in total. One byte more is refused, and no count
  // item is left behind.
  EXPECT_TRUE(write_secret(k, "big", std::string(76800, 'a')));
  EXPECT_EQ(value_of(k, kCur, "big#count"), "64");
  auto too_big = write_secret(k, "big2", std::string(76801, 'a'));
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, "secret is too large for the keychain");
  EXPECT_EQ(value_of(k, kCur, "big2#count"), "<absent>");

  ASSERT_TRUE(write_secret(k, "empty", ""));
  EXPECT_EQ(value_of(k, kCur, "empty#count"), "0");
  auto empty = read_secret(k, "empty");
  ASSERT_TRUE(empty && *empty) << "an empty secret is a text, not nothing";
  EXPECT_EQ(**empty, "");

  auto none = read_secret(k, "never-written");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // The # sign sets off chunk numbers and the count, and ~ sets off the staged copy. A name
  // containing either could collide with the items of another secret.
  for (std::string bad : {"", "a#b", "a~b"}) {
    auto r = write_secret(k, bad, "v");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "invalid secret name");
  }
}

TEST(Secrets, OverwriteWithFewerChunksRemovesTheRest) {
  FakeKeychain k;
  ASSERT_TRUE(write_secret(k, "s", std::string(3000, 'a')));
  ASSERT_EQ(chunk_items(k, "s"), 3u);
  // Going from three chunks to one must also delete chunks 1 and 2, otherwise parts of the old
  // secret would stay in the keychain.
  ASSERT_TRUE(write_secret(k, "s", "short"));
  EXPECT_EQ(chunk_items(k, "s"), 1u);
  EXPECT_EQ(value_of(k, kCur, "s#count"), "1");
  EXPECT_EQ(**read_secret(k, "s"), "short");
}

TEST(Secrets, CorruptCounts) {
  // A count must be a whole number from 0 to 64. So 65 fails although it parses, and the last
  // value fails because it overflows.
  for (std::string count : {"x1", "65", "", "-1", "99999999999999999999999"}) {
    FakeKeychain k;
    k.put(std::string(kCur), "s#count", count);
    auto r = read_secret(k, "s");
    ASSERT_FALSE(r) << count;
    EXPECT_EQ(r.error().message, "corrupt secret s");
  }
  FakeKeychain k;
  k.put(std::string(kCur), "s#count", " +2 ");
  k.put(std::string(kCur), "s#0", "ab");
  k.put(std::string(kCur), "s#1", "cd");
  EXPECT_EQ(**read_secret(k, "s"), "abcd") << "white space and a leading + are accepted";
  // The count now promises chunk 2, but only chunks 0 and 1 were stored.
  k.put(std::string(kCur), "s#count", "3");
  auto missing_chunk = read_secret(k, "s");
  ASSERT_TRUE(missing_chunk);
  EXPECT_FALSE(*missing_chunk) << "a missing chunk reads as no secret";
}

TEST(Secrets, EarlierServicesAreTakenOverOnFirstRead) {
  FakeKeychain k;
  k.put("app.plonix.browser", "old#count", "1");
  k.put("app.plonix.browser", "old#0", "legacy");
  k.put("app.tolvina.browser", "mid#count", "1");
  k.put("app.tolvina.browser", "mid#0", "middle");
  // Reading moves the count and the chunk to the current service and removes the originals; the
  // loop below finds nothing left under the earlier names.
  EXPECT_EQ(**read_secret(k, "old"), "legacy");
  EXPECT_EQ(**read_secret(k, "mid"), "middle");
  for (const auto& [key, _] : k.items()) EXPECT_EQ(key.first, kCur) << key.second;
  EXPECT_EQ(value_of(k, kCur, "old#0"), "legacy");

  // Deleting reaches every service.
  k.put("app.tolvina.browser", "old#0", "stale");
  // This chunk has no count beside it, so no read would take it over; deletion must find it all
  // the same.
  ASSERT_TRUE(delete_secret(k, "old"));
  for (const auto& [key, _] : k.items()) EXPECT_FALSE(key.second.starts_with("old#")) << key.first;
}

TEST(Secrets, CompleteStagedCopyWins) {
  FakeKeychain k;
  ASSERT_TRUE(write_secret(k, "s", "committed"));
  k.put(std::string(kCur), "s~staged#0", "staged");
  EXPECT_EQ(**read_secret(k, "s"), "committed") << "an incomplete staged copy (no count) is ignored";
  // The count is what makes the staged copy complete, and from here on it hides the committed
  // value.
  k.put(std::string(kCur), "s~staged#count", "1");
  EXPECT_EQ(**read_secret(k, "s"), "staged");
  // A new write has to clear the leftover staged copy, or reads would go on returning it in place
  // of the new value.
  ASSERT_TRUE(write_secret(k, "s", "next"));
  EXPECT_EQ(chunk_items(k, "s~staged"), 0u);
  EXPECT_EQ(**read_secret(k, "s"), "next");
}

// A write interrupted at any single operation leaves the old or the new value readable, never a mixture.
TEST(Secrets, InterruptedWriteLeavesOldOrNew) {
  // Each full chunk uses its own letter and the two values differ in chunk count, so any blend of
  // old and new chunks would equal neither value.
  const std::string old_value = std::string(1200, 'o') + std::string(1200, 'O') + "o";  // 3 chunks
  const std::string new_value = std::string(1200, 'n') + "N";                          // 2 chunks
  // A trial overwrite counts the keychain operations, and the loop then breaks the same overwrite
  // at each one in turn.
  FakeKeychain probe;
  ASSERT_TRUE(write_secret(probe, "s", old_value));
  std::size_t before = probe.operations();
  ASSERT_TRUE(write_secret(probe, "s", new_value));
  std::size_t total = probe.operations() - before;
  ASSERT_GT(total, 10u);

  bool saw_old = false, saw_new = false;
  for (std::size_t n = 0; n < total; ++n) {
    FakeKeychain k;
    ASSERT_TRUE(write_secret(k, "s", old_value));
    k.fail_from(n);
    EXPECT_FALSE(write_secret(k, "s", new_value)) << n;
    // The failure ends before the read, which therefore sees the items exactly as the interrupted
    // write left them.
    k.heal();
    auto r = read_secret(k, "s");
    ASSERT_TRUE(r && *r) << "failure at operation " << n;
    ASSERT_TRUE(**r == old_value || **r == new_value) << "mixed value after failure at operation " << n;
    (**r == old_value ? saw_old : saw_new) = true;
    // The next write repairs whatever was left.
    ASSERT_TRUE(write_secret(k, "s", "final"));
    EXPECT_EQ(**read_secret(k, "s"), "final");
    EXPECT_EQ(chunk_items(k, "s~staged"), 0u);
  }
  // Seeing both outcomes proves that the failures fell on both sides of the commit. A write that
  // changed nothing until its end would otherwise pass.
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}

TEST(Secrets, KeychainErrorsAreReturnedNotHidden) {
  FakeKeychain k;
  ASSERT_TRUE(write_secret(k, "s", "v"));
  k.fail_from(0);
  auto r = read_secret(k, "s");
  ASSERT_FALSE(r) << "a failing keychain is an error, never an empty value";
  EXPECT_EQ(r.error().message, "keychain failure injected");
  EXPECT_FALSE(delete_secret(k, "s"));
}

TEST(ProviderKeys, OnlyRemovalIsAllowed) {
  FakeKeychain k;
  k.put(std::string(kCur), "anthropic", "sk-old");
  k.put("app.plonix.browser", "anthropic", "sk-older");
  // A key with any text in it is refused and both stored items stay. A blank one counts as a
  // removal and clears the current and the earlier service.
  auto refused = set_provider_key(k, ProviderKind::Anthropic, " sk-new ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Provider API keys are no longer supported; use an installed local model");
  EXPECT_EQ(k.items().size(), 2u);
  EXPECT_TRUE(set_provider_key(k, ProviderKind::Anthropic, "   "));
  EXPECT_TRUE(k.items().empty());
  EXPECT_EQ(provider_key_cache_state(ProviderKind::OpenAi), 2);
  EXPECT_EQ(provider_kind_from_id("openrouter"), ProviderKind::OpenRouter);
  // Provider ids are matched with their exact letter case.
  EXPECT_EQ(provider_kind_from_id("OpenAI"), ProviderKind::Unknown);
}

TEST(Redaction, KeyLikeValues) {
  struct Case {
    std::string in, out;
  };
  // Only the value is masked; the name, separator, quotes and following fields stay. Words such as
  // token need a : or = after them, so plain prose is untouched, and the sk- prefix is found in
  // either letter case. No-break and em spaces around the separator are accepted like ordinary
  // ones.
  std::vector<Case> cases = {
      {"Authorization: Bearer abc.def", "Authorization: Bearer [redacted]"},
      {"bearer   \"xyz\"", "bearer   \"[redacted]\""},
      {R"({"token": "s3cret", "other": "v"})", R"({"token": "[redacted]", "other": "v"})"},
      {"a=1&code=xyz&state=ok", "a=1&code=[redacted]&state=ok"},
      {"token value stays", "token value stays"},
      {"key SK-abc123 and sk-def", "key [redacted] and [redacted]"},
      {"refresh_token=r1 access_token:a1", "refresh_token=[redacted] access_token:[redacted]"},
      {"Could not save the key: invalid", "Could not save the key: invalid"},
      {"token\xC2\xA0=\xE2\x80\x83value", "token\xC2\xA0=\xE2\x80\x83[redacted]"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_key_like_tokens(c.in), c.out) << c.in;
}

TEST(SecretWorker, RunsInOrderOffTheCallingThread) {
  // The test keeps its own reference to the keychain so that it can look at the items after the
  // worker is gone.
  auto k = std::make_shared<FakeKeychain>();
  std::promise<std::string> read_done;
  std::string thread_name;
  {
    SecretWorker worker(k);
    // The three calls are queued without waiting. The read must see the written value and run
    // before the removal, which holds only if the order is kept.
    worker.write("s", "value", [&](base::Status s) { EXPECT_TRUE(s); });
    worker.read("s", [&](base::Result<std::optional<std::string>> r) {
      // The name is stored before the promise is fulfilled, so it is ready once the future
      // returns.
      thread_name = base::current_thread_name();
      read_done.set_value(r && *r ? **r : "<none>");
    });
    worker.remove("s", [](base::Status s) { EXPECT_TRUE(s); });
  }  // finishes the queue
  EXPECT_EQ(read_done.get_future().get(), "value");
  EXPECT_EQ(thread_name, "quorvel-secrets");
  EXPECT_TRUE(k->items().empty());
}

}  // namespace
}  // namespace quorvel::app
