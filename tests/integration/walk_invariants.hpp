#pragma once
// The invariants of an operation on stored objects that a fault may interrupt anywhere:
//  - conservation: every object it was asked to move or copy exists, with its original content
//    hash, at its source or its destination; a copy keeps its source; a delete removes only
//    keys it was asked to delete; a removal into the trash leaves the object at its key or in
//    the bucket's trash (".tarnwick-trash/<folder>/<key>") with its content; a write adds only
//    where it may; nothing else changes;
//  - an honest answer: the success text only when the whole effect happened, counts equal to
//    the effects, and a failure text whenever something was left undone.
// Checked on snapshots of the buckets taken through the emulator's control API, so that the
// fault sweep, the storm and the soak state them once.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "integration/emulator_fixture.hpp"

namespace tarnwick::test {

// bucket -> key -> content hash
using Snapshot = std::map<std::string, std::map<std::string, std::string>>;

inline Snapshot snapshotOf(Emulator& emu, const std::vector<std::string>& buckets) {
  Snapshot s;
  for (const auto& b : buckets) {
    auto& keys = s[b];
    for (auto& o : emu.listObjects(b)) keys[o.at("key").get<std::string>()] = o.at("hash").get<std::string>();
  }
  return s;
}

// One object the operation was asked to handle.
struct Effect {
  enum class Kind { Move, Copy, Delete, Write, Trash };
  Kind kind = Kind::Move;
  std::string srcBucket, srcKey;  // Move, Copy, Delete
  std::string dstBucket, dstKey;  // Move, Copy, Write
  std::string newHash;            // Write: the content written
  bool mayReplace = false;        // Move, Copy, Write: whether an existing destination may go
};

inline Effect moved(std::string bucket, std::string key, std::string dstBucket, std::string dstKey) {
  return {Effect::Kind::Move, std::move(bucket), std::move(key), std::move(dstBucket), std::move(dstKey), {}, false};
}
inline Effect copied(std::string bucket, std::string key, std::string dstBucket, std::string dstKey) {
  return {Effect::Kind::Copy, std::move(bucket), std::move(key), std::move(dstBucket), std::move(dstKey), {}, false};
}
inline Effect deleted(std::string bucket, std::string key) {
  return {Effect::Kind::Delete, std::move(bucket), std::move(key), {}, {}, {}, false};
}
inline Effect written(std::string bucket, std::string key, std::string hash, bool mayReplace) {
  return {Effect::Kind::Write, {}, {}, std::move(bucket), std::move(key), std::move(hash), mayReplace};
}
inline Effect trashed(std::string bucket, std::string key) {
  return {Effect::Kind::Trash, std::move(bucket), std::move(key), {}, {}, {}, false};
}

namespace walk_detail {

using Content = std::optional<std::string>;  // none: no object at the key

inline Content at(const Snapshot& s, const std::string& bucket, const std::string& key) {
  auto b = s.find(bucket);
  if (b == s.end()) return std::nullopt;
  auto k = b->second.find(key);
  if (k == b->second.end()) return std::nullopt;
  return k->second;
}

inline std::string shown(const Content& c) { return c ? "hash " + c->substr(0, 8) : "absent"; }

inline const std::string kTrashPrefix = ".tarnwick-trash/";

// The trash keys of `bucket` in `s` that hold an object removed from `key`.
inline std::vector<std::string> trashKeysOf(const Snapshot& s, const std::string& bucket, const std::string& key) {
  std::vector<std::string> out;
  auto b = s.find(bucket);
  if (b == s.end()) return out;
  for (const auto& [k, h] : b->second)
    if (k.starts_with(kTrashPrefix) && k.ends_with("/" + key) &&
        k.find('/', kTrashPrefix.size()) == k.size() - key.size() - 1)
      out.push_back(k);
  return out;
}

// Whether `s` holds the content in the trash of `bucket` under `key`.
inline bool inTrash(const Snapshot& s, const std::string& bucket, const std::string& key, const Content& c) {
  for (const auto& k : trashKeysOf(s, bucket, key))
    if (at(s, bucket, k) == c) return true;
  return false;
}

// Whether the effect fully happened in `after`.
inline bool done(const Effect& e, const Snapshot& before, const Snapshot& after) {
  Content src = at(before, e.srcBucket, e.srcKey);
  switch (e.kind) {
    case Effect::Kind::Move:
      // the source key may hold another object moved onto it since: it only has to have let go
      // of its own
      return src && at(after, e.srcBucket, e.srcKey) != src && at(after, e.dstBucket, e.dstKey) == src;
    case Effect::Kind::Copy:
      return src && at(after, e.srcBucket, e.srcKey) == src && at(after, e.dstBucket, e.dstKey) == src;
    case Effect::Kind::Delete:
      return src && !at(after, e.srcBucket, e.srcKey);
    case Effect::Kind::Trash:
      return src && at(after, e.srcBucket, e.srcKey) != src && inTrash(after, e.srcBucket, e.srcKey, src) &&
             !inTrash(before, e.srcBucket, e.srcKey, src);
    case Effect::Kind::Write: {
      Content old = at(before, e.dstBucket, e.dstKey);
      return (!old || e.mayReplace) && at(after, e.dstBucket, e.dstKey) == e.newHash;
    }
  }
  return false;
}

}  // namespace walk_detail

// Effects that fully happened.
inline int64_t effectsDone(const std::vector<Effect>& effects, const Snapshot& before, const Snapshot& after) {
  return std::ranges::count_if(effects, [&](const Effect& e) { return walk_detail::done(e, before, after); });
}

// Every breach of conservation, one text each.
inline std::vector<std::string> conservationViolations(const std::vector<Effect>& effects,
                                                       const Snapshot& before, const Snapshot& after) {
  using walk_detail::at;
  using walk_detail::Content;
  std::vector<std::string> out;
  // What each key may hold afterwards: what it held, or what an effect may leave there.
  std::map<std::pair<std::string, std::string>, std::set<Content>> allowed;
  auto allow = [&](const std::string& b, const std::string& k, Content c) {
    auto [it, added] = allowed.try_emplace({b, k});
    if (added) it->second.insert(at(before, b, k));
    it->second.insert(std::move(c));
  };
  for (const auto& e : effects) {
    Content src = at(before, e.srcBucket, e.srcKey);
    switch (e.kind) {
      case Effect::Kind::Move:
      case Effect::Kind::Copy:
        if (!src) break;  // nothing there to move: nothing may change
        if (e.kind == Effect::Kind::Move) allow(e.srcBucket, e.srcKey, std::nullopt);
        if (!at(before, e.dstBucket, e.dstKey) || e.mayReplace) allow(e.dstBucket, e.dstKey, src);
        break;
      case Effect::Kind::Delete:
        allow(e.srcBucket, e.srcKey, std::nullopt);
        break;
      case Effect::Kind::Trash:
        if (!src) break;
        allow(e.srcBucket, e.srcKey, std::nullopt);
        for (const auto& k : walk_detail::trashKeysOf(after, e.srcBucket, e.srcKey)) allow(e.srcBucket, k, src);
        break;
      case Effect::Kind::Write:
        if (!at(before, e.dstBucket, e.dstKey) || e.mayReplace) allow(e.dstBucket, e.dstKey, e.newHash);
        break;
    }
  }
  // Each object moved still exists whole at one of its two places (a copy's source is held
  // to its old content by the key check below).
  for (const auto& e : effects) {
    Content src = at(before, e.srcBucket, e.srcKey);
    if (src && e.kind == Effect::Kind::Trash && at(after, e.srcBucket, e.srcKey) != src &&
        !walk_detail::inTrash(after, e.srcBucket, e.srcKey, src))
      out.push_back("lost " + e.srcBucket + "/" + e.srcKey + ": neither at its key nor in the trash");
    if (!src || e.kind != Effect::Kind::Move) continue;
    bool kept = at(after, e.srcBucket, e.srcKey) == src;
    if (e.kind == Effect::Kind::Move && !kept && at(after, e.dstBucket, e.dstKey) != src)
      out.push_back("lost " + e.srcBucket + "/" + e.srcKey + " (destination " + e.dstBucket + "/" + e.dstKey +
                    " " + walk_detail::shown(at(after, e.dstBucket, e.dstKey)) + ")");
  }
  std::set<std::pair<std::string, std::string>> keys;
  for (const auto* s : {&before, &after})
    for (const auto& [b, objects] : *s)
      for (const auto& [k, h] : objects) keys.insert({b, k});
  for (const auto& [b, k] : keys) {
    Content now = at(after, b, k);
    auto it = allowed.find({b, k});
    bool fine = it == allowed.end() ? now == at(before, b, k) : it->second.contains(now);
    if (!fine)
      out.push_back(b + "/" + k + " " + walk_detail::shown(at(before, b, k)) + " -> " + walk_detail::shown(now));
  }
  return out;
}

// What an answer says, read by one of the readers below.
struct AnswerReading {
  bool claimsSuccess = false;    // the operation's success text, nothing about a failure
  std::optional<int64_t> count;  // the objects it says were handled, when it gives a figure
};

// Every way the answer misstates what happened.
inline std::vector<std::string> honestyViolations(const AnswerReading& answer, int64_t done, int64_t total) {
  std::vector<std::string> out;
  const std::string figures = std::to_string(done) + " of " + std::to_string(total) + " done";
  if (answer.claimsSuccess && done < total) out.push_back("success answered, " + figures);
  if (!answer.claimsSuccess && total > 0 && done == total) out.push_back("failure answered, " + figures);
  if (answer.count && *answer.count != done)
    out.push_back("answer counts " + std::to_string(*answer.count) + ", " + figures);
  return out;
}

// Readers of the seed operations' answers: the only place that knows their texts.
namespace answers {

// BatchMove / BatchCopy: "成功移动数量:N" alone is success; anything after it reports a failure.
inline AnswerReading transfer(const std::string& text) {
  static const std::regex form("^成功(?:移动|复制)数量:([0-9]+)(.*)$");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return {};
  return {m[2].length() == 0, std::stoll(m[1].str())};
}

// Delete: the number of deleted objects alone is success.
inline AnswerReading deletion(const std::string& text) {
  static const std::regex form("^([0-9]+)(.*)$");
  std::smatch m;
  if (!std::regex_match(text, m, form)) return {};
  return {m[2].length() == 0, std::stoll(m[1].str())};
}

// Answers that are one success text or a failure text (Rename, CreateFolder).
inline AnswerReading fixed(const std::string& text, const std::string& success) { return {text == success, {}}; }

// TransferPairs / DeleteKeys: a success only with nothing refused, in conflict, stopped or left.
inline AnswerReading report(const nlohmann::json& r) {
  auto number = [&](const char* name) { return r.value(name, int64_t{-1}); };
  bool clean = r.value("stopped", std::string("?")).empty() && number("refused") == 0 &&
               number("notReached") == 0 && r.value("conflicts", nlohmann::json::array()).empty();
  return {clean, number("done")};
}

}  // namespace answers

}  // namespace tarnwick::test
