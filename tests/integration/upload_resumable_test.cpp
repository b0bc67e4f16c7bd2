/*
 * Uploads local files in parts to the emulator and judges the result from the request log, the
 * record files on disk and the stored object. upload() collects the etags that the parts answer,
 * readAttempt() sorts logged requests by role, and expectedCompletion() rebuilds from those etags
 * the body that must have been sent. The resume tests start with uploadTwoPartsThenPause(), which
 * leaves a record of parts 1 and 2; a second upload() then shows what was reused. Where that
 * second run's requests are counted, the log is cleared first.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "integration/upload_support.hpp"
#include "kodo/record_store.hpp"
#include "kodo/resumable_upload.hpp"

namespace tarnwick::test {
namespace {
namespace fs = std::filesystem;
using kodo::kPartSize;

// What the log says about one resumable upload attempt.
struct Attempt {
  int initiations = 0;
  std::map<int, LoggedRequest> parts;  // by part number
  std::vector<LoggedRequest> completions;
  std::set<std::string> uploadIds;
};

// Tells requests apart by the number of path segments: 5 with POST initiates, 6 with POST
// completes, 7 with PUT carries the part whose number is the last segment. The object key must
// fill exactly one segment, so a key such as dir/big.bin is recognised only in an encoded form
// without its slash.
Attempt readAttempt(const std::vector<LoggedRequest>& log) {
  Attempt a;
  for (const auto& r : upRequests(log)) {
    std::vector<std::string> segs;
    for (size_t at = 1; at <= r.path.size();) {
      size_t slash = r.path.find('/', at);
      if (slash == std::string::npos) slash = r.path.size();
      segs.push_back(r.path.substr(at, slash - at));
      at = slash + 1;
    }
    if (segs.size() < 5 || segs[0] != "buckets" || segs[4] != "uploads") continue;
    if (segs.size() == 5 && r.method == "POST") ++a.initiations;
    if (segs.size() >= 6) a.uploadIds.insert(segs[5]);
    if (segs.size() == 6 && r.method == "POST") a.completions.push_back(r);
    // emplace keeps the first request logged for a part number, so a resend adds no entry and
    // parts.size() counts distinct parts, not PUTs.
    if (segs.size() == 7 && r.method == "PUT") a.parts.emplace(std::stoi(segs[6]), r);
  }
  return a;
}

class UploadResumableTest : public UploadTestBase {
 protected:
  void SetUp() override {
    UploadTestBase::SetUp();
    auto store = kodo::RecordStore::open(dir_ / "records");
    ASSERT_TRUE(store);
    store_.emplace(std::move(*store));
  }

  // Records, by part number, the etags that the callback saw.
  kodo::Result<kodo::PutRet> upload(const std::string& path, std::stop_token stop = {},
                                    std::function<void(int64_t)> also = {}) {
    return kodo::resumableUploadFile(
        {true}, stop, token_, key_, path, &*store_,
        [&, also](int64_t n, const kodo::PartAnswer& answer) {
          {
            // The lock covers only the map: also() may sleep for seconds while it waits for the
            // record, and holding the mutex there would block the callbacks of other parts.
            std::lock_guard lock(mu_);
            etags_[n] = answer.Etag;
          }
          if (also) also(n);
        });
  }

  std::vector<std::string> recordFiles() const {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(store_->folder()))
      if (!e.path().filename().string().starts_with(".")) names.push_back(e.path().filename());
    return names;
  }
  // Answers nothing unless exactly one record file exists and can be read and decoded, which lets
  // a caller poll it while the upload is still running.
  std::optional<kodo::ResumeRecord> onlyRecord() const {
    auto names = recordFiles();
    if (names.size() != 1) return std::nullopt;
    auto bytes = store_->read(names[0]);
    if (!bytes) return std::nullopt;
    auto record = kodo::decodeRecord(*bytes);
    return record ? std::optional(*record) : std::nullopt;
  }

  // Stops the upload once parts 1 and 2 are recorded, so exactly those two are kept.
  void uploadTwoPartsThenPause(const std::string& path) {
    std::stop_source pause;
    auto r = upload(path, pause.get_token(), [&](int64_t n) {
      // Parts 1 and 2 return at once so that they can be recorded. A later part waits in its
      // callback, at most 500 x 10 ms = 5 s, until the record lists two parts, and then stops the
      // upload. The file therefore needs more than two parts; 14 MiB gives four.
      if (n <= 2) return;
      for (int i = 0; i < 500; ++i) {
        auto record = onlyRecord();
        if (record && record->Parts.size() >= 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pause.request_stop();
    });
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().isCanceled()) << r.error().text;
    auto record = onlyRecord();
    ASSERT_TRUE(record);
    std::set<int64_t> numbers;
    for (auto& p : record->Parts) numbers.insert(p.PartNumber);
    ASSERT_EQ(numbers, (std::set<int64_t>{1, 2}));
  }

  // The completion body names every part, sorted, with the etags that the parts answered.
  std::string expectedCompletion(int parts) {
    std::lock_guard lock(mu_);
    // ordered_json keeps partNumber before etag as written here; plain json would sort the names
    // and give another MD5 for the same content.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // etags_ outlives a single upload, so after a resume parts 1 and 2 still have the etags of the
    // paused run.
    for (int n = 1; n <= parts; ++n) list.push_back({{"partNumber", n}, {"etag", etags_[n]}});
    return nlohmann::ordered_json{{"parts", list}}.dump();
  }

  void expectStoredObjectEquals(const std::string& path) {
    auto stored = emu_->getObject(bucket_, key_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(kodo::md5Hex(*stored), kodo::md5Hex(fileBytes(path)));
  }

  std::string key_ = "dir/big.bin";
  std::optional<kodo::RecordStore> store_;
  std::mutex mu_;
  std::map<int64_t, std::string> etags_;
};

TEST_F(UploadResumableTest, TenMiBGoesInPartsOfFourFourTwoAndCompletesSorted) {
  const auto path = makeFile("ten.bin", 10 << 20);
  auto put = upload(path);
  ASSERT_TRUE(put) << put.error().text;
  EXPECT_EQ(put->Key, key_);

  auto a = readAttempt(emu_->log());
  EXPECT_EQ(a.initiations, 1);
  EXPECT_EQ(a.uploadIds.size(), 1u);
  ASSERT_EQ(a.parts.size(), 3u);
  const std::string bytes = fileBytes(path);
  const std::vector<int64_t> sizes = {4 << 20, 4 << 20, 2 << 20};
  for (int n = 1; n <= 3; ++n) {
    const auto& part = a.parts.at(n);
    EXPECT_EQ(part.bodyLength, sizes[n - 1]) << n;
    EXPECT_EQ(part.header("content-type"), "application/octet-stream");
    EXPECT_EQ(part.header("authorization"), "UpToken");
    // Part n starts at (n - 1) * 4 MiB: part 3 covers the last 2 MiB, from offset 8 MiB. Both the
    // header sent and the digest of the logged body must match that slice.
    const auto want = kodo::md5Hex(std::string_view(bytes).substr((n - 1) * kPartSize, sizes[n - 1]));
    EXPECT_EQ(part.header("content-md5"), want) << n;
    EXPECT_EQ(part.bodyMd5, want) << n;
  }
  ASSERT_EQ(a.completions.size(), 1u);
  EXPECT_EQ(a.completions[0].header("content-type"), "application/json");
  EXPECT_EQ(a.completions[0].bodyMd5, kodo::md5Hex(expectedCompletion(3)));
  expectStoredObjectEquals(path);
  EXPECT_TRUE(recordFiles().empty());  // dropped before completing
}

// A file of exactly one part size must not gain an empty second part, and one byte more must give
// a second part of length 1.
TEST_F(UploadResumableTest, PartBoundaries) {
  struct Case {
    size_t size;
    std::vector<int64_t> parts;
  };
  std::vector<Case> cases = {
      {static_cast<size_t>(kPartSize), {kPartSize}},
      {static_cast<size_t>(kPartSize) + 1, {kPartSize, 1}},
      {1, {1}},
  };
  for (const auto& c : cases) {
    emu_->clearLog();
    key_ = "edge/" + std::to_string(c.size);  // a bucket-scoped token may not replace a key
    const auto path = makeFile("edge.bin", c.size, static_cast<unsigned>(c.size));
    auto put = upload(path);
    ASSERT_TRUE(put) << c.size << ": " << put.error().text;
    auto a = readAttempt(emu_->log());
    std::vector<int64_t> lengths;
    for (auto& [n, r] : a.parts) lengths.push_back(r.bodyLength);
    EXPECT_EQ(lengths, c.parts) << c.size;
    expectStoredObjectEquals(path);
  }
}

TEST_F(UploadResumableTest, ResumeAfterPauseSendsOnlyMissingPartsUnderTheOldUploadId) {
  const auto path = makeFile("fourteen.bin", 14 << 20);
  uploadTwoPartsThenPause(path);
  const auto first = readAttempt(emu_->log());
  ASSERT_EQ(first.uploadIds.size(), 1u);

  emu_->clearLog();
  auto put = upload(path);
  ASSERT_TRUE(put) << put.error().text;
  auto second = readAttempt(emu_->log());
  EXPECT_EQ(second.initiations, 0);
  EXPECT_EQ(second.uploadIds, first.uploadIds);
  std::set<int> sent;
  for (auto& [n, r] : second.parts) sent.insert(n);
  // 14 MiB makes parts of 4, 4, 4 and 2 MiB; the record holds 1 and 2, which leaves 3 and 4.
  EXPECT_EQ(sent, (std::set<int>{3, 4}));
  ASSERT_EQ(second.completions.size(), 1u);
  EXPECT_EQ(second.completions[0].bodyMd5, kodo::md5Hex(expectedCompletion(4)));
  expectStoredObjectEquals(path);
  EXPECT_TRUE(recordFiles().empty());
}

TEST_F(UploadResumableTest, TouchedFileStartsOver) {
  const auto path = makeFile("touched.bin", 14 << 20);
  uploadTwoPartsThenPause(path);
  const auto first = readAttempt(emu_->log());
  // Only the modification time moves; size and bytes stay as they were, so the time alone has to
  // invalidate the record.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));

  emu_->clearLog();
  auto put = upload(path);
  ASSERT_TRUE(put) << put.error().text;
  auto second = readAttempt(emu_->log());
  EXPECT_EQ(second.initiations, 1);
  EXPECT_EQ(second.parts.size(), 4u);
  ASSERT_EQ(second.uploadIds.size(), 1u);
  EXPECT_NE(*second.uploadIds.begin(), *first.uploadIds.begin());
  expectStoredObjectEquals(path);
}

TEST_F(UploadResumableTest, StaleOrNearlyExpiredRecordIsDroppedAndTheUploadStartsOver) {
  struct Case {
    std::string name;
    std::function<void()> spoil;
  };
  std::vector<Case> cases = {
      {"written six days ago",
       [this] {
         auto name = recordFiles().at(0);
         fs::last_write_time(store_->folder() / name,
                             fs::file_time_type::clock::now() - std::chrono::hours(24 * 6));
       }},
      {"upload id expires within two hours",
       [this] {
         auto name = recordFiles().at(0);
         auto record = *onlyRecord();
         // Unix seconds, one hour ahead: the id has not expired yet, but 3600 s is inside the
         // two-hour margin.
         record.ExpireAt = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count() +
                           3600;
         ASSERT_TRUE(store_->write(name, kodo::encodeRecord(record)));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    emu_->clearLog();
    // Both cases write the same bytes, since size and seed are equal, so the second one can
    // complete at the same key although the token may not replace other content.
    const auto path = makeFile("stale.bin", 14 << 20);
    uploadTwoPartsThenPause(path);
    c.spoil();

    emu_->clearLog();
    auto put = upload(path);
    ASSERT_TRUE(put) << put.error().text;
    auto second = readAttempt(emu_->log());
    EXPECT_EQ(second.initiations, 1);
    EXPECT_EQ(second.parts.size(), 4u);
    expectStoredObjectEquals(path);
  }
}

TEST_F(UploadResumableTest, UploadIdGoneDeletesTheRecordOtherPartFailuresKeepIt) {
  struct Case {
    int status;
    std::string error;
    bool recordKept;
  };
  // Status 612 stands in two cases with different texts and opposite results, so the status alone
  // does not decide whether the record goes.
  std::vector<Case> cases = {
      {612, "no such uploadId", false},
      {701, "upload id expired", false},
      {612, "no such file or directory", true},
      {400, "bad part", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    emu_->clearFaults();
    const auto path = makeFile("gone.bin", 14 << 20);
    // Cases that keep the record leave it behind, and the next pause run has to start from none.
    for (auto& name : recordFiles()) (void)store_->remove(name);
    uploadTwoPartsThenPause(path);

    // Added after the pause, so it meets only the second run. PUT under /buckets/ matches the
    // parts but not the POSTs that initiate or complete.
    emu_->addFault({{"host", "up-z0.kodo.localhost"},
                    {"path", "/buckets/"},
                    {"method", "PUT"},
                    {"count", 10},
                    {"kind", "status"},
                    {"status", c.status},
                    {"body", nlohmann::json{{"error", c.error}}.dump()}});
    auto put = upload(path);
    ASSERT_FALSE(put);
    EXPECT_EQ(put.error().status(), c.status);
    EXPECT_EQ(put.error().text, c.error);
    EXPECT_EQ(onlyRecord().has_value(), c.recordKept);
  }
}

// No bytes means no parts, and the refusal must come before a completion request. Initiations are
// not checked here.
TEST_F(UploadResumableTest, EmptyFileIsRefusedBeforeCompletion) {
  const auto path = makeFile("empty.bin", 0);
  auto put = upload(path);
  ASSERT_FALSE(put);
  EXPECT_EQ(put.error().text, "parts is empty");
  auto a = readAttempt(emu_->log());
  EXPECT_EQ(a.parts.size(), 0u);
  EXPECT_EQ(a.completions.size(), 0u);
  EXPECT_FALSE(emu_->getObject(bucket_, key_));
}

TEST_F(UploadResumableTest, MissingFileFailsBeforeAnyRequest) {
  auto put = upload((dir_ / "absent.bin").string());
  ASSERT_FALSE(put);
  EXPECT_NE(put.error().text.find("absent.bin"), std::string::npos);
  EXPECT_TRUE(upRequests(emu_->log()).empty());
}

TEST_F(UploadResumableTest, StopDuringAPartEndsPromptlyAndKeepsTheRecord) {
  const auto path = makeFile("stop.bin", 14 << 20);
  uploadTwoPartsThenPause(path);
  // Set only now, so that parts 1 and 2 went through undelayed and just the remaining ones are
  // held for 30 s.
  emu_->addFault({{"host", "up-z0.kodo.localhost"},
                  {"path", "/buckets/"},
                  {"method", "PUT"},
                  {"count", 10},
                  {"kind", "delay"},
                  {"delayMs", 30000}});
  std::stop_source stop;
  std::optional<kodo::Result<kodo::PutRet>> result;
  std::chrono::steady_clock::time_point ended;
  std::jthread uploader([&] {
    result = upload(path, stop.get_token());
    // Written in the uploader thread and read only after join(), which orders the two accesses;
    // the same holds for result.
    ended = std::chrono::steady_clock::now();
  });
  // wait until a part is on the wire
  for (int i = 0; i < 500 && readAttempt(emu_->log()).parts.empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto stopped = std::chrono::steady_clock::now();
  stop.request_stop();
  uploader.join();

  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().isCanceled()) << result->error().text;
  // far below the 30 s that the service would take: the part was aborted, not awaited
  EXPECT_LT(ended - stopped, std::chrono::seconds(5));
  auto record = onlyRecord();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Parts.size(), 2u);
}

}  // namespace
}  // namespace tarnwick::test
