// The window records and the store identifier file: exact bytes, modes, and what a failure leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "agent/service_fixture.h"
#include "agent/store_id.h"
#include "base/files.h"
#include "base/instance.h"

namespace quorvel::agent {
namespace {
namespace fs = std::filesystem;
using test::ServiceFixture;

// Opens in binary so that comparisons see the exact bytes, line ends included. A file that can't
// be opened gives an empty string rather than an error, so a missing record shows up as a mismatch
// in the caller's comparison.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The mask drops the file type bits, so a folder and a regular file both compare directly with
// values such as 0700 and 0600. The struct starts zeroed: a path that can't be read gives 0, which
// matches none of the modes expected here.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Sorted because the iterator promises no order, and callers compare the whole list. With the
// error code overload a missing folder gives an empty list instead of throwing, so an empty result
// alone doesn't prove that the folder exists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(StoreIdTest, AcceptsEveryWrittenFormOfOneIdentifierAndReplacesAnythingElse) {
  const std::string canonical = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";
  struct Case {
    std::string content;
    bool kept;
  } cases[] = {
      {canonical, true},
      {"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3", true},
      {"0A1B2C3D4E5F4A6B8C7D8E9FA0B1C2D3", true},
      {canonical + "\n", true},
      {"  " + canonical + "\r\n", true},
      {"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D", false},   // 31 digits
      {"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3F", false}, // 33 digits
      {"0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2DG", false},  // not hexadecimal
      {"", false},
  };
  // Parsed once, so that accepted forms are compared by value, not by spelling: lower case, no
  // hyphens and surrounding white space must all come to this same identifier.
  const auto expected = parse_store_id(canonical);
  ASSERT_TRUE(expected);
  for (const auto& c : cases) {
    // Each case gets its own folder; otherwise the identifier left by one case would be what the
    // next one reads.
    quorvel::test::TempDir dir;
    { std::ofstream(dir.path() / "webkit-store-id", std::ios::binary) << c.content; }
    auto id = webkit_store_id(dir.path());
    ASSERT_TRUE(id) << c.content;
    if (c.kept) {
      EXPECT_EQ(*id, *expected) << c.content;
      EXPECT_EQ(read_text(dir.path() / "webkit-store-id"), c.content) << "an accepted file is not rewritten";
    } else {
      // The 31- and 33-digit cases differ from the canonical text by one digit at the end, so this
      // also shows that a short value isn't padded and a long one isn't cut back to its first 32
      // digits.
      EXPECT_NE(*id, *expected) << c.content;
      // The replacement must be on disk as well as returned, or the next call would find the bad
      // content again and hand out another identifier.
      EXPECT_EQ(read_text(dir.path() / "webkit-store-id"), store_id_text(*id)) << c.content;
    }
  }
}

TEST(StoreIdTest, NewIdentifierIsAVersionFourUuidInPrivateFolders) {
  quorvel::test::TempDir dir;
  // The mask belongs to the whole process, so it is put back straight after the call, before any
  // assertion can leave the test early. With 0 in place, the private modes checked below can't
  // come from the mask.
  const mode_t old_mask = ::umask(0);
  // Neither of these two levels exists yet, so the call has to create the parent as well as the
  // folder itself.
  const fs::path folder = dir.path() / "instances" / "3";
  auto id = webkit_store_id(folder);
  ::umask(old_mask);
  ASSERT_TRUE(id);
  const std::string text = read_text(folder / "webkit-store-id");
  ASSERT_EQ(text.size(), 36u) << "canonical form without a line end";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups are 8-4-4-4-12 digits long, which puts the hyphens at 8, 8+1+4 = 13, 18 and 23.
    // With 32 digits that makes the 36 characters checked above.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(text[i], '-');
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[i])) && !std::islower(text[i])) << text;
    }
  }
  // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the variant,
  // which must be binary 10. In the identifier of the test above, these bytes are 4A and 8C,
  // giving 0x40 and 0x80.
  EXPECT_EQ((*id)[6] & 0xF0, 0x40);
  EXPECT_EQ((*id)[8] & 0xC0, 0x80);
  EXPECT_EQ(mode_of(folder), 0700u) << "the cookie store's folder is private even under umask 0";
  EXPECT_EQ(mode_of(dir.path() / "instances"), 0700u) << "and so is the parent it had to create";
  EXPECT_EQ(mode_of(folder / "webkit-store-id"), 0600u);
  EXPECT_EQ(webkit_store_id(folder), id) << "a second call reads the same identifier";
}

