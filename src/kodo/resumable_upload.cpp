/*
 * Uploads a local file in parts, so that an interrupted upload can be continued by a later call.
 * The calling thread takes over a stored record or asks the service for a new upload id, then
 * hashes the missing parts in groups and queues them; pool threads read each part again, send it
 * and add it to the record. Both sides share one UploadState, in which the first error is kept and
 * ends the queueing, and a counter tells when all tasks are done. Only after that wait does the
 * calling thread check the file once more, drop the record and send the completion.
 */
#include "kodo/resumable_upload.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "kodo/encoding.hpp"
#include "kodo/md5_lanes.hpp"
#include "kodo/part_pool.hpp"
#include "kodo/request.hpp"

namespace kodo {
namespace {

constexpr size_t kReadChunk = 256 << 10;
// Parts hashed side by side before they are queued, and the piece of each read at a time. The
// first group only feeds the part threads, so that the first parts set out soon.
constexpr size_t kHashAhead = 16;
constexpr size_t kFirstHashed = PartPool::kThreads;
constexpr int64_t kHashPiece = 128 << 10;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Error osError(std::string_view what, const std::string& path, int err) {
  return Error::local(std::string(what) + " " + path + ": " + std::strerror(err));
}

// Whole nanoseconds, so 2 s and 5 ns give 2000000005. The value is compared exactly and is part of
// the record name, so its unit must not change.
int64_t modTimeNsOf(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// The local file, read by offset from several threads at once.
class LocalFile {
 public:
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Reads a duplicate of `fd`, so the caller keeps its own.
  static Result<std::shared_ptr<LocalFile>> open(int fd, const std::string& path) {
    auto file = std::make_shared<LocalFile>();
    file->path_ = path;
    // The duplicate shares its file position with the caller's descriptor. That does not matter
    // here, since pread neither uses nor moves it.
    file->fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (file->fd_ < 0) return std::unexpected(osError("open", path, errno));
    struct stat st{};
    if (::fstat(file->fd_, &st) != 0) return std::unexpected(osError("stat", path, errno));
    file->size_ = st.st_size;
    file->modTimeNs_ = modTimeNsOf(st);
    return file;
  }
  // The file still has the size and modification time it had when the upload began: bytes
  // read from a file being changed would make an object that never existed on disk.
  Result<void> unchanged() const {
    struct stat st{};
    // Asks the open descriptor, not the path: if another file is renamed over the path, the upload
    // goes on with the one it opened.
    if (::fstat(fd_, &st) != 0) return std::unexpected(osError("stat", path_, errno));
    if (st.st_size != size_ || modTimeNsOf(st) != modTimeNs_)
      return std::unexpected(Error::local(std::string(kChangedWhileUploading) + ": " + path_));
    return {};
  }
  // Fills `into` from `offset`.
  Result<void> readAt(int64_t offset, std::span<char> into, std::stop_token stop) const {
    size_t done = 0;
    while (done < into.size()) {
      // Checked before every chunk, so a stop takes effect after at most 256 KiB more.
      if (stop.stop_requested()) return std::unexpected(Error::canceled());
      size_t want = std::min(kReadChunk, into.size() - done);
      ssize_t n = ::pread(fd_, into.data() + done, want, offset + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(osError("read", path_, errno));
      // The file has become shorter than the range asked for. Without this test the loop would
      // never end.
      if (n == 0) return std::unexpected(Error::local("read " + path_ + ": unexpected EOF"));
      done += static_cast<size_t>(n);
    }
    return {};
  }
  int64_t size() const { return size_; }
  int64_t modTimeNs() const { return modTimeNs_; }

 private:
  std::string path_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t modTimeNs_ = 0;
};

// The state that the part tasks of one upload share with the thread that cut the file.
struct UploadState {
  // Follows both stop tokens of the upload and covers everything up to the completion request.
  std::stop_token stop;
  Endpoints endpoints;
  std::string basePath;  // "/buckets/<bucket>/objects/<key>/uploads/<id>"
  std::string authorization;
  std::shared_ptr<LocalFile> file;
  // Borrowed, like `onPart`. Both stay valid because the upload does not return before its last
  // task has ended. Null when no record is kept.
  const RecordStore* store = nullptr;
  std::string recordName;
  const PartCallback* onPart = nullptr;

  std::mutex recordMu;  // parts and the record on disk
  ResumeRecord record;
  bool recordDropped = false;  // the upload id is gone: a later part must not bring it back

  std::mutex errorMu;
  std::optional<Error> firstError;

  std::mutex pendingMu;
  std::condition_variable pendingDone;
  // Tasks queued or running, counted before they are submitted.
  size_t pending = 0;

  // Keeps only the first error, so failures that follow from it do not hide the cause.
  void fail(Error error) {
    std::lock_guard lock(errorMu);
    if (!firstError) firstError = std::move(error);
  }
  bool failed() {
    std::lock_guard lock(errorMu);
    return firstError.has_value();
  }
  void dropRecord() {
    // Flag and removal share the lock under which sendPart() writes the record. Otherwise a part
    // finishing just then could write the file again after its removal.
    std::lock_guard lock(recordMu);
    recordDropped = true;
    if (store && !recordName.empty()) (void)store->remove(recordName);
  }
  // After a refused completion the parts are still the service's: keep them for an
  // attempt that may replace the key.
  void restoreRecord() {
    // Called when no task is left, so `record` holds the complete list of parts.
    std::lock_guard lock(recordMu);
    if (!store || recordName.empty()) return;
    recordDropped = false;
    (void)store->write(recordName, encodeRecord(record));
  }
  void taskEnded() {
    std::lock_guard lock(pendingMu);
    // Must run once for each increment, also for a task that was not accepted. One call too few
    // and the upload waits forever; one too many wraps the unsigned count.
    if (--pending == 0) pendingDone.notify_all();
  }
};

// Only points at `bytes`, which must stay alive and unchanged until the request is over. The
// position lives in a shared object, so that read and rewind work on the same one.
std::shared_ptr<BodySource> bufferSource(std::span<const char> bytes) {
  auto offset = std::make_shared<size_t>(0);
  auto source = std::make_shared<BodySource>();
  source->size = static_cast<int64_t>(bytes.size());
  source->read = [bytes, offset](std::span<char> into) -> Result<size_t> {
    // Ten bytes read into a buffer of four come as 4, 4, 2 and then 0, which marks the end.
    size_t n = std::min(into.size(), bytes.size() - *offset);
    std::memcpy(into.data(), bytes.data() + *offset, n);
    *offset += n;
    return n;
  };
  source->rewind = [offset]() -> Result<void> {
    *offset = 0;
    return {};
  };
  return source;
}

// A missing name, a value that is no string and JSON that is no object all give an empty string.
std::string jsonText(const nlohmann::json& json, const char* name) {
  auto it = json.find(name);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The MD5s of `parts`, read a piece of each at a time and hashed side by side in SIMD lanes:
// one stream of MD5 is far slower than the lanes together. The senders read the parts again,
// from the page cache as a rule.
Result<std::vector<std::string>> hashParts(const LocalFile& file, std::span<const PartRecord> parts,
                                           std::vector<char>& buffer, std::stop_token stop) {
  static const Md5Isa isa = bestMd5Isa();
  Md5Streams streams(isa, parts.size());
  // One slot of 128 KiB per part, 2 MiB for a group of 16. The caller owns the buffer so that the
  // next group can use the same memory.
  buffer.resize(parts.size() * static_cast<size_t>(kHashPiece));
  std::vector<std::span<const char>> pieces(parts.size());
  for (int64_t at = 0; at < kPartSize; at += kHashPiece) {
    bool any = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      // A part of 300 KiB gives pieces of 128, 128 and 44 KiB and then empty ones. The empty piece
      // keeps the other parts in their own streams when a shorter last part has ended.
      const int64_t n = std::clamp<int64_t>(parts[i].PartSize - at, 0, kHashPiece);
      std::span<char> into(buffer.data() + i * static_cast<size_t>(kHashPiece), static_cast<size_t>(n));
      if (n > 0) {
        if (auto r = file.readAt(parts[i].Offset + at, into, stop); !r) return std::unexpected(r.error());
      }
      pieces[i] = into;
      any = any || n > 0;
    }
    // Ends early when no part has bytes left, as when the group is just a short last part.
    if (!any) break;
    streams.update(pieces);
  }
  return streams.finishHex();
}

// Runs on a pool thread with that thread's buffer, which must hold at least PartSize bytes. It
// returns nothing: each failure goes into the shared state, where the calling thread finds it.
void sendPart(UploadState& state, PartRecord part, std::string md5, std::span<char> buffer) {
  if (state.stop.stop_requested()) return state.fail(Error::canceled());
  std::span<char> bytes = buffer.first(static_cast<size_t>(part.PartSize));
  if (auto r = state.file->readAt(part.Offset, bytes, state.stop); !r)
    return state.fail(r.error());
  // Comes after the read; checked before it, a change made during the read would go unnoticed.
  if (auto same = state.file->unchanged(); !same) return state.fail(same.error());

  HttpRequest request;
  request.method = "PUT";
  request.url = state.basePath + "/" + std::to_string(part.PartNumber);
  request.setHeader("Authorization", state.authorization);
  request.setHeader("Content-Type", "application/octet-stream");
  request.setHeader("Content-MD5", std::move(md5));
  request.stream = bufferSource(bytes);
  request.uploadLimited = true;

  // The default options have no credentials, so the upload token set above is the authorization on
  // each attempt.
  auto response = sendRequest(state.endpoints, request, RequestOptions{}, state.stop);
  if (!response) {
    // Removes the record, so that a later upload asks for a new id and does not run into the dead
    // one again.
    if (uploadIdGone(response.error())) state.dropRecord();
    return state.fail(response.error());
  }
  auto json = decodeJsonBody(*response);
  if (!json) return state.fail(json.error());
  // A missing etag becomes an empty string here, and the check before the completion refuses it.
  PartAnswer answer{jsonText(*json, "etag"), jsonText(*json, "md5")};
  // Called on the pool thread with no lock held, so the callback must cope with several parts
  // reporting at once.
  if (state.onPart && *state.onPart) (*state.onPart)(part.PartNumber, answer);
  // a part that finished after a pause is not recorded: the pause is the last word
  if (state.stop.stop_requested()) return state.fail(Error::canceled());

  part.Etag = answer.Etag;
  // Held over both the append and the write. Otherwise two parts could write in the wrong order
  // and the older, shorter list would stay on disk.
  std::lock_guard lock(state.recordMu);
  state.record.Parts.push_back(part);
  // a record that cannot be written only costs a later attempt some parts
  if (state.store && !state.recordName.empty() && !state.recordDropped)
    (void)state.store->write(state.recordName, encodeRecord(state.record));
}

// Reads the record of an earlier attempt; an old, unreadable or unusable one is deleted.
std::optional<ResumeRecord> takeOverRecord(const RecordStore& store, const std::string& name,
                                           const LocalFile& file) {
  auto written = store.writtenAt(name);
  if (!written) return std::nullopt;
  // Each finished part rewrites the file, so the five days count from the last recorded part, not
  // from the start of the upload.
  if (std::chrono::system_clock::now() - *written > kRecordLifetime) {
    (void)store.remove(name);
    return std::nullopt;
  }
  auto bytes = store.read(name);
  if (!bytes) return std::nullopt;
  auto record = decodeRecord(*bytes);
  if (!record || !recordUsable(*record, file.size(), file.modTimeNs(), nowSeconds())) {
    (void)store.remove(name);
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace

// Status 612 alone is not enough, the text must name the upload id as well; 701 counts whatever
// the text says.
bool uploadIdGone(const Error& error) {
  if (error.kind != Error::Kind::Service) return false;
  int status = error.status();
  return status == 701 ||
         (status == 612 && error.text.find("no such uploadId") != std::string::npos);
}

Result<PutRet> resumableUploadFile(const UploadSettings& settings, std::stop_token stop,
                                   std::string_view token, std::string_view key,
                                   const std::string& localPath, const RecordStore* store,
                                   const PartCallback& onPart, std::stop_token partsStop) {
  int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", localPath, errno));
  // The upload works on a duplicate of `fd`, so closing this one afterwards is independent of it.
  auto result = resumableUploadOpened(settings, stop, token, key, OpenedFile{fd, localPath}, store,
                                      onPart, partsStop);
  ::close(fd);
  return result;
}

Result<PutRet> resumableUploadOpened(const UploadSettings& settings, std::stop_token stop,
                                     std::string_view token, std::string_view key,
                                     const OpenedFile& opened, const RecordStore* store,
                                     const PartCallback& onPart, std::stop_token partsStop) {
  const std::string& localPath = opened.path;
  // Joins two tokens into one: a stop on either ends the hashing and the parts. If one is already
  // stopped, its callback runs right here.
  std::stop_source partsSource;
  std::stop_callback followStop(stop, [partsSource]() mutable { partsSource.request_stop(); });
  std::stop_callback followPartsStop(partsStop,
                                     [partsSource]() mutable { partsSource.request_stop(); });
  const std::stop_token beforeCompletion = partsSource.get_token();

  auto file = LocalFile::open(opened.fd, localPath);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  auto absolute = std::filesystem::absolute(localPath, ec);

  auto info = ReadUploadToken(token);
  if (!info) return std::unexpected(info.error());

  auto state = std::make_shared<UploadState>();
  state->stop = beforeCompletion;
  state->file = *file;
  state->onPart = &onPart;
  state->authorization = "UpToken " + std::string(token);
  // Without an absolute path there is no steady name for the record, so the upload simply runs
  // without one.
  if (store && !ec) {
    state->store = store;
    // The modification time is part of the name, so a changed file does not even find the record
    // of its older content.
    state->recordName = recordName(info->AccessKey, info->Bucket, key, absolute.string(), kPartSize,
                                   (*file)->modTimeNs());
  }

  auto endpoints = findUploadEndpoints(settings, *info, beforeCompletion);
  if (!endpoints) return std::unexpected(endpoints.error());
  state->endpoints = std::move(*endpoints);
  const std::string objectPath = "/buckets/" + info->Bucket + "/objects/" + base64UrlEncode(key) + "/uploads";

  std::optional<ResumeRecord> earlier;
  if (state->store) earlier = takeOverRecord(*store, state->recordName, **file);
  if (earlier) {
    state->record = std::move(*earlier);
  } else {
    HttpRequest initiate;
    initiate.method = "POST";
    initiate.url = objectPath;
    initiate.setHeader("Authorization", state->authorization);
    auto response = sendRequest(state->endpoints, initiate, RequestOptions{}, beforeCompletion);
    if (!response) return std::unexpected(response.error());
    auto json = decodeJsonBody(*response);
    if (!json) return std::unexpected(json.error());
    state->record.FileSize = (*file)->size();
    state->record.ModTimeNs = (*file)->modTimeNs();
    state->record.UploadId = jsonText(*json, "uploadId");
    // Without a number here ExpireAt stays 0. This upload goes on, but recordUsable() will refuse
    // its record later.
    if (auto it = json->find("expireAt"); it != json->end() && it->is_number_integer())
      state->record.ExpireAt = it->get<int64_t>();
  }
  state->basePath = objectPath + "/" + state->record.UploadId;

  std::vector<int64_t> done;
  for (const auto& p : state->record.Parts) done.push_back(p.Offset);
  std::vector<PartRecord> todo;
  // The number advances for parts already sent as well, so it stays tied to the offset: with part
  // 2 recorded, a file of two and a half part sizes leaves parts 1 and 3, the latter half as long.
  // An empty file yields no parts and ends below with "parts is empty".
  for (int64_t offset = 0, number = 1; offset < (*file)->size(); offset += kPartSize, ++number) {
    if (std::find(done.begin(), done.end(), offset) != done.end()) continue;
    todo.push_back(PartRecord{number, {}, std::min(kPartSize, (*file)->size() - offset), offset});
  }
  PartPool& pool = PartPool::shared();
  std::vector<char> hashBuffer;
  for (size_t first = 0; first < todo.size() && !state->failed();) {
    // If the pool had 8 threads, 40 parts would go in groups of 8, 16 and 16.
    const size_t count = std::min(first == 0 ? kFirstHashed : kHashAhead, todo.size() - first);
    auto group = std::span(todo).subspan(first, count);
    first += count;
    auto md5s = hashParts(**file, group, hashBuffer, beforeCompletion);
    if (!md5s) {
      state->fail(md5s.error());
      // Leaves the loop and not the function, because tasks already queued still use the borrowed
      // store and callback.
      break;
    }
    for (size_t i = 0; i < group.size(); ++i) {
      if (state->failed()) break;
      {
        // Counted before submit(), since a fast task could otherwise end first and take the count
        // below zero.
        std::lock_guard lock(state->pendingMu);
        ++state->pending;
      }
      // The task holds its own reference to the state and its own copy of the part, so it does not
      // depend on this loop's variables.
      bool queued = pool.submit(
          [state, part = group[i], md5 = std::move((*md5s)[i])](std::span<char> buffer) {
            sendPart(*state, part, md5, buffer);
            state->taskEnded();
          },
          beforeCompletion);
      if (!queued) {
        // This task will never run, so its count is taken back here.
        state->taskEnded();
        state->fail(Error::canceled());
        break;
      }
    }
  }
  hashBuffer = {};
  {
    std::unique_lock lock(state->pendingMu);
    // From here on no task of this upload is running, so the code below reads the record without
    // its lock.
    state->pendingDone.wait(lock, [&] { return state->pending == 0; });
  }
  if (auto failure = [&] {
        std::lock_guard lock(state->errorMu);
        return state->firstError;
      }())
    return std::unexpected(*failure);

  // Parts read before a change pass their own check; the completion would still mix old and new.
  if (auto same = (*file)->unchanged(); !same) {
    // The recorded parts belong to content that the file no longer has.
    state->dropRecord();
    return std::unexpected(same.error());
  }
  // Dropped before the completion is sent: if the process dies in between, the next attempt starts
  // anew and does not rely on an id that may already be used up.
  state->dropRecord();
  std::vector<PartRecord> parts = state->record.Parts;
  // Parts are recorded in the order they finished, with those of an earlier attempt in front, so
  // they need sorting by number.
  std::sort(parts.begin(), parts.end(),
            [](const PartRecord& a, const PartRecord& b) { return a.PartNumber < b.PartNumber; });
  if (parts.empty()) return std::unexpected(Error::local("parts is empty"));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : parts) {
    // Covers parts from a stored record as well as answers that had no etag.
    if (p.PartNumber == 0 || p.Etag.empty())
      return std::unexpected(Error::local("part number or etag is empty"));
    list.push_back({{"partNumber", p.PartNumber}, {"etag", p.Etag}});
  }

  HttpRequest complete;
  complete.method = "POST";
  complete.url = state->basePath;
  complete.setHeader("Authorization", state->authorization);
  complete.setHeader("Content-Type", "application/json");
  complete.body = nlohmann::ordered_json{{"parts", std::move(list)}}.dump();
  // Uses `stop` and not the joined token: once all parts are there, a stop meant for the parts no
  // longer interrupts the completion.
  auto response = sendRequest(state->endpoints, complete, RequestOptions{}, stop);
  if (!response) {
    if (uploadIdGone(response.error())) state->dropRecord();
    // The only failure that brings the record back; after any other one a later attempt sends all
    // parts again.
    if (response.error().status() == kFileExists) state->restoreRecord();
    return std::unexpected(response.error());
  }
  return decodePutRet(*response);
}

}  // namespace kodo
