/*
 * Finds which hosts serve a bucket by asking the region-query hosts over HTTP and keeping the
 * answers in a process-wide store. A lookup builds a store key, lets the store return a live
 * answer or run the query, and turns the parsed answer into base URLs with a scheme. Form 4 lists
 * hosts per service and form 2 yields one rsf host; the form is part of the key, so the two never
 * mix. The store and the list of query hosts are shared state, each behind its own mutex. Threads
 * that miss on the same key wait for one query instead of each sending their own.
 */
#include "kodo/endpoints.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "kodo/request.hpp"
#include "kodo/url.hpp"

namespace kodo {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Blank pieces are dropped, so "a, ,b," gives {"a", "b"} and an empty text gives an empty list.
std::vector<std::string> splitHosts(std::string_view text) {
  std::vector<std::string> hosts;
  while (true) {
    auto comma = text.find(',');
    // With no comma left, `comma` is npos and substr takes the whole rest, so the last piece is
    // handled before the loop ends.
    auto piece = trimBlanks(text.substr(0, comma));
    if (!piece.empty()) hosts.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return hosts;
}

std::mutex hostsMu;
// Guarded by hostsMu. The optional tells "not read yet" from a list that was set, even one set to
// empty.
std::optional<std::vector<std::string>> currentHosts;

// ---- the store of region answers, shared by the whole process ----

struct ServiceHosts {
  std::vector<std::string> domains;  // preferred
  std::vector<std::string> old;      // alternative
};

// Read-only once it is behind an AnswerPtr, so callers may use it without the store's lock, even
// after its entry was replaced or cleared.
struct RegionAnswer {
  std::map<std::string, ServiceHosts> services;  // form 4, by service name
  std::string rsfHost;                            // form 2
  // At zero or below, the answer goes to the callers waiting for it but is not stored.
  int64_t ttlSeconds = 0;
};

using AnswerPtr = std::shared_ptr<const RegionAnswer>;

// One query in progress. The caller that runs it fills this in under the store's mutex; waiters
// look at `result` only after `done` is true.
struct Flight {
  bool done = false;
  Result<AnswerPtr> result = std::unexpected(Error::local(""));
};

struct Stored {
  AnswerPtr answer;
  // Not later than expiresAt. Between the two the answer is still handed out while one caller
  // renews it.
  Clock::time_point renewAt;
  Clock::time_point expiresAt;
};

class RegionStore {
 public:
  // Answers a stored answer of `key` while it lives; otherwise (or once it is due for renewal)
  // runs `query`, and only once for all callers that need the same key at the same moment.
  template <typename Query>
  Result<AnswerPtr> get(const std::string& key, bool renewAfterHalf, std::stop_token stop,
                        Query&& query) {
    std::unique_lock lock(mu_);
    while (true) {
      auto now = Clock::now();
      auto stored = answers_.find(key);
      auto flying = flights_.find(key);
      bool live = stored != answers_.end() && now < stored->second.expiresAt;
      // During a renewal the other callers get the old answer at once; only the one that started
      // the renewal waits for it.
      if (live && (now < stored->second.renewAt || flying != flights_.end()))
        return stored->second.answer;

      if (!live && flying != flights_.end()) {
        // A reference of its own is needed: the wait gives up the lock, and the entry is erased
        // from flights_ before the waiter wakes.
        auto flight = flying->second;
        if (!cv_.wait(lock, stop, [&] { return flight->done; })) return std::unexpected(Error::canceled());
        // a leader that was canceled answers nothing for the others: ask again
        if (!flight->result && flight->result.error().isCanceled()) continue;
        return flight->result;
      }

      // From here this caller runs the query for the key. The flight is entered before the lock is
      // released, so later callers find it.
      auto flight = std::make_shared<Flight>();
      flights_[key] = flight;
      std::optional<AnswerPtr> fallback;
      // Copied now, because `stored` may no longer be valid once the lock is released, for
      // instance after clear().
      if (live) fallback = stored->second.answer;
      // The query may take long; without the lock, lookups of other keys go on meanwhile.
      lock.unlock();
      Result<AnswerPtr> result = query();
      lock.lock();
      if (result) {
        // The lifetime counts from the arrival of the answer. A ttl of 3600 with renewAfterHalf is
        // due for renewal after 1800 seconds and expires after 3600.
        auto ttl = std::chrono::seconds((*result)->ttlSeconds);
        auto at = Clock::now();
        if (ttl.count() > 0)
          answers_[key] = Stored{*result, renewAfterHalf ? at + ttl / 2 : at + ttl, at + ttl};
      } else if (fallback && !result.error().isCanceled()) {
        // renewal failed, but the old answer has not expired yet
        result = *fallback;
      }
      // Failures are passed to the waiters too but not stored, so the next call asks again.
      flight->result = result;
      flight->done = true;
      flights_.erase(key);
      cv_.notify_all();
      return result;
    }
  }

  // A query already running is not touched; its answer is still stored when it arrives.
  void clear() {
    std::lock_guard lock(mu_);
    answers_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<std::string, Stored> answers_;
  std::map<std::string, std::shared_ptr<Flight>> flights_;
};

RegionStore& regionStore() {
  static RegionStore store;
  return store;
}

// The scheme setting stays out of the key because hosts are stored as received and get their
// scheme later. The order of ucHosts counts; blanks around them do not.
std::string storeKey(std::string_view form, const RegionQuery& q) {
  std::string key(form);
  key += '\n' + q.accessKey + '\n' + q.bucket + '\n';
  for (auto& h : q.ucHosts) key += std::string(trimBlanks(h)) + ',';
  return key;
}

// Anything but an array gives an empty list, and elements of other types are skipped, so an
// unexpected answer does not throw here.
std::vector<std::string> stringList(const json& j) {
  std::vector<std::string> out;
  if (!j.is_array()) return out;
  for (auto& e : j)
    if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
  return out;
}

// Null for a missing name or a non-object. The pointer leads into `j` and is valid only as long as
// `j` is.
const json* member(const json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

int64_t integerOr(const json* j, int64_t fallback) {
  return j && j->is_number_integer() ? j->get<int64_t>() : fallback;
}

// Services come from the first host entry, but the lifetime is the smallest ttl of all entries:
// 300 and 100 give 100. Without a ttl it is 0, so the answer is not stored.
Result<AnswerPtr> readForm4(const json& body) {
  const json* hosts = member(body, "hosts");
  if (!hosts || !hosts->is_array() || hosts->empty())
    return std::unexpected(Error::local("no region from provider"));
  auto answer = std::make_shared<RegionAnswer>();
  std::optional<int64_t> ttl;
  for (auto& entry : *hosts) {
    if (const json* t = member(entry, "ttl"); t && t->is_number_integer())
      ttl = std::min(ttl.value_or(t->get<int64_t>()), t->get<int64_t>());
  }
  answer->ttlSeconds = ttl.value_or(0);
  const json& first = (*hosts)[0];
  // These names must match serviceName(), which endpointsOf() uses for its lookup.
  for (auto name : {"up", "rs", "rsf", "io", "io_src", "api", "uc"}) {
    const json* service = member(first, name);
    if (!service) continue;
    ServiceHosts hs;
    if (const json* d = member(*service, "domains")) hs.domains = stringList(*d);
    if (const json* o = member(*service, "old")) hs.old = stringList(*o);
    answer->services[name] = std::move(hs);
  }
  return AnswerPtr(std::move(answer));
}

// Takes the first usable string of rsf.acc.main. Missing levels leave rsfHost empty rather than
// failing; findRsfHost() turns that into an error.
AnswerPtr readForm2(const json& body) {
  auto answer = std::make_shared<RegionAnswer>();
  answer->ttlSeconds = integerOr(member(body, "ttl"), 0);
  if (const json* rsf = member(body, "rsf"))
    if (const json* acc = member(*rsf, "acc"))
      if (const json* main = member(*acc, "main")) {
        auto list = stringList(*main);
        if (!list.empty()) answer->rsfHost = list.front();
      }
  return answer;
}

const char* serviceName(Service s) {
  switch (s) {
    case Service::Up: return "up";
    case Service::Rs: return "rs";
    case Service::Rsf: return "rsf";
    case Service::Io: return "io";
    case Service::IoSrc: return "io_src";
    case Service::Api: return "api";
    case Service::Uc: return "uc";
  }
  return "";
}

// A service the answer does not name gives empty Endpoints, not an error. The accelerated list is
// not filled here.
Endpoints endpointsOf(const RegionAnswer& answer, Service service, bool useHttps) {
  Endpoints e;
  auto it = answer.services.find(serviceName(service));
  if (it != answer.services.end()) {
    for (auto& h : it->second.domains) e.preferred.push_back(endpointWithScheme(h, useHttps));
    for (auto& h : it->second.old) e.alternative.push_back(endpointWithScheme(h, useHttps));
  }
  return e;
}

}  // namespace

// The first place of a host wins: preferred {a, b} with alternative {b, c} gives a, b, c. Whole
// strings are compared, so the same host under http and https stays twice.
std::vector<std::string> Endpoints::ordered() const {
  std::vector<std::string> out;
  for (auto* list : {&accelerated, &preferred, &alternative})
    for (auto& h : *list)
      if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  return out;
}

std::string endpointWithScheme(std::string_view host, bool useHttps) {
  host = trimBlanks(host);
  if (host.starts_with("http://") || host.starts_with("https://")) return std::string(host);
  return (useHttps ? "https://" : "http://") + std::string(host);
}

std::vector<std::string> regionQueryHosts() {
  std::lock_guard lock(hostsMu);
  if (!currentHosts) {
    const char* env = std::getenv("TARNWICK_UC_HOSTS");
    auto fromEnv = env ? splitHosts(env) : std::vector<std::string>{};
    // A setting made up of commas and blanks counts as unset and gives the defaults.
    currentHosts = fromEnv.empty() ? std::vector<std::string>{"uc.qiniuapi.com", "kodo-config.qiniuapi.com",
                                                              "uc.qbox.me"}
                                   : fromEnv;
  }
  return *currentHosts;
}

void setRegionQueryHosts(std::vector<std::string> hosts) {
  std::lock_guard lock(hostsMu);
  // Setting a list before the first read also keeps the environment from being read.
  currentHosts = std::move(hosts);
}

Endpoints ucEndpoints(const std::vector<std::string>& ucHosts, bool useHttps) {
  Endpoints e;
  for (auto& h : ucHosts)
    if (!trimBlanks(h).empty()) e.preferred.push_back(endpointWithScheme(h, useHttps));
  return e;
}

// The stored answer covers all services of the bucket, so asking for a second service needs no new
// query while it lives.
Result<Endpoints> findServiceEndpoints(const RegionQuery& q, Service service, std::stop_token stop) {
  auto answer = regionStore().get(storeKey("v4", q), true, stop, [&]() -> Result<AnswerPtr> {
    HttpRequest request;
    request.method = "GET";
    // the form-4 query takes both values as they are
    request.url = "/v4/query?ak=" + q.accessKey + "&bucket=" + q.bucket;
    RequestOptions options;
    options.triesPerHost = 3;
    auto response = sendRequest(ucEndpoints(q.ucHosts, q.useHttps), request, options, stop);
    if (!response) return std::unexpected(response.error());
    auto body = decodeJsonBody(*response);
    if (!body) return std::unexpected(body.error());
    return readForm4(*body);
  });
  if (!answer) return std::unexpected(answer.error());
  return endpointsOf(**answer, service, q.useHttps);
}

Result<std::string> findRsfHost(const RegionQuery& q, std::stop_token stop) {
  // No early renewal here: the answer is used for its whole ttl, and the next caller after that
  // waits for a new one.
  auto answer = regionStore().get(storeKey("v2", q), false, stop, [&]() -> Result<AnswerPtr> {
    HttpRequest request;
    request.method = "GET";
    request.url = "/v2/query?ak=" + QueryEscape(q.accessKey) + "&bucket=" + QueryEscape(q.bucket);
    RequestOptions options;
    options.triesPerHost = 3;
    // this query goes over https whatever the client's setting
    auto response = sendRequest(ucEndpoints(q.ucHosts, true), request, options, stop);
    if (!response) return std::unexpected(response.error());
    auto body = decodeJsonBody(*response);
    if (!body) return std::unexpected(body.error());
    return readForm2(*body);
  });
  if (!answer) {
    Error e = answer.error();
    // Added outside the store, so callers sharing one failed query each put the prefix on their
    // own copy.
    if (!e.isCanceled()) e.text = "query region error, " + e.text;
    return std::unexpected(std::move(e));
  }
  // Such an answer is stored like others, so with a positive ttl this failure repeats from the
  // store until it expires.
  if ((*answer)->rsfHost.empty())
    return std::unexpected(Error::local("can't get region rsf host with bucket:" + q.bucket));
  return endpointWithScheme((*answer)->rsfHost, q.useHttps);
}

Result<Endpoints> readServiceEndpoints(const nlohmann::json& body, Service service, bool useHttps) {
  auto answer = readForm4(body);
  if (!answer) return std::unexpected(answer.error());
  return endpointsOf(**answer, service, useHttps);
}

std::string readRsfHost(const nlohmann::json& body) { return readForm2(body)->rsfHost; }

void clearRegionCache() { regionStore().clear(); }

}  // namespace kodo
