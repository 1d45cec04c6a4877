#include "updater/update_check.h"

#include "base/log.h"
#include "support/engine_harness.h"
#include "support/log_capture.h"
#include "update_fixture.h"
#include "updater/manifest.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>

namespace vesk::updater {
namespace {

namespace fs = std::filesystem;
using test::names_in;

class UpdateCheck : public ::testing::Test {
 protected:
  std::expected<void, std::string> check() { return test::await(check_and_download_update(*app_, slot_)); }
  fs::path updates() const { return app_->cache_dir() / "updates"; }
  std::vector<std::string> lines() const { return lines_.lines(); }

  test::TempFolder dir_ = test::TempFolder("vesk-updater");
  test::DownloadHost host_{dir_.path() / "keys"};
  std::shared_ptr<test::UpdaterApp> app_ = std::make_shared<test::UpdaterApp>(dir_.path());
  PendingSlot slot_;
  test::LogCapture lines_;
  const std::string bytes_ = test::make_archive(test::bundle_entries("#!/bin/sh\necho new\n"));
};

TEST_F(UpdateCheck, AnOfferedVersionIsDownloadedVerifiedAndRecorded) {
  auto record = host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->update_record, record);
  EXPECT_EQ(slot_->archive_path, updates() / "Vesk_0.9.0.app.tar.gz");
  EXPECT_EQ(test::file_text(slot_->archive_path), bytes_);
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{"Vesk_0.9.0.app.tar.gz"});
  EXPECT_EQ(lines(), std::vector<std::string>{"updater: 0.9.0 ready"});

  auto manifest = host_.service.requests("GET", std::string(kManifestPath));
  ASSERT_EQ(manifest.size(), 1u);
  auto download = host_.service.requests("GET", "/files/Vesk_0.9.0.app.tar.gz");
  ASSERT_EQ(download.size(), 1u);
  EXPECT_EQ(download[0].header("Accept"), std::optional<std::string>("application/octet-stream"));
}

TEST_F(UpdateCheck, TheSameVersionPendingWithItsFileChangesNothing) {
  host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  auto before = *slot_;
  ASSERT_TRUE(check());
  EXPECT_EQ(host_.downloads("0.9.0"), 1u);
  EXPECT_EQ(lines().size(), 1u) << "no second message";
  EXPECT_EQ(slot_->update_record, before.update_record);

  // The file deleted: downloaded again.
  fs::remove(slot_->archive_path);
  ASSERT_TRUE(check());
  EXPECT_EQ(host_.downloads("0.9.0"), 2u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"updater: 0.9.0 ready", "updater: 0.9.0 ready"}));
}

TEST_F(UpdateCheck, AfterARestartAVerifiedArchiveIsRecordedWithoutADownload) {
  host_.offer("0.9.0", bytes_);
  test::spit(updates() / "Vesk_0.9.0.app.tar.gz", bytes_);
  test::spit(updates() / "Vesk_0.8.5.app.tar.gz", "old");
  ASSERT_TRUE(check());
  EXPECT_EQ(host_.downloads("0.9.0"), 0u);
  ASSERT_TRUE(slot_);
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{"Vesk_0.9.0.app.tar.gz"});
  EXPECT_EQ(lines(), std::vector<std::string>{"updater: 0.9.0 ready"});
}

// A version the rollback watch took back is not fetched again, nor any older one; a newer
// one is. A note that names no version holds nothing back.
TEST_F(UpdateCheck, AVersionThatFailedToStartIsPassedOverUntilANewerOne) {
  fs::path note = app_->data_dir() / "failed-update";
  test::spit(note, "0.9.0");
  test::spit(updates() / "Vesk_0.8.5.app.tar.gz", "old");
  for (const std::string version : {"0.9.0", "0.8.9"}) {
    host_.offer(version, bytes_);
    ASSERT_TRUE(check());
    EXPECT_FALSE(slot_) << version;
    EXPECT_EQ(host_.downloads(version), 0u) << version;
    EXPECT_TRUE(names_in(updates()).empty()) << version;
  }
  EXPECT_EQ(lines(),
            (std::vector<std::string>{"updater: 0.9.0 did not start here before; waiting for a newer version",
                                      "updater: 0.8.9 did not start here before; waiting for a newer version"}));

  host_.offer("0.9.1", bytes_);
  ASSERT_TRUE(check());
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->update_record.version, "0.9.1");

  slot_.reset();
  test::spit(note, "not a version");
  host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->update_record.version, "0.9.0");
}

