// The queue's database: rows in order, changes merged while the disk is busy, the files of
// earlier versions taken in once, a damaged database set aside, and nothing lost to a kill.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "transfer/queue_file.hpp"
#include "transfer/queue_store.hpp"
#include "transfer/transfer_state.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A private folder for one test, removed when the test leaves its scope. The process id and a
// counter keep parallel runs and repeated names apart, and remove_all clears leftovers from an
// older process with the same id. The owner-only permissions matter, because TransferState refuses
// a folder that others may write to. Declare it before the stores that use it, so that they close
// before the files go.
struct Folder {
  explicit Folder(const std::string& name) {
    static int made = 0;
    path = fs::temp_directory_path() /
           ("tarnwick-store-" + name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
    fs::remove_all(path);
    fs::create_directories(path);
    fs::permissions(path, fs::perms::owner_all);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path db() const { return path / std::string(kQueueDbName); }
  fs::path path;
};

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string and no
// error, so check for existence separately where that matters.
std::string fileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content. The temporary stream closes at the end of the statement, so the
// bytes are in the file before the function returns.
void writeText(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Progress serves as a version number: two writes of the same id differ in it, so a test can tell
// which write a row came from. The paused status keeps a task from depending on the choice to
// continue at start.
std::shared_ptr<Task> task(const std::string& id, int64_t version = 0, std::string path = "") {
  auto made = std::make_shared<Task>(id, "upload", "bk", path.empty() ? "/d/" + id : path, "k/" + id);
  made->Progress = version;
  made->Status = TaskStatus::paused;
  return made;
}

// Records a failure and returns null when the database does not open, so callers have to test the
// pointer before using it.
std::unique_ptr<QueueStore> openStore(const fs::path& file) {
  auto store = QueueStore::open(file);
  EXPECT_TRUE(store) << store.error().text;
  return store ? std::move(*store) : nullptr;
}

// A list's rows as "id:progress", in order.
std::vector<std::string> rowsOf(const std::vector<Json>& rows) {
  std::vector<std::string> out;
  for (auto& row : rows) out.push_back(row["id"].get<std::string>() + ":" + std::to_string(row["progress"].get<int64_t>()));
  return out;
}

// Opens the database anew and lists its rows. Problems come back as a one-entry list that matches
// no expected rows, so a caller's comparison fails instead of crashing.
std::vector<std::string> keptTasks(const fs::path& file) {
  auto store = openStore(file);
  if (!store) return {"(no store)"};
  auto rows = store->loadTasks();
  EXPECT_TRUE(rows) << rows.error().text;
  return rows ? rowsOf(*rows) : std::vector<std::string>{"(unreadable)"};
}

// The bytes e9 and ff in the path are not valid UTF-8 here, so they cannot stand in JSON text as
// they are; the test makes sure that the encoding brings them back exactly.
TEST(QueueStore, RowsComeBackInTheOrderFirstWrittenWithEveryChangeKept) {
  Folder folder("rows");
  const std::string latin1 = "/d/caf\xe9/\xff.bin";
  {
    auto store = openStore(folder.db());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({.tasks = {task("a"), task("b"), task("c", 0, latin1)},
                              .jobs = {{"j1", {{"ID", "j1"}, {"Done", 0}}}, {"j2", {{"ID", "j2"}}}}}));
    // The rows are a, b, c before this change. It leaves b:5 and c:0, and the next one appends d:1
    // and a:9, since a lost its old place when it was removed.
    ASSERT_TRUE(store->apply({.tasks = {task("b", 5)}, .removedTasks = {"a"}, .removedJobs = {"j2"}}));
    auto inJob = task("d", 1);
    inJob->JobID = "j1";
    ASSERT_TRUE(store->apply({.tasks = {inJob, task("a", 9)}, .jobs = {{"j1", {{"ID", "j1"}, {"Done", 1}}}}}));
    ASSERT_TRUE(store->savePrefs({7, "/dl", true}));
  }
  // The first store was closed at the end of its block, so what follows is read from disk and not
  // from memory.
  auto store = openStore(folder.db());
  ASSERT_TRUE(store);
  auto rows = store->loadTasks();
  ASSERT_TRUE(rows);
  // a change keeps a task's place; one removed and written again goes last
  EXPECT_EQ(rowsOf(*rows), (std::vector<std::string>{"b:5", "c:0", "d:1", "a:9"}));
  auto c = decodeTask((*rows)[1], false);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->LocalPath.load(), latin1) << "byte-exact";
  auto d = decodeTask((*rows)[2], false);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)->JobID, "j1");
  EXPECT_EQ((*c)->JobID, "");
  auto jobs = store->loadJobs();
  ASSERT_TRUE(jobs);
  EXPECT_EQ(*jobs, (std::vector<Json>{{{"ID", "j1"}, {"Done", 1}}}));
  auto prefs = store->loadPrefs();
  // The outer check is for a read that worked, the inner one for prefs having been saved at all.
  ASSERT_TRUE(prefs && *prefs);
  EXPECT_EQ((*prefs)->concurrency, 7);
  EXPECT_EQ((*prefs)->downloadFolder, "/dl");
  EXPECT_TRUE((*prefs)->continueAtStart);

  struct stat info{};
  ASSERT_EQ(::stat(folder.db().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the queue is the user's alone";
}

// A sync's download that may replace a local file keeps the file's stamp as its plan saw it: a
// restart must not turn it into a plain overwrite. A row written before the stamp existed loads
// without one.
TEST(QueueStore, AReplaceOnlyIfStampComesBackAndAnOlderRowLoadsWithoutOne) {
  Folder folder("stamp");
  auto replacing = std::make_shared<Task>("r", "download", "bk", "/d/r.txt", "k/r.txt");
  replacing->Overwrite = true;
  // The time is given to the nanosecond and is far above 2^53, so passing it through a double on
  // its way to the row would change its last digits and fail the comparison below.
  replacing->ReplaceOnlyIf = LocalFileStamp{.device = 2049, .inode = 77, .size = 12, .mtimeNs = 1'700'000'000'123'456'789,
                                             .ctimeNs = 1'700'000'001'000'000'000};
  {
    auto store = openStore(folder.db());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({.tasks = {replacing, task("plain")}}));
  }
  auto store = openStore(folder.db());
  ASSERT_TRUE(store);
  auto rows = store->loadTasks();
  ASSERT_TRUE(rows && rows->size() == 2u);
  auto back = decodeTask((*rows)[0], false);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_TRUE((*back)->Overwrite.load());
  ASSERT_TRUE((*back)->ReplaceOnlyIf);
  EXPECT_EQ(*(*back)->ReplaceOnlyIf, *replacing->ReplaceOnlyIf);
  auto plain = decodeTask((*rows)[1], false);
  ASSERT_TRUE(plain);
  EXPECT_FALSE((*plain)->ReplaceOnlyIf);
  // Taking the member out of a real row imitates one written before the stamp existed. It has to
  // load, with the stamp unset rather than filled with zeros.
  Json older = (*rows)[0];
  older.erase("replaceOnlyIf");
  auto old = decodeTask(older, false);
  ASSERT_TRUE(old) << old.error().text;
  EXPECT_FALSE((*old)->ReplaceOnlyIf);
}