TEST(ControlRecordsTest, FirstStartWritesBothRecordsWithTheirExactBytesAndModes) {
  ServiceFixture f;
  ASSERT_TRUE(f.service->start_control_api());
  auto main = f.service->main_connection();
  ASSERT_TRUE(main);
  EXPECT_EQ(main->token.size(), 48u);
  EXPECT_EQ(main->id.size(), 48u);
  EXPECT_NE(main->token, main->id);
  EXPECT_EQ(main->token.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string pid = std::to_string(::getpid());
  const std::string url = "http://127.0.0.1:" + std::to_string(main->port);
  // Compared as whole text, so key order, the two-space indent and the lack of a final line end
  // are all part of the format. This form has "cdp_port" and no "instance"; the instance form
  // below is the other way round.
  EXPECT_EQ(read_text(*f.host->profile / "control.json"),
            "{\n  \"cdp_port\": null,\n  \"id\": \"" + main->id + "\",\n  \"pid\": " + pid + ",\n  \"token\": \"" +
                main->token + "\",\n  \"url\": \"" + url + "\",\n  \"version\": \"9.8.7\"\n}");
  // Started in the main window, so its record is rewritten in the instance form at once.
  EXPECT_EQ(read_text(*f.host->connections / (main->id + ".json")),
            "{\n  \"id\": \"" + main->id + "\",\n  \"instance\": 0,\n  \"pid\": " + pid + ",\n  \"token\": \"" +
                main->token + "\",\n  \"url\": \"" + url + "\",\n  \"version\": \"9.8.7\"\n}");
  EXPECT_EQ(mode_of(*f.host->profile / "control.json"), 0600u);
  EXPECT_EQ(mode_of(*f.host->connections / (main->id + ".json")), 0600u);
  EXPECT_EQ(mode_of(*f.host->connections), 0700u);
  EXPECT_EQ(mode_of(*f.host->profile), 0700u);
  // The exact list also shows that no temporary file stays behind next to the record.
  EXPECT_EQ(names_in(*f.host->connections), std::vector<std::string>{main->id + ".json"});
  EXPECT_EQ(f.host->started, 1);

  // A second start opens no second listener and keeps the token and id.
  ASSERT_TRUE(f.service->start_control_api());
  EXPECT_EQ(f.service->main_connection(), main);
  EXPECT_EQ(names_in(*f.host->connections), std::vector<std::string>{main->id + ".json"});
}

TEST(ControlRecordsTest, StartInASeparateInstanceWritesTheMainFormsAndItsOwnRecord) {
  ServiceFixture f;
  // While this scope lives, the calls below act for instance 5. Starting there has to register two
  // connections: one for the main window, which never started itself, and one for instance 5.
  base::CurrentInstanceScope separate(5);
  ASSERT_TRUE(f.service->start_control_api());
  auto main = f.service->main_connection();
  auto own = f.service->current_connection();
  ASSERT_TRUE(main && own);
  EXPECT_NE(main->token, own->token);
  EXPECT_NE(main->id, own->id);
  // Both connections share one listener, so the port can't tell the windows apart. The token does:
  // the bearer checks at the end map one token to 5 and the other to 0.
  EXPECT_EQ(own->port, main->port);
  auto main_file = base::parse_json(read_text(*f.host->connections / (main->id + ".json")));
  ASSERT_TRUE(main_file);
  EXPECT_TRUE(main_file->contains("cdp_port")) << "the main window keeps the main form until it starts itself";
  auto own_file = base::parse_json(read_text(*f.host->connections / (own->id + ".json")));
  ASSERT_TRUE(own_file);
  EXPECT_EQ((*own_file)["instance"], 5);
  EXPECT_EQ((*own_file)["token"], own->token);
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + own->token), 5u);
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + main->token), 0u);
}

TEST(ControlRecordsTest, AClosedInstanceLosesItsTokenAndRecordAndPersonalKeepsItsOwn) {
  ServiceFixture f;
  // Declared outside the scopes that fill them, because the old token and id are still needed
  // after the service has forgotten instance 5; the shared pointers keep those records alive.
  std::shared_ptr<const ConnectionRecord> five, six;
  {
    base::CurrentInstanceScope separate(5);
    ASSERT_TRUE(f.service->start_control_api());
    five = f.service->current_connection();
  }
  {
    base::CurrentInstanceScope separate(6);
    ASSERT_TRUE(f.service->start_control_api());
    six = f.service->current_connection();
  }
  auto main = f.service->main_connection();
  ASSERT_TRUE(five && six && main);

  // All three calls come before the first check, so the checks cover their combined effect: only
  // instance 5 may have lost anything.
  f.service->forget_instance_connection(5);
  f.service->forget_instance_connection(0);  // Personal's connection is not an instance's to drop
  f.service->forget_instance_connection(9);  // never registered
  // A refused token must give no value rather than 0, because 0 is a real answer: it stands for
  // the main window, as the check of its token below shows.
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + five->token), std::nullopt);
  EXPECT_EQ(f.service->instance_connection(5), nullptr);
  EXPECT_FALSE(fs::exists(*f.host->connections / (five->id + ".json")));
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + six->token), 6u);
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + main->token), 0u);
  EXPECT_TRUE(fs::exists(*f.host->connections / (six->id + ".json")));
  EXPECT_TRUE(fs::exists(*f.host->connections / (main->id + ".json")));

  // Started again under the same number, the window gets a new token.
  base::CurrentInstanceScope again(5);
  ASSERT_TRUE(f.service->start_control_api());
  auto renewed = f.service->current_connection();
  ASSERT_TRUE(renewed);
  // Reusing the number must not bring the old token back, or a client of the closed window would
  // reach the new one.
  EXPECT_NE(renewed->token, five->token);
  EXPECT_EQ(f.service->check_bearer_token("Bearer " + renewed->token), 5u);
}