TEST_F(UpdateCheck, ATamperedOrTruncatedArchiveIsReplaced) {
  host_.offer("0.9.0", bytes_);
  std::string tampered = bytes_;
  tampered[tampered.size() / 2] ^= 0x20;
  for (const std::string& bad : {tampered, bytes_.substr(0, bytes_.size() / 2), std::string()}) {
    slot_.reset();
    test::spit(updates() / "Vesk_0.9.0.app.tar.gz", bad);
    ASSERT_TRUE(check());
    EXPECT_EQ(test::file_text(updates() / "Vesk_0.9.0.app.tar.gz"), bytes_);
  }
  EXPECT_EQ(host_.downloads("0.9.0"), 3u);
}

TEST_F(UpdateCheck, NoUpdateEmptiesTheSlotAndTheFolder) {
  host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  test::spit(updates() / "Vesk_0.9.0.app.tar.partial", "left over");
  host_.offer_nothing();
  ASSERT_TRUE(check());
  EXPECT_FALSE(slot_);
  EXPECT_TRUE(names_in(updates()).empty());
}

TEST_F(UpdateCheck, ANewerVersionReplacesTheOlderOne) {
  host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  auto newer = test::make_archive(test::bundle_entries("#!/bin/sh\necho newer\n"));
  host_.offer("0.10.0", newer);
  ASSERT_TRUE(check());
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->update_record.version, "0.10.0");
  EXPECT_EQ(names_in(updates()), std::vector<std::string>{"Vesk_0.10.0.app.tar.gz"});
}

TEST_F(UpdateCheck, AFailedDownloadKeepsThePendingUpdate) {
  host_.offer("0.9.0", bytes_);
  ASSERT_TRUE(check());
  auto record = host_.offer("0.9.1", bytes_);
  host_.service.on("GET", host_.archive_path("0.9.1"), test::FakeReply{404, {}, "gone"});
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Download request failed with status: 404 Not Found");
  ASSERT_TRUE(slot_);
  EXPECT_EQ(slot_->update_record.version, "0.9.0");
  EXPECT_TRUE(fs::exists(slot_->archive_path));
}

TEST_F(UpdateCheck, UnsafeOffersAreRefusedBeforeAnyFileIsWritten) {
  struct Row {
    std::string manifest;
    std::string error;
  };
  std::string url = host_.service.url() + "/files/Vesk_0.9.0.app.tar.gz";
  std::string sig = host_.keys().sign(bytes_, "Vesk_0.9.0.app.tar.gz");
  const std::vector<Row> rows{
      {test::manifest_json("../../0.9.0", url, sig), "manifest: the version is not a semantic version"},
      {test::manifest_json("0.9.0/../../x", url, sig), "manifest: the version is not a semantic version"},
      {test::manifest_json("0.9.0", "http://10.0.0.1/Vesk_0.9.0.app.tar.gz", sig),
       "manifest: the archive address is not https"},
      {test::manifest_json("0.9.0", "ftp://127.0.0.1/Vesk_0.9.0.app.tar.gz", sig),
       "manifest: the archive address is not https"},
      {test::manifest_json("0.9.0", "http://user@127.0.0.1/x", sig), "manifest: the archive address is not https"},
      {R"({"version":"0.9.0","platforms":{"darwin-x86_64":{"url":"https://a/b","signature":"s"}}})",
       "manifest: no entry for the platform linux-x86_64"},
      {R"({"version":"0.9.0","version":"0.9.1","platforms":{}})", "manifest: duplicate field `version`"},
  };
  for (const auto& row : rows) {
    host_.service.on("GET", std::string(kManifestPath), test::json_reply(row.manifest));
    auto r = check();
    ASSERT_FALSE(r) << row.manifest;
    EXPECT_EQ(r.error(), row.error);
  }
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(fs::exists(updates()));
  EXPECT_EQ(host_.downloads("0.9.0"), 0u);
}

