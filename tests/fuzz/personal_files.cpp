// A synced folder's snapshot record once decrypted, a personal.json, a plugin package and an instances.json,
// as a damaged or hostile file gives them: each is read, and what reads is written and reads back the same.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/plugin_package.h"
#include "base/json_reader.h"
#include "base/json_text.h"
#include "fuzz/fuzz_support.h"
#include "instances/instances_file.h"
#include "personal/personal_file.h"
#include "personal/snapshot_record.h"

using quorvel::fuzz::fault;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto snapshot = personal::parse_snapshot(text)) {
    std::string written;
    base::TextOut out(written);
    personal::write_snapshot_text(out, *snapshot);
    if (auto again = personal::parse_snapshot(written); !again || !(*again == *snapshot))
      fault("a snapshot that reads does not read back the same once written");
  }
  if (auto personal_data = personal::parse_personal_data(text)) {
    auto written = personal::personal_data_text(*personal_data);
    if (written) {
      auto again = personal::parse_personal_data(*written);
      if (!again || !(*again == *personal_data)) fault("a personal file that reads does not read back the same");
    }
  }
  if (auto value = base::parse_strict_json(text)) (void)app::parse_plugin_package(*value);
  if (auto instances_file = instances::parse_instances_file(text)) {
    auto again = instances::parse_instances_file(instances::instances_file_text(*instances_file));
    if (!again || !(*again == *instances_file)) fault("an instances file that reads does not read back the same");
  }
  return 0;
}
