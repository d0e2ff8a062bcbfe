#include "instances/instances_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_dir.h"

namespace quorvel::instances {
namespace {

TEST(InstancesFileTest, ReaderTable) {
  struct Case {
    std::string text;
    bool readable;
    std::size_t entries = 0;
    uint64_t next_id = 0;
  };
  const Case cases[] = {
      {R"({"active":2,"instances":[{"id":0,"name":"Personal"},{"id":2,"name":"Work","profile":2}],"next_id":3})",
       true, 2, 3},
      {R"({"active":0,"instances":[{"id":0,"name":"Personal"}]})", true, 1, 0},
      {R"({"active":0,"instances":[],"next_id":1,"later":{"x":1}})", true, 0, 1},  // unknown keys ignored
      {R"({"active":0,"active":1,"instances":[]})", false},                       // a key given twice
      {R"({"active":0,"instances":[{"id":1,"id":2,"name":"A"}]})", false},
      {R"([0,[[0,"Personal"],[5,"Five",3,true]],6])", true, 2, 6},  // the array forms, shorter rows
      {R"([0,[[0,"Personal",0,false,false,1]]])", false},           // a row with more values than keys
      {R"([0,[],1,2])", false},
      {R"([0])", false},                                            // "instances" missing
      {R"({"instances":[]})", false},                               // "active" missing
      {R"({"active":-1,"instances":[]})", false},
      {R"({"active":0,"instances":[{"id":1.5,"name":"A"}]})", false},
      {R"({"active":0,"instances":[{"id":1,"name":"A","closed":1}]})", false},
      {R"({"active":0,"instances":[{"id":1}]})", false},
      {R"({"active":0,"instances":[]} x)", false},
      {R"({"active":0,"instances":[]}   )", true, 0, 0},
      {"", false},
      {std::string(9, '\0'), false},                                // zeroed
      {R"({"active":0,"instances":)" + std::string(100000, '[') + std::string(100000, ']') + "}", false},  // deep
  };
  for (const auto& c : cases) {
    auto parsed = parse_instances_file(c.text);
    ASSERT_EQ(parsed.has_value(), c.readable) << c.text;
    if (!parsed) continue;
    EXPECT_EQ(parsed->instances.size(), c.entries) << c.text;
    EXPECT_EQ(parsed->next_id, c.next_id) << c.text;
  }
  auto arrays = parse_instances_file(R"([0,[[0,"Personal"],[5,"Five",3,true]],6])");
  ASSERT_TRUE(arrays);
  EXPECT_EQ(arrays->instances[1], (SavedInstance{5, "Five", 3, true, false}));
}

TEST(InstancesFileTest, WriterGoldenTextReadsBack) {
  InstancesFile file{3, {{0, "Personal", 0, false, false}, {3, "Work \"A\"", 1, true, true}}, 4};
  const std::string golden =
      "{\n"
      "  \"active\": 3,\n"
      "  \"instances\": [\n"
      "    {\n"
      "      \"id\": 0,\n"
      "      \"name\": \"Personal\",\n"
      "      \"profile\": 0,\n"
      "      \"closed\": false,\n"
      "      \"deleting\": false\n"
      "    },\n"
      "    {\n"
      "      \"id\": 3,\n"
      "      \"name\": \"Work \\\"A\\\"\",\n"
      "      \"profile\": 1,\n"
      "      \"closed\": true,\n"
      "      \"deleting\": true\n"
      "    }\n"
      "  ],\n"
      "  \"next_id\": 4\n"
      "}";
  EXPECT_EQ(instances_file_text(file), golden);
  EXPECT_EQ(parse_instances_file(golden), file);
}

TEST(InstancesFileTest, NextNumberStaysAboveRecordAndFolders) {
  test::TempDir dir;
  const auto folder = dir.path() / "instances";
  EXPECT_EQ(next_instance_number(nullptr, folder), 1u) << "nothing at all";
  std::filesystem::create_directories(folder / "3");
  std::filesystem::create_directories(folder / "x");
  std::filesystem::create_directories(folder / "07x");
  { std::ofstream(folder / "12") << "a file named like a folder still counts"; }
  EXPECT_EQ(next_instance_number(nullptr, folder), 13u) << "a lost record never brings back an old folder";
  InstancesFile file{0, {{0, "Personal"}, {20, "A", 4}}, 2};
  EXPECT_EQ(next_instance_number(&file, folder), 21u) << "above the largest saved id";
  file.next_id = 40;
  EXPECT_EQ(next_instance_number(&file, folder), 40u);
  file.instances.push_back({UINT64_MAX, "Top"});
  EXPECT_EQ(next_instance_number(&file, folder), UINT64_MAX) << "capped, never wrapping to 0";
}

TEST(InstancesFileTest, ALostRecordIsRebuiltFromTheNumberedFolders) {
  test::TempDir dir;
  const auto folder = dir.path() / "instances";
  EXPECT_EQ(rebuilt_instances_file(folder), (InstancesFile{0, {{0, ""}}, 1})) << "no folder: Personal alone";
  for (const char* name : {"3", "1", "x", "07x", "0"}) std::filesystem::create_directories(folder / name);
  { std::ofstream(folder / "12") << "a file is no instance's data"; }
  std::filesystem::create_directory_symlink(folder / "3", folder / "5");
  InstancesFile rebuilt = rebuilt_instances_file(folder);
  EXPECT_EQ(rebuilt.instances, (std::vector<SavedInstance>{{0, ""}, {1, "Instance 1", 1, true}, {3, "Instance 3", 3, true}}));
  EXPECT_EQ(rebuilt.active, 0u);
  EXPECT_EQ(rebuilt.next_id, 13u) << "still above every numbered name";
}

}  // namespace
}  // namespace quorvel::instances
