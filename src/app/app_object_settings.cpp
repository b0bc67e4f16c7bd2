// Storage class, restore, expiry and lifecycle of ticked files and whole folders.
#include <algorithm>
#include <map>

#include "app/app_support.hpp"
#include "app/walk_answers.hpp"
#include "kodo/object_ops.hpp"
#include "objects/object_settings.hpp"
#include "objects/restore_asks.hpp"
#include "platform/paths.hpp"

namespace tarnwick {
namespace {

// The keys whose operation the service carried out, told by the op each one was sent.
class CarriedOutStore : public objects::SettingsStore {
 public:
  CarriedOutStore(objects::SettingsStore& inner, const std::map<std::string, std::string>& keyOfOp,
                  std::vector<std::string>& carried)
      : inner_(inner), keyOfOp_(keyOfOp), carried_(carried) {}
  kodo::Result<objects::ObjectPage> listObjects(const std::string& bucket, const std::string& prefix,
                                                const std::string& marker) override {
    return inner_.listObjects(bucket, prefix, marker);
  }
  kodo::Result<std::vector<objects::OpOutcome>> run(const std::vector<std::string>& operations) override {
    auto outcomes = inner_.run(operations);
    if (outcomes)
      for (size_t i = 0; i < operations.size() && i < outcomes->size(); ++i)
        if (auto key = keyOfOp_.find(operations[i]); key != keyOfOp_.end() && (*outcomes)[i].ok())
          carried_.push_back(key->second);
    return outcomes;
  }
  kodo::Result<std::vector<objects::ObjectState>> stateOf(const std::string& bucket,
                                                          const std::vector<std::string>& keys) override {
    return inner_.stateOf(bucket, keys);
  }

 private:
  objects::SettingsStore& inner_;
  const std::map<std::string, std::string>& keyOfOp_;
  std::vector<std::string>& carried_;
};

int64_t pathCount(const std::vector<std::string>& keys) {
  return std::ranges::count_if(keys, [](const auto& k) { return !k.empty(); });
}

// `carried`, when given, gets the keys whose operation the service carried out.
OpResult<nlohmann::json> settingReport(const App& app, const std::string& bucket,
                                       const std::vector<std::string>& keys, objects::Setting setting,
                                       const std::string& doneText, std::vector<std::string>* carried = nullptr) {
  auto account = signedIn(app);
  objects::SettingResult r;
  if (!account) {
    r.walk = notSignedIn(pathCount(keys));
  } else if (carried) {
    objects::BucketSettingsStore bucketStore(*account->bucketManager);
    std::map<std::string, std::string> keyOfOp;
    setting.op = [&keyOfOp, op = std::move(setting.op)](const std::string& b, const std::string& k) {
      auto text = op(b, k);
      keyOfOp[text] = k;
      return text;
    };
    CarriedOutStore store(bucketStore, keyOfOp, *carried);
    r = objects::applySetting(store, bucket, keys, setting);
  } else {
    objects::BucketSettingsStore store(*account->bucketManager);
    r = objects::applySetting(store, bucket, keys, setting);
  }
  std::string text = doneText + std::to_string(r.walk.count) + " 个";
  if (setting.archivedOnly) {
    std::vector<std::string> skipped;
    if (r.restoring) skipped.push_back(std::to_string(r.restoring) + " 个正在解冻");
    if (r.restored) skipped.push_back(std::to_string(r.restored) + " 个已解冻");
    if (r.notArchived) skipped.push_back(std::to_string(r.notArchived) + " 个不是归档存储");
    for (size_t i = 0; i < skipped.size(); ++i) text += (i == 0 ? "，未再申请：" : "、") + skipped[i];
  }
  auto report = walkReport(text + walkOutcome(r.walk), r.walk);
  if (setting.archivedOnly) {
    report["notArchived"] = r.notArchived;
    report["restoring"] = r.restoring;
    report["restored"] = r.restored;
  }
  return report;
}

}  // namespace

OpResult<nlohmann::json> App::MeasurePaths(std::string bucket, std::vector<std::string> keys) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  objects::BucketSettingsStore store(*account->bucketManager);
  auto m = objects::measurePaths(store, bucket, keys);
  if (m.error) return std::unexpected(m.error->text);
  return nlohmann::json{{"objects", m.objects},     {"bytes", m.bytes},       {"byType", m.byType},
                        {"restoring", m.restoring}, {"restored", m.restored}};
}

OpResult<nlohmann::json> App::ChangeType(std::string bucket, std::vector<std::string> keys, int64_t type) {
  if (type < 0 || type >= objects::kStorageClasses) return std::unexpected("存储类型应为 0 到 5");
  objects::Setting s{"修改存储类型", [type](const std::string& b, const std::string& k) {
                       return kodo::ChangeTypeOp(b, k, static_cast<int>(type));
                     }};
  s.targetType = static_cast<int>(type);
  return settingReport(*this, bucket, keys, s, "已修改存储类型: ");
}

OpResult<nlohmann::json> App::RestoreArchived(std::string bucket, std::vector<std::string> keys,
                                              int64_t days) {
  if (days < 1 || days > 7) return std::unexpected("解冻有效期应为 1 到 7 天");
  objects::Setting s{"解冻", [days](const std::string& b, const std::string& k) {
                       return kodo::RestoreArchiveOp(b, k, static_cast<int>(days));
                     }};
  s.archivedOnly = true;
  std::vector<std::string> asked;
  auto report = settingReport(*this, bucket, keys, s, "已申请解冻: ", &asked);
  // remembered for the estimate of their end; a note that cannot be kept costs only that
  if (!asked.empty()) (void)objects::RestoreAskStore(platform::stateFolder()).note(bucket, asked, objects::restoreAskNow());
  return report;
}

OpResult<nlohmann::json> App::ExpireAfterDays(std::string bucket, std::vector<std::string> keys,
                                              int64_t days) {
  // the service counts days in 32 bits; a century is far beyond any useful expiry
  if (days < 0 || days > 36500) return std::unexpected("天数应为 0 到 36500（0 取消过期删除）");
  objects::Setting s{"设置过期删除", [days](const std::string& b, const std::string& k) {
                       return kodo::DeleteAfterDaysOp(b, k, static_cast<int>(days));
                     }};
  return settingReport(*this, bucket, keys, s, days == 0 ? "已取消过期删除: " : "已设置过期删除: ");
}

OpResult<nlohmann::json> App::SetLifecycle(std::string bucket, std::vector<std::string> keys,
                                           nlohmann::json stages) {
  if (!stages.is_object()) return std::unexpected("stages must be an object");
  kodo::LifecycleDays d;
  bool any = false;
  for (auto [name, field] : {std::pair{"toIA", &d.toIA}, std::pair{"toArchiveIR", &d.toArchiveIR},
                             std::pair{"toArchive", &d.toArchive},
                             std::pair{"toDeepArchive", &d.toDeepArchive},
                             std::pair{"deleteAfter", &d.deleteAfter}}) {
    auto it = stages.find(name);
    if (it == stages.end()) continue;
    if (!it->is_number_integer() || *it < -1 || *it > 36500)
      return std::unexpected(std::string(name) + " 应为 -1 到 36500 的整数（0 不变，-1 取消）");
    *field = it->get<int>();
    any = any || *field != 0;
  }
  if (!any) return std::unexpected("没有要修改的生命周期阶段");
  objects::Setting s{"设置生命周期", [d](const std::string& b, const std::string& k) {
                       return kodo::LifecycleOp(b, k, d);
                     }};
  return settingReport(*this, bucket, keys, s, "已设置生命周期: ");
}

}  // namespace tarnwick
