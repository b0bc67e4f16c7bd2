#include "transfer/restore_wait.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

constexpr int64_t kFirstLookSeconds = 5;
constexpr int64_t kLongestLookSeconds = 600;

// No answer, or the service's trouble rather than a refusal: worth another try later.
bool passing(const kodo::Error& error) {
  return error.kind == kodo::Error::Kind::Transport || (error.kind == kodo::Error::Kind::Service && error.status() >= 500 && error.status() < 600);
}

bool archived(int type) { return type == 2 || type == 3; }

}  // namespace

int64_t restoreLookDelay(int attempt) {
  int64_t delay = kFirstLookSeconds;
  for (int i = 0; i < attempt && delay < kLongestLookSeconds; ++i) delay *= 2;
  return std::min(delay, kLongestLookSeconds);
}

RestoreDecision decideRestore(const kodo::Result<kodo::FileInfo>& stat) {
  if (!stat) {
    if (stat.error().isCanceled() || passing(stat.error())) return {RestoreMove::wait, stat.error().text};
    return {RestoreMove::fail, stat.error().text};
  }
  if (!archived(stat->Type) || stat->RestoreStatus == 2) return {RestoreMove::go, {}};
  if (stat->RestoreStatus == 1) return {RestoreMove::wait, {}};
  return {RestoreMove::ask, {}};
}

RestoreDecision afterAsk(const kodo::Result<void>& asked) {
  if (asked) return {RestoreMove::ask, {}};
  // the next look's stat decides whether to ask again
  if (asked.error().isCanceled() || passing(asked.error())) return {RestoreMove::wait, asked.error().text};
  return {RestoreMove::fail, "解冻申请失败: " + asked.error().text};
}

void scheduleNextLook(RestoreWait& wait, RestoreMove move, int64_t now, std::string failure) {
  if (move == RestoreMove::ask) {  // asked just now
    wait.asked = true;
    wait.askedAt = now;
    wait.attempt = 0;
  } else {
    ++wait.attempt;
  }
  wait.lastFailure = std::move(failure);
  wait.nextLook = now + restoreLookDelay(wait.attempt);
}

nlohmann::ordered_json restoreJson(const RestoreWait& wait) {
  return {{"days", wait.days},         {"asked", wait.asked},       {"attempt", wait.attempt},
          {"nextLook", wait.nextLook}, {"askedAt", wait.askedAt}, {"objectType", wait.objectType},
          {"lastFailure", wait.lastFailure}};
}

RestoreWait restoreFromJson(const nlohmann::json& json) {
  RestoreWait wait;
  if (!json.is_object()) return wait;
  auto integer = [&](const char* name, auto& into, int64_t least, int64_t most) {
    if (auto n = json.find(name); n != json.end() && n->is_number_integer() && n->get<int64_t>() >= least &&
                                  n->get<int64_t>() <= most)
      into = static_cast<std::remove_reference_t<decltype(into)>>(n->get<int64_t>());
  };
  integer("days", wait.days, 1, 7);
  integer("attempt", wait.attempt, 0, 1000);
  integer("nextLook", wait.nextLook, 0, INT64_MAX);
  integer("askedAt", wait.askedAt, 0, INT64_MAX);
  integer("objectType", wait.objectType, 0, 5);
  if (auto b = json.find("asked"); b != json.end() && b->is_boolean()) wait.asked = b->get<bool>();
  if (auto t = json.find("lastFailure"); t != json.end() && t->is_string()) wait.lastFailure = t->get<std::string>();
  return wait;
}

}  // namespace tarnwick
