#include "updater/update_now.h"

#include "task_fixture.h"
#include "updater/update_check.h"

#include <gtest/gtest.h>

namespace vesk::updater {
namespace {

using namespace std::chrono_literals;
using Mode = test::StandInWorker::Mode;

class UpdateNow : public test::UpdaterFrame {
 protected:
  void run() { test::await(install_update_now_task(ctx_)); }
  std::vector<std::string> page() const { return {host_.service.url() + "/desktop/mac/"}; }
};

TEST_F(UpdateNow, OutsideABundleTheDownloadPageOpensAtOnce) {
  offer();
  app_->set_executable(dir_.path() / "build" / "vesk");
  run();
  EXPECT_EQ(app_->opened(), page());
  EXPECT_TRUE(host_.service.requests().empty());
  EXPECT_EQ(updater_lines(), std::vector<std::string>{
                                 "updater: cannot update in place (not in an app bundle), opening the download page"});
}

TEST_F(UpdateNow, NothingOfferedOpensTheDownloadPage) {
  host_.offer_nothing();
  run();
  EXPECT_EQ(app_->opened(), page());
  EXPECT_EQ(updater_lines(), std::vector<std::string>{"updater: no update to install, opening the download page"});
  EXPECT_TRUE(app_->restarts().empty());
}

TEST_F(UpdateNow, ADownloadPageThatDoesNotOpenIsSaid) {
  host_.offer_nothing();
  app_->fail_open("open: xdg-open exited with status 3");
  run();
  EXPECT_EQ(app_->opened(), page());
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{
                                 "updater: no update to install, opening the download page",
                                 "updater: could not open the download page (open: xdg-open exited with status 3)"}));
}

TEST_F(UpdateNow, AnOfferInstallsAtOnceAndRelaunchesWithThePanel) {
  offer();
  app_->add_window("main")->visible = true;
  engine_->state.lock()->active_seconds_delta = 60;  // no quiet turn is needed
  run();
  EXPECT_EQ(app_->restarts(), std::vector<std::filesystem::path>{exe_});
  EXPECT_TRUE(marker().starts_with("panel "));
  EXPECT_TRUE(app_->opened().empty());
  EXPECT_EQ(updater_lines(),
            (std::vector<std::string>{"updater: 0.9.0 ready", "updater: 0.9.0 installed, restarting"}));
}

TEST_F(UpdateNow, APendingUpdateStillInstallsWithTheHostDown) {
  offer();
  ASSERT_TRUE(test::await(check_and_download_update(*app_, state_->slot)));
  test::set_download_host("http://127.0.0.1:9");
  run();
  auto lines = updater_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("updater: check failed (network error: ")) << lines[1];
  EXPECT_EQ(lines[2], "updater: 0.9.0 installed, restarting");
  EXPECT_EQ(app_->restarts().size(), 1u);
}

TEST_F(UpdateNow, APayloadInFlightRefusesAndKeepsThePendingUpdate) {
  offer();
  engine_->payloads_in_flight = 1;
  run();
  EXPECT_EQ(updater_lines(), (std::vector<std::string>{"updater: 0.9.0 ready",
                                                       "updater: a finalization is still on the sync queue, not now"}));
  EXPECT_TRUE(app_->opened().empty());
  EXPECT_TRUE(app_->restarts().empty());
  EXPECT_TRUE(state_->slot);
  EXPECT_FALSE(connect_->is_locked());
  EXPECT_FALSE(sign_out_->is_locked());
}

TEST_F(UpdateNow, ASignInChangedDuringTheFlushRefusesTheSame) {
  offer();
  worker_.on_flush([this] { engine_->state.lock()->member_id = "m2"; });
  run();
  EXPECT_EQ(updater_lines().back(), "updater: a finalization is still on the sync queue, not now");
  EXPECT_TRUE(state_->slot);
}

TEST_F(UpdateNow, ASignInUnderWayRefuses) {
  offer();
  auto held = connect_->try_lock();
  run();
  EXPECT_EQ(updater_lines().back(), "updater: a sign-in or sign-out is under way, not now");
  EXPECT_TRUE(app_->opened().empty());
  EXPECT_TRUE(state_->slot);
  EXPECT_FALSE(sign_out_->is_locked());
}

TEST_F(UpdateNow, ALateFlushIsReportedAndTheInstallGoesAhead) {
  offer();
  worker_.set_mode(Mode::hold);
  auto done = test::start(install_update_now_task(ctx_));
  ASSERT_TRUE(clock_->wait_for_sleepers(1, 30s));
  clock_->advance(30s);
  test::finish(std::move(done));
  auto lines = updater_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "updater: flush not finished in time");
  EXPECT_EQ(lines[2], "updater: 0.9.0 installed, restarting");
}

TEST_F(UpdateNow, AFailedInstallOpensTheDownloadPage) {
  offer();
  ASSERT_TRUE(test::await(check_and_download_update(*app_, state_->slot)));
  std::string bytes = test::file_text(state_->slot->archive_path);
  bytes[bytes.size() / 2] ^= 1;
  test::spit(state_->slot->archive_path, bytes);  // the check keeps a pending file as it is
  run();
  EXPECT_EQ(updater_lines().back(),
            "updater: install failed (signature: the signature does not match the archive), opening the download page");
  EXPECT_EQ(app_->opened(), page());
  EXPECT_FALSE(state_->slot);
}

TEST_F(UpdateNow, WaitsForTheTurnThatHoldsTheSlot) {
  host_.offer_nothing();
  auto turn = state_->lock.try_lock();
  auto done = test::start(install_update_now_task(ctx_));
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(host_.service.requests().empty());
  turn.release();
  test::finish(std::move(done));
  EXPECT_EQ(app_->opened(), page());
}

}  // namespace
}  // namespace vesk::updater
