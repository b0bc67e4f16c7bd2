#pragma once
// An App signed in to the emulator with a manager whose runs use test settings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/app.hpp"
#include "integration/emulator_fixture.hpp"
#include "kodo/bucket_client.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick::test {

inline std::string randomBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::mt19937_64 gen(seed);
  for (size_t i = 0; i < size; i += 8) {
    uint64_t v = gen();
    std::memcpy(bytes.data() + i, &v, std::min<size_t>(8, size - i));
  }
  return bytes;
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The partial files that downloads keep in `folder`, under their hidden names.
inline std::vector<std::filesystem::path> partialFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    if (isPartialName(it->path().filename().string())) out.push_back(it->path());
  return out;
}

// The size of the one partial file in `folder`; -1 when there is none or more than one.
inline int64_t partialSize(const std::filesystem::path& folder) {
  auto found = partialFiles(folder);
  std::error_code ec;
  auto size = found.size() == 1 ? std::filesystem::file_size(found[0], ec) : 0;
  return found.size() == 1 && !ec ? static_cast<int64_t>(size) : -1;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void signIn(App& app, const kodo::Credentials& mac, const std::vector<std::string>& ucHosts) {
  auto account = std::make_shared<Account>();
  account->ak = mac.AccessKey;
  account->sk = mac.SecretKey;
  account->mac = mac;
  account->bucketManager = std::make_shared<kodo::BucketClient>(mac, ucHosts);
  app.setAccount(account);
}

// A manager of its own whose runs take `settings`; its records and downloads
// live under one folder per test.
struct TransferRig {
  explicit TransferRig(const std::filesystem::path& root, const std::vector<std::string>& ucHosts,
                       kodo::Credentials mac) {
    settings.recordFolder = (root / "records").string();
    signIn(app, mac, ucHosts);
    manager = std::make_unique<TransferManager>(
        app, TransferSeams{.run = [this](Task& task, std::stop_token ctx) {
                             return runTransfer(app, *manager, task, ctx, settings);
                           },
                           .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
                           .now = {},
                           .forget = [this](const Task& task) { forgetTransfer(task, settings); }});
  }
  std::shared_ptr<Task> add(const std::string& type, const std::string& bucket,
                            const std::string& local, const std::string& key) {
    manager->AddTask(type, bucket, local, key);
    return manager->snapshot().back();
  }

  App app;
  TransferSettings settings;
  std::unique_ptr<TransferManager> manager;
};

}  // namespace tarnwick::test
