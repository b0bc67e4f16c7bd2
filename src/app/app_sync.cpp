#include "app/app_support.hpp"
#include "sync/hash_index.hpp"
#include "sync/plan_answer.hpp"
#include "sync/plan_reader.hpp"

namespace tarnwick {
namespace {

// The page lists entries in a virtual list; beyond this the counts still tell the whole plan.
constexpr size_t kMaxPlanEntries = 50'000;

}  // namespace

OpResult<nlohmann::json> App::SyncPlan(std::string localFolder, std::string bucket, std::string prefix,
                                       std::string direction, nlohmann::json filters) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  if (bucket.empty()) return std::unexpected(std::string("no bucket chosen"));
  auto rules = sync::rulesFromJson(direction, filters);
  if (!rules) return std::unexpected(std::move(rules.error().text));
  auto plan = sync::readAndPlan(*account->bucketManager, {localFolder, bucket, prefix}, *rules,
                                sync::HashIndex::defaultFile());
  if (!plan) return std::unexpected(std::move(plan.error().text));
  return sync::planAnswer(*plan, kMaxPlanEntries);
}

}  // namespace tarnwick
