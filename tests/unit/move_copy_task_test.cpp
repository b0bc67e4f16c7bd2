// A queued move or copy of one object: it answers success only for work the service did, a lost
// answer is settled by stats, and a failed run leaves nothing half done, so the next run (after
// a restart, from the task as the queue kept it) finishes the work.
#include <gtest/gtest.h>

#include "fake_object_store.hpp"
#include "transfer/move_copy_run.hpp"
#include "transfer/queue_file.hpp"

namespace tarnwick {
namespace {

using objects::FakeStore;

struct Case {
  const char* type;
  bool overwrite;  // the destination holds other content, and the user chose to replace it
};

std::shared_ptr<Task> queued(const Case& c) {
  auto task = std::make_shared<Task>("t1", c.type, "src", "", "cold/a.bin");
  task->DestBucket = "dst";
  task->DestKey = "warm/a.bin";
  task->Overwrite = c.overwrite;
  task->Status = TaskStatus::running;
  return task;
}

FakeStore storeFor(const Case& c) {
  FakeStore store;
  store.buckets["src"]["cold/a.bin"] = "body";
  if (c.overwrite) store.buckets["dst"]["warm/a.bin"] = "older";
  return store;
}

// The task as a restart finds it: written to the queue and read back.
std::shared_ptr<Task> afterRestart(const Task& task) {
  auto back = decodeTask(nlohmann::json::parse(encodeTask(task).dump()), true);
  EXPECT_TRUE(back) << back.error().text;
  return back ? *back : nullptr;
}

// Untouched: the source where it was and the destination as it was.
bool untouched(FakeStore& store, const Case& c) {
  const bool dst = c.overwrite ? store.buckets["dst"]["warm/a.bin"] == "older" : !store.buckets["dst"].contains("warm/a.bin");
  return store.buckets["src"].contains("cold/a.bin") && dst;
}

// Done: the destination holds the source's bytes; a move left no source, a copy kept it.
bool done(FakeStore& store, const Case& c) {
  auto& dst = store.buckets["dst"];
  const bool sourceKept = store.buckets["src"].contains("cold/a.bin");
  return dst.contains("warm/a.bin") && dst["warm/a.bin"] == "body" && sourceKept == (std::string(c.type) == "copy");
}

// Every request of the run may fail with no answer, and the move or copy itself may be carried
// out with its answer lost; each failure is swept over every position it can take. Invariants:
// a success means done; a failure means untouched or done (never half); the next run with no
// faults always ends done and says so, whether it starts from the task as the failed run left it
// or, after a kill in flight, from the last state the run saved before sending.
TEST(MoveCopyTask, AnInterruptionAnywhereLeavesNothingHalfDoneAndTheNextRunFinishes) {
  for (Case c : {Case{"move", false}, Case{"move", true}, Case{"copy", false}, Case{"copy", true}}) {
    for (int lose : {-1, 1}) {
      for (int failAt = 0; failAt <= 8; ++failAt) {
        SCOPED_TRACE(std::string(c.type) + (c.overwrite ? " over" : "") + " lose=" + std::to_string(lose) +
                     " failAt=" + std::to_string(failAt));
        auto store = storeFor(c);
        store.loseBatchAt = lose;
        store.failRequestAt = failAt == 0 ? -1 : failAt;
        auto task = queued(c);
        auto kept = afterRestart(*task);
        auto first = moveOrCopyObject(store, *task, [&](Task& sending) { kept = afterRestart(sending); });
        if (first) {
          EXPECT_TRUE(done(store, c)) << "success only for work done";
          continue;
        }
        EXPECT_TRUE(untouched(store, c) || done(store, c)) << "half done after: " << first.error().text;
        EXPECT_FALSE(first.error().text.empty());
        store.loseBatchAt = store.failRequestAt = -1;
        for (const auto& [from, again] : {std::pair{"run's end", afterRestart(*task)}, std::pair{"kill", kept}}) {
          SCOPED_TRACE(std::string("restart after the ") + from);
          ASSERT_TRUE(again);
          auto next = store;
          auto second = moveOrCopyObject(next, *again);
          EXPECT_TRUE(second) << second.error().text;
          EXPECT_TRUE(done(next, c));
        }
      }
    }
  }
}

// Refusals end the run with the service's reason and change nothing: a frozen archive (the
// user may wait for its restore), a destination that exists without overwrite chosen, a
// source that is gone without this task having moved it.
TEST(MoveCopyTask, ARefusalChangesNothingAndSaysWhy) {
  struct Refused {
    const char* name;
    const char* type;
    std::function<void(FakeStore&, Task&)> arrange;
    const char* says;
  };
  const std::vector<Refused> cases = {
      {"frozen move", "move", [](FakeStore& s, Task&) { s.archived.insert("cold/a.bin"); }, "archive unrestored"},
      {"frozen copy", "copy", [](FakeStore& s, Task&) { s.archived.insert("cold/a.bin"); }, "archive unrestored"},
      {"exists, move", "move", [](FakeStore& s, Task&) { s.buckets["dst"]["warm/a.bin"] = "older"; }, "已有同名文件"},
      {"exists, copy", "copy", [](FakeStore& s, Task&) { s.buckets["dst"]["warm/a.bin"] = "older"; }, "已有同名文件"},
      {"source gone", "move",
       [](FakeStore& s, Task&) {
         s.buckets["src"].clear();
         s.buckets["dst"]["warm/a.bin"] = "body";  // the same bytes, but not put there by this task
       },
       "no such file"},
      {"source replaced after a lost answer", "move",
       [](FakeStore& s, Task& t) {
         s.buckets["src"].clear();
         s.buckets["dst"]["warm/a.bin"] = "other";
         t.SourceHash.store(FakeStore::hashOf("body"));
       },
       "no such file"},
  };
  for (const auto& r : cases) {
    SCOPED_TRACE(r.name);
    FakeStore store;
    store.buckets["src"]["cold/a.bin"] = "body";
    store.buckets["dst"];
    auto task = queued({r.type, false});
    r.arrange(store, *task);
    const auto before = store.buckets;
    auto run = moveOrCopyObject(store, *task);
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().text.find(r.says), std::string::npos) << run.error().text;
    EXPECT_NE(run.error().text.find(std::string(r.type) == "move" ? "移动失败" : "复制失败"), std::string::npos);
    EXPECT_EQ(store.buckets, before);
  }
}

}  // namespace
}  // namespace tarnwick