// A skipped file stays skipped after a restart (never sent after all), and a download held for
// its job's answer to a clash still waits for it; rows of an earlier version load as they did.
TEST(QueueStore, SkippedAndHeldFilesComeBackAsTheyWere) {
  Folder folder("skipped");
  auto skipped = task("s");
  skipped->Status = TaskStatus::skipped;
  auto held = std::make_shared<Task>("h", "download", "bk", "/d/h.txt", "k/h.txt");
  held->Status = TaskStatus::paused;
  held->HeldForClash = true;
  held->ReplaceOnlyIf = LocalFileStamp{4, 1'700'000'000'000'000'000};
  {
    auto store = openStore(folder.db());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({.tasks = {skipped, held, task("plain")}}));
  }
  auto store = openStore(folder.db());
  ASSERT_TRUE(store);
  auto rows = store->loadTasks();
  ASSERT_TRUE(rows && rows->size() == 3u);
  // Both choices are tried because continuing at start must release neither the skipped file nor
  // the held download.
  for (bool continueAtStart : {false, true}) {
    auto s = decodeTask((*rows)[0], continueAtStart);
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ((*s)->Status.load(), TaskStatus::skipped);
    auto h = decodeTask((*rows)[1], continueAtStart);
    ASSERT_TRUE(h) << h.error().text;
    EXPECT_EQ((*h)->Status.load(), TaskStatus::paused);
    EXPECT_TRUE((*h)->HeldForClash.load());
    EXPECT_TRUE((*h)->ReplaceOnlyIf);
    auto plain = decodeTask((*rows)[2], continueAtStart);
    ASSERT_TRUE(plain);
    EXPECT_FALSE((*plain)->HeldForClash.load());
  }
}

