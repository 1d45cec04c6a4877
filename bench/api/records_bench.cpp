// The strict readers and the ordered writer against nlohmann's plain parse and dump of
// the same bytes or the same tree, each pair interleaved in one process and printed as
// min / median / max of the ratio (the strict status reader should stay within 3x).
#include "api/status_records.h"
#include "api/sync_records.h"
#include "support/fake_service.h"
#include "support/json_tree.h"
#include "support/status_fixture.h"
#include "support/test_base_url.h"

#include "paired.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <malloc.h>

#include <cstdio>

using namespace vesk;
using namespace vesk::api;

namespace {

std::vector<SyncRequest> sync_queue() {
  std::vector<SyncRequest> queue;
  for (int i = 0; i < 50; ++i) {
    SyncRequest r;
    r.active_seconds = 240 + i;
    r.break_seconds = i % 3 ? 0 : 300;
    r.idle_seconds = 61.5;
    r.domain = "docs.example.org";
    r.ended_at = i % 2 ? std::optional<std::string>("2026-03-02T09:00:00.000Z") : std::nullopt;
    r.page_title = "Quarterly plan – draft";
    r.project_id = "p-1";
    r.session_id = fmt::format("0f8c2a9e-1b2c-4d5e-8f90-{:012}", i);
    r.started_at = "2026-03-02T08:00:00.000Z";
    r.synced_at = "2026-03-02T09:05:00.000Z";
    for (int k = 0; k < 4; ++k) {
      SyncObservation o;
      o.app_name = "Firefox";
      o.domain = k % 2 ? std::optional<std::string>("mail.example.org") : std::nullopt;
      o.ended_at = "2026-03-02T08:01:00.000Z";
      o.observation_kind = k == 3 ? ObservationKind::idle : ObservationKind::active;
      o.page_title = "Inbox";
      o.started_at = "2026-03-02T08:00:00.000Z";
      r.observations.push_back(o);
    }
    queue.push_back(std::move(r));
  }
  return queue;
}

nlohmann::ordered_json queue_json(const std::vector<SyncRequest>& queue) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& r : queue) list.push_back(test::tree_of(r, emit_sync_request));
  return list;
}

void BM_StatusStrictRead(benchmark::State& state) {
  for (auto _ : state) {
    auto v = json::parse(test::kFullStatusReply);
    auto r = read_extension_status_response(*v);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StatusStrictRead);

void BM_StatusNlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(test::kFullStatusReply);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_StatusNlohmannParse);

void BM_QueueWritePretty(benchmark::State& state) {
  auto queue = sync_queue();
  for (auto _ : state) {
    auto text = json::write_pretty(queue_json(queue));
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QueueWritePretty);

void BM_QueueBuildTree(benchmark::State& state) {
  auto queue = sync_queue();
  for (auto _ : state) {
    auto tree = queue_json(queue);
    benchmark::DoNotOptimize(tree);
  }
}
BENCHMARK(BM_QueueBuildTree);

void BM_QueueDumpBuiltTree(benchmark::State& state) {
  auto tree = queue_json(sync_queue());
  for (auto _ : state) {
    auto text = json::write_pretty(tree);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QueueDumpBuiltTree);

void BM_QueueNlohmannDump(benchmark::State& state) {
  auto j = nlohmann::json::parse(json::write_pretty(queue_json(sync_queue())));
  for (auto _ : state) {
    auto text = j.dump(2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_QueueNlohmannDump);

void BM_QueueStrictRead(benchmark::State& state) {
  std::string text = json::write_pretty(queue_json(sync_queue()));
  for (auto _ : state) {
    auto v = json::parse(text);
    auto r = read_sync_requests(*v);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_QueueStrictRead);

void BM_QueueNlohmannParse(benchmark::State& state) {
  std::string text = json::write_pretty(queue_json(sync_queue()));
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
}
BENCHMARK(BM_QueueNlohmannParse);

void print_paired_ratios() {
  const std::string status_text(test::kFullStatusReply);
  bench::print_ratio("status read (strict parse and read / nlohmann parse)",
                     bench::paired(
                         200, 50,
                         [&] {
                           auto v = json::parse(status_text);
                           auto r = read_extension_status_response(*v);
                           benchmark::DoNotOptimize(r);
                         },
                         [&] {
                           auto j = nlohmann::json::parse(status_text);
                           benchmark::DoNotOptimize(j);
                         }));
  // The same prebuilt tree on both sides.
  const nlohmann::ordered_json tree = queue_json(sync_queue());
  bench::print_ratio("50-entry queue write (ordered pretty / nlohmann dump)", bench::paired(
                                                                                  200, 10,
                                                                                  [&] {
                                                                                    auto text =
                                                                                        json::write_pretty(tree);
                                                                                    benchmark::DoNotOptimize(text);
                                                                                  },
                                                                                  [&] {
                                                                                    auto text = tree.dump(2);
                                                                                    benchmark::DoNotOptimize(text);
                                                                                  }));
  const std::string queue_text = json::write_pretty(tree);
  bench::print_ratio("50-entry queue read (strict parse and read / nlohmann parse)",
                     bench::paired(
                         200, 10,
                         [&] {
                           auto v = json::parse(queue_text);
                           auto r = read_sync_requests(*v);
                           benchmark::DoNotOptimize(r);
                         },
                         [&] {
                           auto j = nlohmann::json::parse(queue_text);
                           benchmark::DoNotOptimize(j);
                         }));
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, whichever loop frees a large text at the top of the heap pays a brk
  // shrink and regrow per iteration, which measures glibc's heap layout, not the JSON code.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Nothing here talks to a service; if anything did, it would reach the loopback fake.
  test::FakeService service;
  test::set_base_url(service.url());
  print_paired_ratios();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