TEST_F(UpdateCheck, ASignatureNotBoundToThisVersionsArchiveIsRefused) {
  std::string old_bytes = test::make_archive(test::bundle_entries("#!/bin/sh\necho 0.8.5\n"));
  std::string old_sig = host_.keys().sign(old_bytes, "Vesk_0.8.5.app.tar.gz");
  std::string url = host_.service.url() + "/files/Vesk_0.9.0.app.tar.gz";
  host_.service.on("GET", std::string(kManifestPath), test::json_reply(test::manifest_json("0.9.0", url, old_sig)));
  host_.service.on("GET", "/files/Vesk_0.9.0.app.tar.gz", test::FakeReply{200, {}, old_bytes});
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the signature was made for another archive");
  EXPECT_FALSE(slot_);
  EXPECT_FALSE(fs::exists(updates() / "Vesk_0.9.0.app.tar.gz"));

  // A trusted comment that names no file binds the signature to no version: refused.
  std::string plain_sig = host_.keys().sign(bytes_, "whatever", false, "release build");
  UpdateRecord record{"0.9.0", url, plain_sig};
  EXPECT_FALSE(verify_update_signature(bytes_, record));
  EXPECT_EQ(check_update_signature(byte_view(bytes_), record).error(),
            "the signature's trusted comment names no archive");
  host_.service.on("GET", std::string(kManifestPath), test::json_reply(test::manifest_json("0.9.0", url, plain_sig)));
  host_.service.on("GET", "/files/Vesk_0.9.0.app.tar.gz", test::FakeReply{200, {}, bytes_});
  r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the signature's trusted comment names no archive");
  EXPECT_FALSE(slot_);
  record.signature = host_.keys().sign(bytes_, "Vesk_0.9.0.app.tar.gz");
  EXPECT_TRUE(verify_update_signature(bytes_, record));
  EXPECT_FALSE(verify_update_signature(std::nullopt, record));
}

TEST_F(UpdateCheck, AFailedManifestRequestIsAnError) {
  host_.service.on("GET", std::string(kManifestPath), test::FakeReply{503, {}, "down"});
  auto r = check();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Manifest request failed with status: 503 Service Unavailable");
  auto manifest = host_.service.requests("GET", std::string(kManifestPath));
  ASSERT_EQ(manifest.size(), 1u);
  EXPECT_EQ(manifest[0].header("Accept"), std::optional<std::string>("application/json"));
}

TEST_F(UpdateCheck, AnArchiveLargerThanTheCapIsRefused) {
  auto record = host_.offer("0.9.0", std::string(4096, 'x'));
  // The announced length is over the cap.
  auto r = download_archive(record, 4095);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "network error: the reply body is larger than allowed");
  EXPECT_TRUE(download_archive(record, 4096));
  EXPECT_EQ(kMaxArchiveBytes, 256u << 20);
}

// A reply without a length, closed at its end: the body grows past the cap.
TEST(DownloadArchive, ABodyOfUnknownLengthIsCutOffAtTheCap) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::thread server([listener] {
    for (int i = 0; i < 2; ++i) {
      int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(8192, 'x');
      (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  });
  UpdateRecord record{"0.9.0", fmt::format("http://127.0.0.1:{}/a", ntohs(addr.sin_port)), ""};
  auto cut = download_archive(record, 4096);
  auto whole = download_archive(record, 8192);
  server.join();
  ::close(listener);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "network error: the reply body is larger than allowed");
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 8192u);
}

TEST(UpdateCacheDir, IsUpdatesInTheCacheFolder) {
  auto dir = test::TempFolder("vesk-updater");
  test::UpdaterApp app(dir.path());
  EXPECT_EQ(update_cache_dir(app), dir.path() / "cache" / "ai.vesk.desktop" / "updates");
}

}  // namespace
}  // namespace vesk::updater
