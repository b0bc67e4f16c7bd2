/*
 * Turns walk results into the texts and JSON the page receives. The texts are built in layers:
 * walkOutcome writes the shared tail, the transfer and delete texts put their count before it, and
 * the reports carry the finished text beside the separate fields. RegionProgress counts objects
 * during a copy between regions and sends footer messages.
 */
#include "app/walk_answers.hpp"

namespace tarnwick {
namespace {

// Objects handled between two progress messages of a walk across regions.
constexpr int64_t kProgressEvery = 100;

constexpr const char* kNotSignedIn = "未登录";

}  // namespace

std::string walkOutcome(const objects::WalkResult& r) {
  std::string out;
  // Two refusals add "，失败数量:2" and the first error. The stop reason below can follow it, and a
  // walk with neither leaves the tail empty.
  if (r.failed) out += "，失败数量:" + std::to_string(r.failed) + "，首个错误:" + r.firstFailure;
  if (r.error) out += "，未完成：" + r.stoppedText() + "，其余未处理";
  return out;
}

std::string transferText(objects::OpKind kind, const objects::WalkResult& r) {
  std::string text = kind == objects::OpKind::Move ? "成功移动数量:" : "成功复制数量:";
  return text + std::to_string(r.count) + walkOutcome(r);
}

std::string deleteText(const objects::WalkResult& r) {
  return std::to_string(r.count) + walkOutcome(r);
}

nlohmann::json walkReport(std::string text, const objects::WalkResult& r) {
  auto failures = nlohmann::json::array();
  for (const auto& f : r.failures) failures.push_back({{"key", f.key}, {"error", f.error}});
  auto conflicts = nlohmann::json::array();
  for (const auto& c : r.conflicts) conflicts.push_back({{"source", c.source}, {"target", c.target}});
  return {{"text", std::move(text)},
          {"done", r.count},
          {"refused", r.refusedCount()},
          {"failures", std::move(failures)},
          {"conflicts", std::move(conflicts)},
          {"stopped", r.stoppedText()},
          {"notReached", r.notReached},
          {"unrestored", r.unrestored}};
}

nlohmann::json removalReport(const objects::KeyRemoval& r, int64_t keepDays) {
  // Extends the common report, so the page can read a removal with the same fields as a transfer.
  auto report = walkReport(deleteText(r.walk), r.walk);
  auto needPermanent = nlohmann::json::array();
  for (const auto& n : r.needPermanent) needPermanent.push_back({{"key", n.key}, {"error", n.error}});
  report["trashed"] = r.trashed;
  report["keepDays"] = keepDays;
  report["needPermanent"] = std::move(needPermanent);
  return report;
}

objects::WalkResult notSignedIn(int64_t notReached) {
  objects::WalkResult r;
  r.stop("", kodo::Error::local(kNotSignedIn));
  r.notReached = notReached;
  return r;
}

// The returned function holds a pointer to this object and must not outlive it. It counts each
// call: 250 objects give messages at 100 and 200.
objects::WalkProgress RegionProgress::callback() {
  return [this] {
    if (++done_ % kProgressEvery == 0) {
      std::string text =
          kind_ == objects::OpKind::Move ? "跨区域移动中，已处理 " : "跨区域复制中，已处理 ";
      app_.emit("showMsg", text + std::to_string(done_) + " 个");
    }
  };
}

void RegionProgress::finish(const std::string& outcome) const {
  // Same threshold as the first message: after 99 objects nothing was shown, so there is nothing
  // to replace.
  if (done_ >= kProgressEvery) app_.emit("showMsg", outcome);
}

}  // namespace tarnwick