TEST(ControlRecordsTest, RefusalsBeforeTheListener) {
  ServiceFixture f;
  f.host->access = false;
  EXPECT_EQ(f.service->start_control_api().error(), "Assistant access is off. Turn it on in Settings → Assistants.");
  // Access is switched back on first, so that the second refusal can only come from the stopped
  // flag.
  f.host->access = true;
  f.host->stopped = true;
  EXPECT_EQ(f.service->start_control_api().error(), "Control was stopped. Restart this window to connect again.");
  EXPECT_FALSE(f.service->main_connection());
  // Even the folder is absent, so a refused start leaves no trace on disk.
  EXPECT_FALSE(fs::exists(*f.host->connections));
}

TEST(ControlRecordsTest, ABusyPortWritesNothing) {
  // The port is left at 0 for the system to choose a free one, which is read back below, so the
  // test depends on no fixed number. The socket stays open until the start has failed; closing it
  // sooner would free the port.
  int busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(busy, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&addr), &len);

  // The address holds the port in network byte order, while the fixture takes it in host order.
  ServiceFixture f(ntohs(addr.sin_port));
  testing::internal::CaptureStderr();
  auto started = f.service->start_control_api();
  const std::string err = testing::internal::GetCapturedStderr();
  ::close(busy);
  ASSERT_FALSE(started);
  // The caller gets only this general text; the system's reason goes to standard error.
  EXPECT_EQ(started.error(), "Local connection is unavailable");
  EXPECT_NE(err.find("agent mode: could not open the control port: Address already in use\n"), std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(*f.host->connections));
  EXPECT_FALSE(fs::exists(*f.host->profile / "control.json"));
  EXPECT_FALSE(f.service->main_connection());
}

TEST(ControlRecordsTest, AFailedControlFileWriteRemovesTheWindowRecordAgain) {
  ServiceFixture f;
  // A folder (not empty) at the name makes the rename over it fail.
  fs::create_directories(*f.host->profile / "control.json" / "held");
  testing::internal::CaptureStderr();
  auto started = f.service->start_control_api();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Local connection is unavailable");
  EXPECT_NE(err.find("agent mode: could not write " + (*f.host->profile / "control.json").string() + ": "),
            std::string::npos)
      << err;
  EXPECT_TRUE(names_in(*f.host->connections).empty()) << "no window record and no temporary file";
  // Only the blocking folder is left, so the temporary file of the failed write is gone from here
  // too.
  EXPECT_EQ(names_in(*f.host->profile), std::vector<std::string>{"control.json"});
  EXPECT_FALSE(f.service->main_connection());

  // A later start tries again from the beginning.
  fs::remove_all(*f.host->profile / "control.json");
  EXPECT_TRUE(f.service->start_control_api());
}

TEST(ControlRecordsTest, UnregisterRemovesOnlyWhatThisProcessStillOwns) {
  struct Case {
    const char* name;
    // Gives the text to put over control.json before unregistering. An empty string means the file
    // stays as the service wrote it.
    std::string (*replacement)(const std::string& token);
    bool control_removed;
  } cases[] = {
      {"same token", [](const std::string&) { return std::string(); }, true},
      {"another token", [](const std::string&) { return std::string(R"({"token": "other"})"); }, false},
      {"not JSON", [](const std::string&) { return std::string("{not json"); }, false},
  };
  for (const auto& c : cases) {
    ServiceFixture f;
    ASSERT_TRUE(f.service->start_control_api());
    {
      // A second window adds a second record, so the empty folder checked below shows that the
      // records of both windows are removed, not just that of the main one.
      base::CurrentInstanceScope separate(2);
      ASSERT_TRUE(f.service->start_control_api());
    }
    const fs::path control = *f.host->profile / "control.json";
    if (auto text = c.replacement(f.token()); !text.empty()) {
      ASSERT_TRUE(base::write_file_atomic(control, text));
    }
    f.service->unregister_control_files();
    EXPECT_TRUE(names_in(*f.host->connections).empty()) << c.name;
    // Unlike the window records, control.json is removed only while it still holds this service's
    // token. With {"token": "other"}, or with text that can't be parsed, it stays.
    EXPECT_EQ(fs::exists(control), !c.control_removed) << c.name;
  }
}

TEST(ControlRecordsTest, WithoutAProfileFolderTheRegistryRecordsStillWork) {
  ServiceFixture f;
  f.host->profile.reset();
  ASSERT_TRUE(f.service->start_control_api());
  EXPECT_EQ(names_in(*f.host->connections).size(), 1u);
  // Without this folder a new window has nowhere to put its record, so registration must report an
  // error rather than succeed with nothing on disk.
  f.host->connections.reset();
  base::CurrentInstanceScope separate(3);
  EXPECT_EQ(f.service->register_instance_connection(3).error().to_string(), "No connection directory");
}

}  // namespace
}  // namespace quorvel::agent