// A move or copy waiting for a restore comes back after a restart with where it goes, whether
// it may replace, and its wait; a row that lost its destination is refused rather than run
// somewhere else, and a download row of an earlier version (no destination members) loads.
TEST(QueueStore, AMoveOrCopyWaitingForARestoreComesBackWithItsDestination) {
  Folder folder("objects");
  auto moving = std::make_shared<Task>("m", "move", "src", "", "a/frozen.bin");
  moving->DestBucket = "dst";
  moving->DestKey = "b/frozen.bin";
  moving->Overwrite = true;
  moving->Status = TaskStatus::restoring;
  moving->restore.days = 3;
  moving->restore.asked = true;
  moving->restore.askedAt = 1'700'000'000;
  moving->restore.nextLook = 1'700'000'040;
  auto copying = std::make_shared<Task>("c", "copy", "src", "", "a/x");
  copying->DestBucket = "src";
  copying->DestKey = "a/x copy";
  copying->Status = TaskStatus::paused;
  {
    auto store = openStore(folder.db());
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->apply({.tasks = {moving, copying, task("older")}}));
  }
  auto store = openStore(folder.db());
  ASSERT_TRUE(store);
  auto rows = store->loadTasks();
  ASSERT_TRUE(rows && rows->size() == 3u);
  // Decoding with continue at start on must leave both states alone: the move stays restoring and
  // the copy stays paused.
  for (auto [row, want] : {std::pair{0, moving}, std::pair{1, copying}}) {
    auto back = decodeTask((*rows)[row], true);
    ASSERT_TRUE(back) << back.error().text;
    const Task& t = **back;
    EXPECT_EQ(t.Type, want->Type);
    EXPECT_EQ(t.Bucket, want->Bucket);
    EXPECT_EQ(t.RemotePath.load(), want->RemotePath.load());
    EXPECT_EQ(t.DestBucket, want->DestBucket);
    EXPECT_EQ(t.DestKey, want->DestKey);
    EXPECT_EQ(t.Overwrite.load(), want->Overwrite.load()) << "replacing only when the user chose it";
    EXPECT_EQ(t.Status.load(), want->Status.load());
  }
  // The restore state is copied out here, as the decoded task itself is gone at the end of this
  // statement.
  auto wait = (*decodeTask((*rows)[0], true))->restore;
  EXPECT_TRUE(wait.asked) << "a restore asked before the restart is not asked again";
  EXPECT_EQ(wait.days, 3);
  EXPECT_EQ(wait.askedAt, 1'700'000'000);
  EXPECT_EQ(wait.nextLook, 1'700'000'040);

  // A missing member is tried on the move and an empty one on the copy. Both must be refused,
  // since the task would otherwise have no valid place to write to.
  for (const char* member : {"dstBucket", "dstKey"}) {
    Json lost = (*rows)[0];
    lost.erase(member);
    EXPECT_FALSE(decodeTask(lost, true)) << member;
    lost = (*rows)[1];
    lost[member] = "";
    EXPECT_FALSE(decodeTask(lost, true)) << member;
  }
  Json older = (*rows)[2];
  // This has to hold for the next step to mean anything: the row gets the type download while
  // still having no destination members.
  ASSERT_FALSE(older.contains("dstBucket")) << "uploads and downloads carry no destination";
  older["type"] = "download";
  auto old = decodeTask(older, false);
  ASSERT_TRUE(old) << old.error().text;
  EXPECT_EQ((*old)->DestBucket, "");
}

// The model of what the rows are after a series of changes: removals, then rows written by id.
using Model = std::vector<std::pair<std::string, int64_t>>;
// The reference that the store and ChangeBatch are measured against. Removals come before writes,
// so a change that does both to one id moves it to the end: rows a:1, b:2 with a removed and a:3
// written become b:2, a:3. A write to an id that is present changes the value and keeps the place.
void applyToModel(Model& model, const QueueChanges& changes) {
  for (auto& id : changes.removedTasks) std::erase_if(model, [&](auto& row) { return row.first == id; });
  for (auto& t : changes.tasks) {
    auto at = std::ranges::find_if(model, [&](auto& row) { return row.first == t->ID; });
    if (at != model.end())
      at->second = t->Progress;
    else
      model.emplace_back(t->ID, t->Progress);
  }
}

// Whatever the changes and however they are cut into batches, the merged batch leaves the
// rows as every change applied one by one would.
TEST(QueueStore, AMergedBatchEqualsItsChangesAppliedInOrder) {
  // The fixed seed gives the same rounds on every run, so a failing round number can be replayed.
  std::mt19937 rng(2024);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Model oneByOne, merged;
    ChangeBatch batch;
    int64_t version = 0;
    const int changes = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < changes; ++i) {
      QueueChanges change;
      // Five possible ids and up to 12 changes make repeated writes and removals of the same id
      // common, which is where merging could go wrong. The growing version makes each write
      // distinct.
      for (int n = static_cast<int>(rng() % 3); n > 0; --n) change.tasks.push_back(task(std::string(1, char('a' + rng() % 5)), ++version));
      for (int n = static_cast<int>(rng() % 2); n > 0; --n) change.removedTasks.push_back(std::string(1, char('a' + rng() % 5)));
      // The model has to read the change before it is moved into the batch.
      applyToModel(oneByOne, change);
      batch.add(std::move(change));
      if (rng() % 4 == 0) applyToModel(merged, batch.take());  // the writer took what had come
    }
    // Takes whatever the random cuts left behind. After it the batch must be empty, and taking
    // from an empty one adds no rows.
    applyToModel(merged, batch.take());
    EXPECT_EQ(merged, oneByOne);
    EXPECT_TRUE(batch.empty());
  }
}

