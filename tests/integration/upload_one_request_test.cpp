// A small file goes up as one form upload. Whatever happens to that one request (refused,
// reset before it is read, carried out with its answer lost or cut, once or on every
// attempt), the task's outcome must equal its effect: done exactly when the key holds the
// file's bytes, and a key holding other content is never written over.
#include "integration/transfer_fixture.hpp"

namespace tarnwick::test {
namespace {

using UploadOneRequestTest = TransferTest;

struct Fault {
  const char* name;
  nlohmann::json rule;
};

TEST_F(UploadOneRequestTest, TheOutcomeEqualsTheEffectWhereverTheRequestFails) {
  const std::vector<Fault> faults{
      {"refused 503", {{"kind", "status"}, {"status", 503}}},
      {"reset unread", {{"kind", "reset"}}},
      {"answer lost", {{"kind", "drop"}}},
      {"answer cut", {{"kind", "truncate"}}},
  };
  enum class Before { absent, sameBytes, otherBytes };
  const std::string bytes = randomBytes(3000, 5);
  const std::string other = randomBytes(3000, 6);
  int caseNo = 0;
  for (const auto& fault : faults) {
    for (int lost : {1, 99}) {  // the first attempt, or every attempt
      for (auto before : {Before::absent, Before::sameBytes, Before::otherBytes}) {
        const std::string key = "one/" + std::to_string(caseNo++);
        SCOPED_TRACE(std::string(fault.name) + ", attempts lost " + std::to_string(lost) + ", key " + key);
        if (before == Before::sameBytes) emu->putObject(bucket, key, bytes);
        if (before == Before::otherBytes) emu->putObject(bucket, key, other);
        emu->clearFaults();
        for (const char* host : {"up-z0.kodo.localhost", "upload-z0.kodo.localhost"}) {
          auto rule = fault.rule;
          rule["host"] = host;
          rule["path"] = "/";
          rule["method"] = "POST";
          rule["count"] = lost;
          emu->addFault(rule);
        }
        const auto local = root / ("f" + std::to_string(caseNo));
        writeFile(local, bytes);
        auto task = rig->add("upload", bucket, local.string(), key);
        ASSERT_TRUE(settled(task));
        emu->clearFaults();

        const auto now = emu->getObject(bucket, key);
        // skipped: the key was found holding exactly these bytes before anything was sent
        const bool done = task->Status.load() == TaskStatus::done || task->Status.load() == TaskStatus::skipped;
        EXPECT_EQ(done, now == bytes) << task->ErrMsg.load();
        if (before == Before::otherBytes) {
          EXPECT_EQ(now, other) << "another object was written over";
          EXPECT_FALSE(done);
        }
        if (before == Before::absent && !done) {
          EXPECT_FALSE(now.has_value()) << "half an upload";
        }
        // a single lost attempt is sent again and ends the upload
        if (lost == 1 && before != Before::otherBytes) {
          EXPECT_TRUE(done) << task->ErrMsg.load();
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
