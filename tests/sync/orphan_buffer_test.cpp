#include "sync/orphan_buffer.h"
#include "support/log_capture.h"
#include "support/temp_folder.h"
#include "sync/sync_fixture.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "support/folder_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace vesk;
using namespace vesk::sync;
using namespace vesk::testing;

namespace {

using test::FolderApp;

class OrphanBufferTest : public ::testing::Test {
 protected:
  std::vector<std::string> logs() const { return log.lines(); }
  std::string bytes() {
    auto r = read_file(file);
    return r ? *r : "<missing>";
  }
  void put(std::string_view text) { std::ofstream(file, std::ios::binary) << text; }

  test::TempFolder folder{"vesk-orphan"};
  fs::path dir = folder.path();
  fs::path file = dir / "orphan-buffer.json";
  FolderApp app{dir};
  test::LogCapture log;
};

TEST_F(OrphanBufferTest, FileLayout) {
  auto r = request(1, 120, 1);
  r.ended_at = "2026-01-05T09:10:00.000Z";
  write_orphan_buffer(app, "member-a", {r});
  EXPECT_EQ(bytes(),
            "{\n"
            "  \"member_id\": \"member-a\",\n"
            "  \"payloads\": [\n"
            "    {\n"
            "      \"active_seconds\": 120.0,\n"
            "      \"break_seconds\": 0.0,\n"
            "      \"domain\": null,\n"
            "      \"ended_at\": \"2026-01-05T09:10:00.000Z\",\n"
            "      \"idle_seconds\": 0.0,\n"
            "      \"is_overtime\": false,\n"
            "      \"observations\": [\n"
            "        {\n"
            "          \"app_name\": \"App 0\",\n"
            "          \"domain\": null,\n"
            "          \"ended_at\": \"2026-01-05T09:01:00.000Z\",\n"
            "          \"observation_kind\": \"active\",\n"
            "          \"page_title\": null,\n"
            "          \"started_at\": \"2026-01-05T09:00:00.000Z\"\n"
            "        }\n"
            "      ],\n"
            "      \"page_title\": null,\n"
            "      \"project_id\": null,\n"
            "      \"session_id\": \"00000001-0000-4000-8000-000000000000\",\n"
            "      \"started_at\": \"2026-01-05T09:00:00.000Z\",\n"
            "      \"synced_at\": \"2026-01-05T09:30:00.000Z\"\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = read_orphan_buffer(app);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (OrphanBuffer{"member-a", {r}}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(OrphanBufferTest, WritesOfOneMemberMergeOthersReplace) {
  write_orphan_buffer(app, "member-a", {request(1, 60), request(2, 60)});
  write_orphan_buffer(app, "member-a", {request(1, 120), request(3, 60)});
  auto a = read_orphan_buffer(app);
  ASSERT_TRUE(a);
  ASSERT_EQ(a->payloads.size(), 3u);
  EXPECT_EQ(a->payloads[0].active_seconds, 120) << "one entry per session, newest by totals";
  EXPECT_EQ(a->payloads[2].session_id, sid(3));

  // Member ids compare as exact bytes.
  write_orphan_buffer(app, "Member-A", {request(4, 60)});
  auto b = read_orphan_buffer(app);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (OrphanBuffer{"Member-A", {request(4, 60)}}));
  EXPECT_TRUE(logs().empty());
}

TEST_F(OrphanBufferTest, MergedBufferKeepsTheNewestFifty) {
  std::vector<api::SyncRequest> first, second;
  for (int i = 0; i < 30; ++i) first.push_back(request(i, 60));
  for (int i = 30; i < 60; ++i) second.push_back(request(i, 60));
  write_orphan_buffer(app, "m", first);
  write_orphan_buffer(app, "m", second);
  auto b = read_orphan_buffer(app);
  ASSERT_TRUE(b);
  ASSERT_EQ(b->payloads.size(), 50u);
  EXPECT_EQ(b->payloads.front().session_id, sid(10));
}

TEST_F(OrphanBufferTest, EmptyWriteLeavesAnyFileAlone) {
  put("not json at all");
  write_orphan_buffer(app, "member-a", {});
  EXPECT_EQ(bytes(), "not json at all");
  write_orphan_buffer(app, "member-b", {request(1, 60)});
  const std::string b_file = bytes();
  write_orphan_buffer(app, "member-a", {});
  EXPECT_EQ(bytes(), b_file);
  EXPECT_TRUE(logs().empty());
}

TEST_F(OrphanBufferTest, UnusableFilesReadAsNoBuffer) {
  const std::string good_entry = api::write_sync_request(request(1, 60));
  const std::pair<std::string, bool> cases[] = {
      {R"({"member_id":"m","payloads":[)" + good_entry + "]}", true},
      {R"(["m",[)" + good_entry + "]]", true},
      {R"({"member_id":"m","payloads":[],"later":{"x":1}})", true},
      {R"({"member_id":"m"})", false},
      {R"({"payloads":[]})", false},
      {R"({"member_id":"m","member_id":"m","payloads":[]})", false},
      {R"({"member_id":1,"payloads":[]})", false},
      {R"({"member_id":"m","payloads":{}})", false},
      {R"({"member_id":"m","payloads":[{"session_id":"x"}]})", false},
      {R"({"member_id":"m","payloads":[]} [])", false},
      {"{\"member_id\":\"m\",\"pay", false},
      {"", false},
  };
  for (const auto& [text, usable] : cases) {
    put(text);
    EXPECT_EQ(read_orphan_buffer(app).has_value(), usable) << text;
  }
  fs::remove(file);
  EXPECT_FALSE(read_orphan_buffer(app));
  fs::create_directory(file);
  EXPECT_FALSE(read_orphan_buffer(app));
  EXPECT_TRUE(logs().empty()) << "reads never log";
}

TEST_F(OrphanBufferTest, CorruptFileIsReplacedSilently) {
  put(R"({"member_id":"member-a","payloads":[{"broken":true}]})");
  write_orphan_buffer(app, "member-a", {request(1, 60)});
  auto b = read_orphan_buffer(app);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->payloads.size(), 1u);
  EXPECT_TRUE(logs().empty());
}

