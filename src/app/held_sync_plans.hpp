#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "sync/sync_pairs.hpp"
#include "sync/sync_plan.hpp"

namespace tarnwick {

// A plan shown to the user is run as it was shown: kept here by pair until it runs, the pair
// is planned again (one plan per pair), or the pair is saved or deleted. It keeps the pair as it
// was planned, so that a run never carries it out in other places.
struct App::HeldSyncPlans {
  struct Held {
    std::string planId;
    sync::SyncPlan plan;
    sync::SyncPair planned;
  };
  std::mutex mu;
  std::map<std::string, Held> byPair;
};

// What a run's walk carries out: the pair's sides, the entries to send, those to remove.
struct App::SyncRunWork {
  sync::SyncPair pair;
  std::string jobId;
  std::vector<sync::PlanEntry> sends;
  std::vector<sync::PlanEntry> removals;
  int64_t unticked = 0;
  // What queueing the sends left for the report: entries checked again and not sent, and why
  // the run could not start its sends at all.
  nlohmann::json skipped = nlohmann::json::array();
  int64_t skippedCount = 0;
  std::string failure;
};

}  // namespace tarnwick
