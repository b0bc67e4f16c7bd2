#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnwick::test {

struct EmulatorAccount {
  std::string ak;
  std::string sk;
};

// One entry of the emulator's request log.
struct LoggedRequest {
  std::string host;  // without the port
  std::string method;
  std::string path;
  std::string query;
  nlohmann::json headers;  // lower-case names; authorization holds only its scheme
  bool hasDate = false;
  int64_t bodyLength = 0;
  std::string bodyMd5;
  std::optional<int> status;  // none for a reset
  std::string fault;
  bool tls = false;
  int64_t conn = 0;      // the connection that carried it, numbered by the emulator
  bool resumed = false;  // a TLS session taken up again rather than negotiated in full
  std::string key;       // a form upload's key, which travels in its body

  std::string header(std::string_view name) const;  // "" when absent
};

// The storage emulator (tools/kodo-emulator) as a child process, one per test binary. Starting
// it also points the client library at it: region-query hosts, CA bundle, empty region store.
class Emulator {
 public:
  // Started at first use; stopped when the test binary exits.
  static Emulator& shared();
  // shared(), after a reset: no accounts, buckets, faults, log or clock offset.
  static Emulator& fresh();

  int port() const { return port_; }
  const std::vector<std::string>& ucHosts() const { return ucHosts_; }
  const std::string& caPath() const { return ca_; }
  const std::vector<EmulatorAccount>& accounts() const { return accounts_; }
  // "<service>-<region>.kodo.localhost:<port>", e.g. host("rs", "z0")
  std::string host(std::string_view service, std::string_view region) const;

  // Control API; a failing call fails the running test.
  void reset();
  void addAccount(const std::string& ak, const std::string& sk);
  void addBucket(const std::string& ak, const std::string& name, bool isPrivate,
                 const std::string& region = "z0", const std::vector<std::string>& domains = {});
  void putObject(const std::string& bucket, const std::string& key, std::string_view bytes,
                 const std::string& contentType = "");
  // An object of the archive storage class, restored or not.
  void putArchived(const std::string& bucket, const std::string& key, std::string_view bytes,
                   bool restored = false);
  // An object of any storage class (0–5), with a restore state for archived ones (1 restoring,
  // 2 restored).
  void putClassed(const std::string& bucket, const std::string& key, std::string_view bytes,
                  int type, int restoreStatus = 0);
  // How long a restore takes; the storage clock moved on by `seconds`.
  void setRestoreDelay(int64_t seconds);
  void advanceClock(int64_t seconds);
  std::optional<std::string> getObject(const std::string& bucket, const std::string& key);
  nlohmann::json listObjects(const std::string& bucket);
  // As another client's delete; a missing object is no failure.
  void deleteObject(const std::string& bucket, const std::string& key);
  void addFault(const nlohmann::json& fault);
  void clearFaults();
  // {"rules","injected","byKind"}: faults fired since the last reset, in all and per kind.
  nlohmann::json faultCounts();
  std::vector<LoggedRequest> log();
  void clearLog();
  void setClockOffset(int64_t seconds);
  // Raw JSON answers of the region queries for one bucket; null keeps the normal answer.
  void regionOverride(const std::string& bucket, const nlohmann::json& v4, const nlohmann::json& v2);
  void clearRegionOverrides();
  // Every list answer holds at most `size` items while more follow; none: the request's limit.
  void setPageSize(std::optional<int> size);

  // Points the library at this emulator again and forgets stored region answers.
  void configureClient();

  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

 private:
  Emulator();
  struct Answer {
    long status = 0;
    std::string body;
  };
  Answer control(const std::string& method, const std::string& pathAndQuery, std::string_view body,
                 const std::string& contentType = "application/json");
  nlohmann::json controlJson(const std::string& method, const std::string& pathAndQuery,
                             const nlohmann::json& body);

  pid_t pid_ = -1;
  int stdoutFd_ = -1;
  int port_ = 0;
  std::vector<std::string> ucHosts_;
  std::string ca_;
  std::string controlUrl_;
  std::string controlToken_;
  std::vector<EmulatorAccount> accounts_;
};

// Requests of the log that went to `host` (name without port).
std::vector<LoggedRequest> requestsTo(const std::vector<LoggedRequest>& log, std::string_view host);

}  // namespace tarnwick::test
