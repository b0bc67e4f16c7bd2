#pragma once
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "kodo/bucket_client.hpp"
#include "kodo/error.hpp"

namespace tarnwick {

// A download that met an archived object and waits in the queue (status restoring) for its
// restore, then downloads. The wait outlives the program: it is kept with the task.
// Invariants: a restore is asked only after a look found the object frozen, so one already
// restoring is never asked again; the download starts only after a look found it readable.
struct RestoreWait {
  int days = 1;           // the restored copy is kept this many days
  bool asked = false;     // this task asked for the restore (or found one under way)
  int attempt = 0;        // looks since the last ask
  int64_t nextLook = 0;   // Unix seconds; 0: at once
  int64_t askedAt = 0;    // Unix seconds of the ask, 0 when not asked
  int objectType = 0;     // the object's class as the last look found it (2 or 3); 0 before any
  std::string lastFailure;  // why the last look or ask did not get an answer; empty when it did
};

// Seconds from a look to the next: 5 after the ask, doubling up to 10 minutes.
int64_t restoreLookDelay(int attempt);

enum class RestoreMove {
  go,    // readable now: the download is queued
  ask,   // frozen: the restore is asked
  wait,  // restoring, or no answer this time: look again later
  fail,  // the service refused: the task ends with `why`
};
struct RestoreDecision {
  RestoreMove move;
  std::string why;  // for fail, and for a wait without an answer
};

// What a look at the object's stat means.
RestoreDecision decideRestore(const kodo::Result<kodo::FileInfo>& stat);
// What the answer to the restore request means: ask when it was asked (the wait counts from
// now), wait when there was no answer (the next look decides again), fail when refused.
RestoreDecision afterAsk(const kodo::Result<void>& asked);

// The wait after a look at `now` that ended in `move`: ask (a restore asked just now) or wait.
void scheduleNextLook(RestoreWait& wait, RestoreMove move, int64_t now, std::string failure = {});

nlohmann::ordered_json restoreJson(const RestoreWait& wait);
// Members missing or of another kind keep their defaults.
RestoreWait restoreFromJson(const nlohmann::json& json);

}  // namespace tarnwick