// A database written by an earlier fixture, then spoilt in one way.
struct DamagedCase {
  std::string what;
  // Is given a path where no file exists yet, so a case that needs a real database writes one
  // first.
  std::function<void(const fs::path& db)> spoil;
};

// Runs SQL past the store, straight on the file, to make states that the store would not write
// itself. The handle closes on every return after it is made. A failed ASSERT leaves only this
// function, so callers must look at HasFatalFailure.
void runSql(const fs::path& db, const std::string& sql) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> handle(raw, &sqlite3_close);
  char* error = nullptr;
  ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

// Writes 200 tasks so that the file is long enough for damage beyond its first pages to hit real
// content. The concurrency of 4 is looked for again after the damage. The store closes on return,
// which folds its log into the database file.
void writeSeveralPages(const fs::path& db) {
  auto store = openStore(db);
  QueueChanges many;
  for (int i = 0; i < 200; ++i) many.tasks.push_back(task("t" + std::to_string(i), i));
  ASSERT_TRUE(store->apply(many));
  ASSERT_TRUE(store->savePrefs({4, "", false}));
}

TEST(TransferStateKept, ADamagedDatabaseIsSetAsideWithANoticeAndAFreshOneStarted) {
  const std::vector<DamagedCase> cases = {
      {"not a database", [](const fs::path& db) { writeText(db, "{\"version\":1,\"tasks\":[]}"); }},
      {"pages overwritten",
       [](const fs::path& db) {
         writeSeveralPages(db);
         // Opening for both reading and writing changes the bytes in place; opening for writing
         // alone would empty the file first.
         std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
         // With pages of 4096 bytes, offset 8292 lies 100 bytes into the third page, and the 8000
         // bytes run on into the fourth. The file's header stays intact, so the damage is not
         // visible from the header alone.
         file.seekp(4096 * 2 + 100);
         file << std::string(8000, '\x5a');
       }},
      {"another program's tables", [](const fs::path& db) { runSql(db, "CREATE TABLE photos(name TEXT)"); }},
      {"two schema versions",
       [](const fs::path& db) {
         writeSeveralPages(db);
         runSql(db, "INSERT INTO schema_version VALUES(1)");
       }},
      {"a table missing",
       [](const fs::path& db) {
         writeSeveralPages(db);
         runSql(db, "DROP TABLE jobs");
       }},
      {"a row that is not JSON",
       [](const fs::path& db) {
         writeSeveralPages(db);
         runSql(db, "UPDATE tasks SET body = '{\"id\"' WHERE id = 't7'");
       }},
      {"a row that is not a task",
       [](const fs::path& db) {
         writeSeveralPages(db);
         // This is valid JSON in a sound table, so the damage shows only when the row is decoded
         // into a task.
         runSql(db, "UPDATE tasks SET body = '{\"id\":\"t7\",\"status\":\"flying\"}' WHERE id = 't7'");
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Folder folder("damaged");
    c.spoil(folder.db());
    // A failed ASSERT inside spoil ends only spoil. Without this check the test would go on with a
    // database that was not damaged as planned.
    if (::testing::Test::HasFatalFailure()) return;
    const std::string bytes = fileText(folder.db());
    {
      TransferState state(folder.path.string());
      auto loaded = state.load();
      EXPECT_TRUE(loaded.tasks.empty());
      EXPECT_TRUE(loaded.notice.starts_with("传输队列文件已损坏，已另存为 ")) << loaded.notice;
      std::vector<fs::path> aside;
      for (auto& entry : fs::directory_iterator(folder.path))
        if (entry.path().filename().string().starts_with("transfer_queue.damaged-") &&
            entry.path().extension() == ".db")
          aside.push_back(entry.path());
      ASSERT_EQ(aside.size(), 1u);
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole databases.
      EXPECT_TRUE(fileText(aside[0]) == bytes) << "kept as it was for the user to look at";
      EXPECT_NE(loaded.notice.find(aside[0].string()), std::string::npos);
      EXPECT_EQ(state.refusal(), "");
      // In the row cases the damage is confined to the tasks, so the saved choices can still be
      // read and are carried over.
      if (c.what.starts_with("a row")) {
        EXPECT_EQ(loaded.prefs.concurrency, 4) << "readable choices go on";
      }
      state.saveChanges({.tasks = {task("new", 3)}}, 1);
      // The change has to be on disk before the block ends, because a second TransferState then
      // reads the same folder.
      ASSERT_TRUE(state.flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
    }
    TransferState again(folder.path.string());
    auto loaded = again.load();
    EXPECT_EQ(loaded.notice, "") << "the fresh database is sound";
    ASSERT_EQ(loaded.tasks.size(), 1u);
    EXPECT_EQ(loaded.tasks[0]->ID, "new");
    // Checked again after a restart: the rescued choices must have been written to the fresh
    // database, not just returned by the first load.
    if (c.what.starts_with("a row")) {
      EXPECT_EQ(loaded.prefs.concurrency, 4);
    }
  }
}

// A newer version's database is not ours to set aside or to change.
TEST(TransferStateKept, ADatabaseOfANewerVersionIsLeftAsItIs) {
  Folder folder("newer");
  writeSeveralPages(folder.db());
  runSql(folder.db(), "UPDATE schema_version SET version = 99");
  // Taken after the version was raised and before TransferState touches the file, so the last
  // check covers loading as well as both saves.
  const std::string bytes = fileText(folder.db());
  TransferState state(folder.path.string());
  auto loaded = state.load();
  EXPECT_TRUE(loaded.tasks.empty());
  const std::string why = "传输队列数据库不可用: queue database " + folder.db().string() +
                          ": written by a newer version of the program (schema 99)";
  EXPECT_EQ(state.refusal(), why);
  EXPECT_EQ(loaded.notice, "传输队列和设置不会保存到下次启动，" + why);
  // Changes handed over after a refusal must not reach the file, and savePrefs has to answer false
  // so that its caller knows that nothing was kept.
  state.saveChanges({.tasks = {task("x")}}, 1);
  EXPECT_FALSE(state.savePrefs({}));
  EXPECT_TRUE(fileText(folder.db()) == bytes) << "left as it was";
}

TEST(TransferStateKept, AFolderOthersMayWriteToGetsNoDatabase) {
  Folder parent("unsafe");
  const auto folder = parent.path / "tarnwick";
  fs::create_directories(folder);
  // Only the inner folder is opened to everyone. The refusal must therefore come from the
  // permissions of the state folder itself.
  fs::permissions(folder, fs::perms::all);
  TransferState state(folder.string());
  EXPECT_EQ(state.refusal(), "状态目录不可用: record folder " + folder.string() + " is writable by other users");
  state.saveChanges({.tasks = {task("x")}}, 1);
  // With no database there is nothing to wait for, so flush reports success even though its
  // deadline is already here.
  EXPECT_TRUE(state.flush(std::chrono::steady_clock::now()));
  EXPECT_FALSE(fs::exists(folder / std::string(kQueueDbName)));
}

// The queue files of earlier versions, as they would have written them.
struct EarlierFiles {
  explicit EarlierFiles(const fs::path& folder) : folder(folder) {}
  // Writes the queue and the prefs file together with the program's own encoders, replacing any
  // files of those names, so it can be called again to imitate an earlier version that ran once
  // more.
  void write(const std::vector<std::shared_ptr<Task>>& tasks, const TransferPrefs& prefs) {
    writeText(queue(), encodeQueue(tasks));
    writeText(folder / std::string(kPrefsFileName), prefsJson(prefs).dump());
  }
  fs::path queue() const { return folder / std::string(kQueueFileName); }
  fs::path imported() const { return folder / (std::string(kQueueFileName) + std::string(kImportedSuffix)); }
  fs::path folder;
};

// Loads the state and returns the task ids in queue order; the notice is handed out only when a
// pointer is given.
std::vector<std::string> loadedIds(TransferState& state, std::string* notice = nullptr) {
  auto loaded = state.load();
  if (notice) *notice = loaded.notice;
  std::vector<std::string> ids;
  for (auto& t : loaded.tasks) ids.push_back(t->ID);
  return ids;
}

TEST(TransferStateKept, TheFilesOfAnEarlierVersionAreTakenInOnce) {
  Folder folder("import");
  EarlierFiles files(folder.path);
  auto running = task("2");
  // A running task cannot still be running after a restart, so its loaded status shows how the
  // prefs were applied: waiting with continue at start, paused without.
  running->Status = TaskStatus::running;
  auto done = task("3");
  done->Status = TaskStatus::done;
  files.write({task("1", 0, "/d/\xff\xfe"), running, done}, {6, "", true});
  {
    TransferState state(folder.path.string());
    auto loaded = state.load();
    EXPECT_EQ(loaded.notice, "");
    ASSERT_EQ(loaded.tasks.size(), 3u);
    EXPECT_EQ(loaded.tasks[0]->LocalPath.load(), "/d/\xff\xfe");
    EXPECT_EQ(loaded.tasks[1]->Status.load(), TaskStatus::waiting) << "continue at start, as chosen then";
    EXPECT_EQ(loaded.tasks[2]->Status.load(), TaskStatus::done);
    EXPECT_EQ(loaded.prefs.concurrency, 6);
    EXPECT_FALSE(fs::exists(files.queue())) << "an earlier version finds no stale queue";
    EXPECT_TRUE(fs::exists(files.imported()));
    EXPECT_FALSE(fs::exists(folder.path / std::string(kPrefsFileName)));
    // Turns the choice off after the import. The next start must follow this saved value and not
    // the true in the earlier version's file.
    ASSERT_TRUE(state.savePrefs({6, "", false}));
  }
  TransferState again(folder.path.string());
  auto loaded = again.load();
  ASSERT_EQ(loaded.tasks.size(), 3u) << "taken in once";
  EXPECT_EQ(loaded.tasks[1]->Status.load(), TaskStatus::paused) << "the choice of this start decides";
}

// An import is one transaction, then a rename: a kill leaves one of three states on disk.
// From each, the next start has every task once and keeps what changed since the import.
TEST(TransferStateKept, AKillAroundTheImportNeverDuplicatesNorRevivesTasks) {
  enum class KilledAt { beforeCommit, betweenCommitAndRename, afterRename };
  // Before the commit, only the old files exist and the import simply runs. In the other two
  // states the database already holds the import and the later changes, so the result must be 1,
  // 3, 4: task 2 stays deleted and task 4 is kept.
  for (auto at : {KilledAt::beforeCommit, KilledAt::betweenCommitAndRename, KilledAt::afterRename}) {
    SCOPED_TRACE(static_cast<int>(at));
    Folder folder("import-kill");
    EarlierFiles files(folder.path);
    files.write({task("1"), task("2"), task("3")}, {});
    const std::string queueBytes = fileText(files.queue());
    std::vector<std::string> want = {"1", "2", "3"};
    if (at != KilledAt::beforeCommit) {
      {
        TransferState state(folder.path.string());
        ASSERT_EQ(loadedIds(state), want);
        // the run goes on after the import: a task deleted, one added
        state.saveChanges({.tasks = {task("4")}, .removedTasks = {"2"}}, 1);
        ASSERT_TRUE(state.flush(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
      }
      want = {"1", "3", "4"};
      if (at == KilledAt::betweenCommitAndRename) {
        // Puts both files back under their old names, which is how the disk looks when the kill
        // falls after the commit but before the renames. Importing the queue a second time would
        // bring task 2 back.
        fs::rename(files.imported(), files.queue());
        fs::rename(folder.path / (std::string(kPrefsFileName) + std::string(kImportedSuffix)),
                   folder.path / std::string(kPrefsFileName));
      }
    }
    TransferState state(folder.path.string());
    std::string notice;
    EXPECT_EQ(loadedIds(state, &notice), want);
    EXPECT_EQ(notice, "");
    EXPECT_FALSE(fs::exists(files.queue()));
    // The old queue must end up under its imported name with its bytes unchanged, whichever state
    // the start began from.
    EXPECT_EQ(fileText(files.imported()), queueBytes);
  }
}

// An earlier version started after the import wrote a queue of its own: its tasks join.
TEST(TransferStateKept, AQueueFileWrittenAgainAfterTheImportJoinsByTaskId) {
  Folder folder("import-again");
  EarlierFiles files(folder.path);
  files.write({task("1"), task("2")}, {});
  {
    TransferState state(folder.path.string());
    ASSERT_EQ(loadedIds(state).size(), 2u);
  }
  // Unlike the file put back in the test above, this one has new content, so it must be taken in.
  // Task 1 stays although the file lacks it, task 2 is updated in its place, and task 5 goes last.
  files.write({task("2", 50), task("5")}, {});
  TransferState state(folder.path.string());
  auto loaded = state.load();
  ASSERT_EQ(loaded.tasks.size(), 3u);
  EXPECT_EQ(loaded.tasks[1]->ID, "2");
  EXPECT_EQ(loaded.tasks[1]->Progress.load(), 50) << "the newer file's record";
  EXPECT_EQ(loaded.tasks[2]->ID, "5");
}

// ---- The kill sweep: a writer killed before each of its writes in turn. ----

// The writes of SQLite's unix VFS, counted in the child: before the `killAt`-th one, the
// process is killed.
namespace killing {
// Writes are counted from zero, so killAt 0 strikes before the very first one. The starting value
// of -1 matches no count and kills nothing.
long long writes = 0, killAt = -1;
using Write = ssize_t (*)(int, const void*, size_t);
using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);
using Ftruncate = int (*)(int, off_t);
Write realWrite;
Pwrite realPwrite, realPwrite64;
Ftruncate realFtruncate;
void count() {
  // SIGKILL cannot be caught, so no destructor or handler gets to tidy up the files.
  if (writes++ == killAt) ::raise(SIGKILL);
}
// The comma runs count first, so a kill comes before any byte of this write is handed to the
// system.
ssize_t write(int fd, const void* bytes, size_t n) { return count(), realWrite(fd, bytes, n); }
ssize_t pwrite(int fd, const void* bytes, size_t n, off_t at) { return count(), realPwrite(fd, bytes, n, at); }
ssize_t pwrite64(int fd, const void* bytes, size_t n, off_t at) { return count(), realPwrite64(fd, bytes, n, at); }
int ftruncate(int fd, off_t size) { return count(), realFtruncate(fd, size); }

// Swaps the write calls of SQLite's default VFS for the counting ones. The swap holds for the
// whole process, so it is done in the forked child, before the store is opened, and the parent
// keeps the real calls.
void install(long long at) {
  killAt = at;
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  auto swap = [&](const char* name, auto& real, auto mine) {
    real = reinterpret_cast<std::remove_reference_t<decltype(real)>>(vfs->xGetSystemCall(vfs, name));
    // A call that this SQLite build does not have comes back as null and is left alone; a wrapper
    // put there would call a null pointer.
    if (real) vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(mine));
  };
  swap("write", realWrite, &write);
  swap("pwrite", realPwrite, &pwrite);
  swap("pwrite64", realPwrite64, &pwrite64);
  swap("ftruncate", realFtruncate, &ftruncate);
}
}  // namespace killing

// The changes the child makes, one transaction each; "reopen" closes the store (its log
// folded into the database) and opens it again.
std::vector<std::optional<QueueChanges>> sweepScript() {
  std::vector<std::optional<QueueChanges>> script;
  // The upper end is not included: batch(0, 5, 1) writes t0 to t4.
  auto batch = [](int from, int to, int64_t version) {
    QueueChanges c;
    for (int i = from; i < to; ++i) c.tasks.push_back(task("t" + std::to_string(i), version));
    return c;
  };
  script.push_back(batch(0, 5, 1));
  script.push_back(QueueChanges{.tasks = {task("t1", 2)}});
  script.push_back(QueueChanges{.tasks = {task("t5", 3)}, .removedTasks = {"t0"}});
  script.push_back(batch(6, 46, 4));  // several pages at once
  script.push_back(batch(10, 30, 5));
  script.push_back(std::nullopt);
  // t0 was removed two batches before the reopening and now returns at the end of the rows. The
  // next batch updates t40 to t45 in place and appends t46 to t59.
  script.push_back(QueueChanges{.tasks = {task("t0", 6)}, .removedTasks = {"t2", "t3", "t20"}});
  script.push_back(batch(40, 60, 7));
  return script;
}

TEST(QueueStore, AKillAtAnyWriteKeepsEveryAcknowledgedChangeAndNothingElse) {
  const auto script = sweepScript();
  // The rows after each number of transactions.
  std::vector<std::vector<std::string>> after = {{}};
  Model model;
  for (auto& step : script) {
    // Reopening is not a transaction and must leave the rows alone, so it adds no entry. The seven
    // transactions and the empty start make eight entries, and after[n] holds the rows once n
    // transactions are in.
    if (!step) continue;
    applyToModel(model, *step);
    std::vector<std::string> rows;
    for (auto& [id, version] : model) rows.push_back(id + ":" + std::to_string(version));
    after.push_back(rows);
  }
  int kills = 0;
  for (long long at = 0;; ++at) {
    SCOPED_TRACE("killed before write " + std::to_string(at));
    // A new folder each time lets the child start from nothing, so moving the kill by one walks
    // through the same series of writes.
    Folder folder("sweep");
    int acks[2];
    ASSERT_EQ(::pipe(acks), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(acks[0]);
      ::alarm(30);
      killing::install(at);
      auto store = QueueStore::open(folder.db());
      // The child leaves through _exit, so it neither removes the parent's folder nor runs the
      // test framework's closing steps. The exit code tells the parent what failed: 3 opening, 4
      // applying, 5 acknowledging.
      if (!store) ::_exit(3);
      for (auto& step : script) {
        if (!step) {
          // The old store must be closed before the file is opened again. Closing writes too, so
          // kills also fall while the log is folded in.
          store->reset();
          store = QueueStore::open(folder.db());
          if (!store) ::_exit(3);
          continue;
        }
        if (!(*store)->apply(*step)) ::_exit(4);
        // Sent only after apply has reported success, so each byte stands for a promise to the
        // caller. This is the plain system call, not SQLite's swapped one, so it does not shift
        // the count.
        if (::write(acks[1], "+", 1) != 1) ::_exit(5);  // acknowledged as written
      }
      store->reset();
      ::_exit(0);
    }
    ::close(acks[1]);
    std::string acked;
    char buffer[64];
    // The read ends when the last write end closes. The parent has closed its own copy, so the
    // child's death is enough, and bytes sent before the kill can still be read.
    for (ssize_t n; (n = ::read(acks[0], buffer, sizeof buffer)) > 0;) acked.append(buffer, static_cast<size_t>(n));
    ::close(acks[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
      // A full run must have acknowledged all seven transactions.
      EXPECT_EQ(acked.size(), after.size() - 1);
      EXPECT_EQ(keptTasks(folder.db()), after.back());
      break;  // the script ran to its end: every write position was a kill
    }
    // Any other signal, such as the one from the child's 30-second alarm, is a failure and not a
    // planned kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ++kills;
    // The transaction under way when the kill came may be in or not; nothing else.
    auto rows = keptTasks(folder.db());
    const size_t acknowledged = acked.size();
    // With 2 acknowledged, the rows must equal after[2], or after[3] if the third was committed
    // but not yet reported. The size check covers a kill during the final close, when all 7 are
    // acknowledged and no later entry exists.
    bool isPrefix = rows == after[acknowledged] || (acknowledged + 1 < after.size() && rows == after[acknowledged + 1]);
    EXPECT_TRUE(isPrefix) << "after " << acknowledged << " acknowledged transactions: " << ::testing::PrintToString(rows);
    std::set<std::string> ids;
    for (auto& row : rows) EXPECT_TRUE(ids.insert(row.substr(0, row.find(':'))).second) << "twice: " << row;
    // Stops at the first write position that fails, rather than repeating much the same failure
    // for the positions after it.
    if (::testing::Test::HasFailure()) return;
  }
  // Guards the sweep itself: had the swapped calls not taken effect, the first child would run to
  // its end and the loop would stop without a single kill.
  EXPECT_GT(kills, 20) << "the script writes at many positions";
  std::cout << "[sweep] killed before each of " << kills << " writes\n";
}

}  // namespace
}  // namespace tarnwick
