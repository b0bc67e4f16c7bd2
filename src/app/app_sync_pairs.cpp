// The saved sync pairs and the plan of a pair's next run.
#include "app/app_support.hpp"
#include "app/held_sync_plans.hpp"
#include "kodo/encoding.hpp"
#include "sync/hash_index.hpp"
#include "sync/plan_answer.hpp"
#include "sync/plan_reader.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

// The page lists entries in a virtual list; beyond this the counts still tell the whole plan.
constexpr size_t kMaxPlanEntries = 50'000;

// A new store on the default folder for each call; what the methods below share between calls is
// syncPlans_, guarded by its own mutex.
sync::SyncPairStore pairStore() { return sync::SyncPairStore(sync::SyncPairStore::defaultFolder()); }

}  // namespace

OpResult<nlohmann::json> App::SyncPairs() {
  auto pairs = pairStore().pairs();
  if (!pairs) return std::unexpected(std::move(pairs.error().text));
  auto out = nlohmann::json::array();
  for (auto& pair : *pairs) {
    auto json = sync::pairJson(pair);
    bool running = false;
    // Whether a pair runs is asked of the transfer manager, not read from the saved record: a pair
    // without a run, or whose job is no longer known, counts as not running.
    if (pair.run.is_object()) {
      auto job = tm->jobOf(pair.run.value("jobId", std::string()));
      running = job && !jobFinished(*job);
    }
    json["running"] = running;
    json.erase("run");
    out.push_back(std::move(json));
  }
  return out;
}

OpResult<nlohmann::json> App::SaveSyncPair(nlohmann::json pair) {
  auto checked = sync::pairFromJson(pair);
  if (!checked) return std::unexpected(std::move(checked.error().text));
  auto saved = pairStore().save(std::move(*checked));
  if (!saved) return std::unexpected(std::move(saved.error().text));
  {
    // Dropped only after the save succeeded, so a refused save keeps the held plan. A plan being
    // made from the old settings may still be stored after this; RunSync then refuses it through
    // planStillFits.
    std::lock_guard lock(syncPlans_->mu);
    syncPlans_->byPair.erase(saved->id);
  }
  auto json = sync::pairJson(*saved);
  json.erase("run");
  return json;
}

OpResult<void> App::DeleteSyncPair(std::string id) {
  {
    // The plan goes first, and stays gone even if removing the pair fails; the pair then needs a
    // new plan before it can run.
    std::lock_guard lock(syncPlans_->mu);
    syncPlans_->byPair.erase(id);
  }
  auto removed = pairStore().remove(id);
  if (!removed) return std::unexpected(std::move(removed.error().text));
  return {};
}

OpResult<nlohmann::json> App::SyncPairPlan(std::string id) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto pair = pairStore().find(id);
  if (!pair) return std::unexpected(std::move(pair.error().text));
  // Two separate failures: the store could not be read (above), or it was read and holds no such
  // pair.
  if (!*pair) return std::unexpected(std::string("同步配置不存在"));
  auto rules = sync::rulesFromJson((*pair)->direction, {{"include", (*pair)->include},
                                                        {"exclude", (*pair)->exclude},
                                                        {"removeExtraneous", (*pair)->removeExtra}});
  if (!rules) return std::unexpected(std::move(rules.error().text));
  auto plan = sync::readAndPlan(*account->bucketManager, {(*pair)->localFolder, (*pair)->bucket, (*pair)->prefix},
                                *rules, sync::HashIndex::defaultFile());
  if (!plan) return std::unexpected(std::move(plan.error().text));
  // Eight random bytes become a planId of 16 hex digits, which RunSync must be given back.
  auto random = kodo::randomBytes(8);
  if (!random) return std::unexpected(std::move(random.error().text));
  // Built before the plan is moved away below. The entry limit applies to this answer only; the
  // held plan keeps all its entries.
  auto answer = sync::planAnswer(*plan, kMaxPlanEntries);
  answer["planId"] = kodo::hexLower(*random);
  auto json = sync::pairJson(**pair);
  json.erase("run");
  answer["pair"] = std::move(json);
  // Locked only now, so that reading both sides does not hold up other users of the held plans. A
  // newer plan replaces the pair's earlier one, whose planId then no longer runs. The pair is kept
  // beside it for RunSync to compare with the saved settings.
  std::lock_guard lock(syncPlans_->mu);
  syncPlans_->byPair[id] = {answer["planId"].get<std::string>(), std::move(*plan), **pair};
  return answer;
}

OpResult<nlohmann::json> App::SyncReport(std::string pairId) {
  auto pair = pairStore().find(pairId);
  if (!pair) return std::unexpected(std::move(pair.error().text));
  if (!*pair) return std::unexpected(std::string("同步配置不存在"));
  // The report as syncJobEnded last saved it; nothing is computed here.
  return (*pair)->lastReport;
}

}  // namespace tarnwick
