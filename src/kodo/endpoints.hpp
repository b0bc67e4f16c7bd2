#pragma once
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"

namespace kodo {

// The hosts of one service in walk order; each entry is a base URL "scheme://host[:port]".
struct Endpoints {
  std::vector<std::string> accelerated;
  std::vector<std::string> preferred;
  std::vector<std::string> alternative;

  // accelerated, preferred, alternative; a host that appears twice is kept once
  std::vector<std::string> ordered() const;
  bool empty() const { return accelerated.empty() && preferred.empty() && alternative.empty(); }
};

// Trims blanks and adds "http://" or "https://" unless the host already has a scheme.
std::string endpointWithScheme(std::string_view host, bool useHttps);

// Region-query hosts: uc.qiniuapi.com, kodo-config.qiniuapi.com, uc.qbox.me unless the
// development setting TARNWICK_UC_HOSTS (comma-separated) replaces them; read once.
std::vector<std::string> regionQueryHosts();
void setRegionQueryHosts(std::vector<std::string> hosts);

// The region-query hosts as one preferred list; blanks trimmed, empty entries dropped.
Endpoints ucEndpoints(const std::vector<std::string>& ucHosts, bool useHttps);

enum class Service { Up, Rs, Rsf, Io, IoSrc, Api, Uc };

// Whose region is asked for, and where; the store of answers is keyed by all but useHttps.
struct RegionQuery {
  std::string accessKey;
  std::string bucket;
  std::vector<std::string> ucHosts;
  bool useHttps = false;  // scheme of the endpoints answered by form 4
};

// Form 4 (/v4/query): the service's hosts of the bucket's region, preferred "domains" and
// alternative "old". Fails with "no region from provider" on an empty "hosts".
Result<Endpoints> findServiceEndpoints(const RegionQuery& query, Service service,
                                       std::stop_token stop = {});

// Form 2 (/v2/query, always over https): the bucket's rsf host as a base URL. Fails with
// "query region error, %s" or "can't get region rsf host with bucket:<bucket>".
Result<std::string> findRsfHost(const RegionQuery& query, std::stop_token stop = {});

// What the two queries take from a decoded answer body: the service's endpoints of a form-4
// answer, and the rsf host of a form-2 answer (empty when it names none).
Result<Endpoints> readServiceEndpoints(const nlohmann::json& body, Service service, bool useHttps);
std::string readRsfHost(const nlohmann::json& body);

// Forgets every stored region answer (tests).
void clearRegionCache();

}  // namespace kodo