TEST_F(OrphanBufferTest, ReplacedThroughASiblingNotRewrittenInPlace) {
  write_orphan_buffer(app, "member-a", {request(1, 60)});
  const std::string before = bytes();
  fs::create_hard_link(file, dir / "witness");
  write_orphan_buffer(app, "member-a", {request(2, 60)});
  auto witness = read_file(dir / "witness");
  ASSERT_TRUE(witness);
  EXPECT_EQ(*witness, before) << "the old file was never truncated";
  EXPECT_EQ(read_orphan_buffer(app)->payloads.size(), 2u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"orphan-buffer.json", "witness"}));
}

TEST_F(OrphanBufferTest, Failures) {
  FolderApp no_dir(std::unexpected(std::string("HOME is not set")));
  write_orphan_buffer(no_dir, "m", {request(1, 60)});
  EXPECT_FALSE(read_orphan_buffer(no_dir));
  write_orphan_buffer(no_dir, "m", {});

  fs::create_directories(file / "inside");
  write_orphan_buffer(app, "m", {request(1, 60)});
  ASSERT_EQ(logs().size(), 2u);
  EXPECT_EQ(logs()[0], "orphan buffer: no app data dir: HOME is not set");
  EXPECT_EQ(logs()[1].rfind("orphan buffer: orphan buffer write: ", 0), 0u) << logs()[1];
}

TEST_F(OrphanBufferTest, PathIsInTheDataFolder) {
  EXPECT_EQ(orphan_buffer_path(app).value(), dir / "orphan-buffer.json");
  EXPECT_EQ(orphan_buffer_path(FolderApp(std::unexpected(std::string("x")))).error(), "no app data dir: x");
}

}  // namespace
