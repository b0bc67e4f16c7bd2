#include "host/browser_host.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <limits>
#include <string>

#include "host/bridge.hpp"
#include "host/call_runner.hpp"
#include "host/content_policy.hpp"
#include "host/page_files.hpp"
#include "host/worker_pool.hpp"
#include "kodo/encoding.hpp"

namespace tarnwick {

// One connected page's queue of pushed events, each with its name.
struct EventSubscriber {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> queue;
  bool closed = false;
};

namespace {

constexpr const char* kTokenHeader = "X-Tarnwick-Token";
constexpr const char* kDropPath = "/__bridge/drop";
constexpr std::size_t kMaxQueuedEvents = 256;  // a page that stopped reading loses old pushes

// Events whose payload is the whole of what they show: a newer one makes any not yet sent moot.
// A page that reads slowly (a long list to draw) would otherwise replay old lists one by one and
// show a task added since seconds late.
bool replacesOlder(std::string_view event) { return event == "TransferUpdate"; }

// Each "TransferDelta" carries only its own changes, so none is ever merged into another. A page
// that falls behind by a full queue loses all but its newest delta instead of its oldest events:
// the newest one's number then shows the gap, and the page asks for the whole list again.
constexpr std::string_view kDeltaEvent = "TransferDelta";

void makeRoom(std::deque<std::pair<std::string, std::string>>& queue) {
  if (queue.size() < kMaxQueuedEvents) return;
  size_t newest = queue.size();
  for (size_t i = queue.size(); i-- > 0;)
    if (queue[i].first == kDeltaEvent) {
      newest = i;
      break;
    }
  if (newest < queue.size()) {
    std::deque<std::pair<std::string, std::string>> kept;
    for (size_t i = 0; i < queue.size(); ++i)
      if (queue[i].first != kDeltaEvent || i == newest) kept.push_back(std::move(queue[i]));
    queue.swap(kept);
  }
  if (queue.size() >= kMaxQueuedEvents) queue.pop_front();
}

// Tokens and names that must not be guessed: no random source, no server.
std::string randomHex(std::size_t bytes) {
  auto hex = kodo::randomHex(bytes);
  if (!hex) std::abort();
  return *hex;
}

bool sameSecret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// Connections are served by a pool that keeps a few threads and grows while event streams,
// file requests and slow calls hold theirs.
class ConnectionPool : public httplib::TaskQueue {
 public:
  ConnectionPool() : pool_({"tw-http", 3, 64, std::chrono::seconds(5)}) {}
  void enqueue(std::function<void()> fn) override { pool_.submit(std::move(fn)); }
  void shutdown() override { pool_.shutdown(); }

 private:
  WorkerPool pool_;
};

bool isOctets(const httplib::Request& req) {
  return req.get_header_value("Content-Type") == "application/octet-stream";
}

bool isJson(const httplib::Request& req) {
  auto type = req.get_header_value("Content-Type");
  return type == "application/json" || type.starts_with("application/json;");
}

}  // namespace

BrowserHost::BrowserHost(const Bridge& bridge)
    : bridge_(bridge), server_(std::make_unique<httplib::Server>()), token_(randomHex(32)) {}

BrowserHost::~BrowserHost() { stop(); }

std::string BrowserHost::address() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

bool BrowserHost::hostAllowed(const std::string& host) const {
  auto port = ":" + std::to_string(port_);
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

bool BrowserHost::originAllowed(const std::string& origin) const {
  auto port = ":" + std::to_string(port_);
  return origin == "http://127.0.0.1" + port || origin == "http://localhost" + port;
}

void BrowserHost::route() {
  auto& svr = *server_;
  // Long calls and event streams each hold a thread.
  svr.new_task_queue = [] { return new ConnectionPool(); };
  // Dropped files are as large as the disk lets them be; calls are held to the bridge's limit below.
  svr.set_payload_max_length(std::numeric_limits<size_t>::max());
  svr.set_keep_alive_max_count(1000);
  // headers and body go out in separate writes; without this each answer waits for a delayed ACK
  svr.set_tcp_nodelay(true);
  // The library's default SO_REUSEPORT would let a second tarnwick of the same
  // user listen on this port too and share its connections at random.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });

  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req.get_header_value("Host"))) {
      refuse(res, 403, "forbidden host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && !originAllowed(req.get_header_value("Origin"))) {
      refuse(res, 403, "forbidden origin");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.starts_with("/__bridge/")) {
      if (!sameSecret(req.get_header_value(kTokenHeader), token_)) {
        refuse(res, 401, "missing or wrong token");
        return httplib::Server::HandlerResponse::Handled;
      }
      const bool drop = req.path == kDropPath;
      if (req.method == "POST" && !(drop ? isOctets(req) : isJson(req))) {
        refuse(res, 415, drop ? "octet-stream bodies only" : "JSON bodies only");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (req.path != kDropPath &&
        req.get_header_value<uint64_t>("Content-Length") > Bridge::kMaxMessageBytes) {
      refuse(res, 413, "too large");
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  svr.Post("/__bridge/call", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(answerText(bridge_.handleMessage(req.body)), "application/json");
  });

  svr.Get("/__bridge/events", [this](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<EventSubscriber>();
    {
      std::lock_guard lock(mu_);
      subscribers_.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock lock(sub->mu);
          // a short ping finds a page that went away soon (the second write to it fails)
          sub->cv.wait_for(lock, std::chrono::seconds(3),
                           [&] { return sub->closed || !sub->queue.empty(); });
          if (sub->closed) {
            sink.done();
            return false;
          }
          if (sub->queue.empty()) {
            lock.unlock();
            return sink.write(": ping\n\n", 8);
          }
          std::string block;
          while (!sub->queue.empty()) {
            block += "data: " + sub->queue.front().second + "\n\n";
            sub->queue.pop_front();
          }
          lock.unlock();
          return sink.write(block.data(), block.size());
        },
        [this, sub](bool) { dropSubscriber(sub); });
  });

  svr.Post("/__bridge/window", [this](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body, nullptr, false);
    if (message.is_object() && message.value("window", "") == "quit") {
      std::lock_guard lock(mu_);
      quit_ = true;
      quitCv_.notify_all();
    }
    res.set_content("null", "application/json");
  });

  svr.Post("/__bridge/dialog", [this](const httplib::Request& req, httplib::Response& res) {
    auto message = nlohmann::json::parse(req.body, nullptr, false);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_string() ||
        !message.contains("paths") || !message["paths"].is_array()) {
      return refuse(res, 400, "malformed dialog answer");
    }
    std::vector<std::string> paths;
    for (auto& p : message["paths"])
      if (p.is_string()) paths.push_back(p.get<std::string>());
    std::shared_ptr<PendingDialog> waiting;
    {
      std::lock_guard lock(mu_);
      auto found = dialogs_.find(message["id"].get<std::string>());
      if (found == dialogs_.end()) return refuse(res, 404, "no such dialog");
      waiting = found->second;
      dialogs_.erase(found);
    }
    waiting->answer.set_value(std::move(paths));
    res.set_content("null", "application/json");
  });

  auto serveFile = [](const httplib::Request& req, httplib::Response& res) {
    const page::PageFile* file = page::find(req.path);
    if (!file) return refuse(res, 404, "not found");
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-store");
    res.set_content(file->data, file->size, file->contentType);
  };
  svr.Get(R"(/(?!__bridge/).*)", serveFile);
  routeDrops();
}

std::expected<void, std::string> BrowserHost::start(int port, bool anyPortIfTaken) {
  route();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  } else {
    port_ = anyPortIfTaken ? server_->bind_to_any_port("127.0.0.1") : -1;
  }
  if (port_ <= 0) return std::unexpected("cannot listen on 127.0.0.1");
  serverThread_ = std::jthread([this] {
    pthread_setname_np(pthread_self(), "tw-listen");
    server_->listen_after_bind();
  });
  // this version of the server library has no readiness signal
  for (int i = 0; i < 500 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return {};
}

void BrowserHost::stop() {
  std::error_code ignoredError;
  {
    std::lock_guard lock(mu_);
    quit_ = true;
    quitCv_.notify_all();
    for (auto& sub : subscribers_) {
      std::lock_guard subLock(sub->mu);
      sub->closed = true;
      sub->cv.notify_all();
    }
    for (auto& [id, waiting] : dialogs_) waiting->answer.set_value({});
    dialogs_.clear();
    // spooled drops nobody asked for
    for (auto& [id, item] : drops_) std::filesystem::remove(item.localPath, ignoredError);
    drops_.clear();
  }
  if (server_) server_->stop();
  if (serverThread_.joinable()) serverThread_.join();
  if (!launchFile_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(launchFile_, ignored);
    launchFile_.clear();
  }
}

void BrowserHost::waitForQuit() {
  std::unique_lock lock(mu_);
  quitCv_.wait(lock, [&] { return quit_; });
}

std::expected<std::string, std::string> BrowserHost::writeLaunchFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir = runtime && *runtime ? runtime : std::filesystem::temp_directory_path();
  auto path = dir / ("tarnwick-" + std::to_string(getpid()) + "-" + randomHex(8) + ".html");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected("cannot write " + path.string());
  std::string url = address() + "#token=" + token_;
  std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                     "<meta http-equiv=\"refresh\" content=\"0;url=" + url +
                     "\"><title>tarnwick</title></head><body><a href=\"" + url +
                     "\">Open tarnwick</a></body></html>\n";
  bool ok = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
  ::close(fd);
  if (!ok) return std::unexpected("cannot write " + path.string());
  launchFile_ = path.string();
  return launchFile_;
}

void BrowserHost::emit(std::string_view event, nlohmann::json payload) {
  emitText(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void BrowserHost::emitOrdered(std::string_view event, const nlohmann::ordered_json& payload) {
  emitText(event, payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void BrowserHost::emitText(std::string_view event, const std::string& payloadText) {
  std::string text = R"({"event":)" +
                     nlohmann::json(std::string(event))
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                     R"(,"payload":)" + payloadText + "}";
  const bool replacing = replacesOlder(event);
  std::lock_guard lock(mu_);
  for (auto& sub : subscribers_) {
    std::lock_guard subLock(sub->mu);
    if (replacing) std::erase_if(sub->queue, [&](const auto& queued) { return queued.first == event; });
    makeRoom(sub->queue);
    sub->queue.emplace_back(std::string(event), text);
    sub->cv.notify_all();
  }
}

void BrowserHost::dropSubscriber(const std::shared_ptr<EventSubscriber>& sub) {
  std::lock_guard lock(mu_);
  std::erase(subscribers_, sub);
  for (auto it = dialogs_.begin(); it != dialogs_.end();) {
    auto& asked = it->second->askedPages;
    std::erase(asked, sub);
    if (!asked.empty()) {
      ++it;
      continue;
    }
    it->second->answer.set_value({});  // every page that was asked has gone away
    it = dialogs_.erase(it);
  }
}

std::expected<std::vector<std::string>, std::string> BrowserHost::openMultipleFilesDialog() {
  return askForPaths(false);
}

std::expected<std::vector<std::string>, std::string> BrowserHost::openFolderDialog() {
  return askForPaths(true);
}

std::expected<std::vector<std::string>, std::string> BrowserHost::askForPaths(bool folder) {
  std::string id = randomHex(8);
  auto waiting = std::make_shared<PendingDialog>();
  auto answer = waiting->answer.get_future();
  {
    std::lock_guard lock(mu_);
    if (subscribers_.empty()) return std::unexpected("no page is connected to choose files");
    if (quit_) return std::vector<std::string>{};
    waiting->askedPages = subscribers_;
    dialogs_.emplace(id, waiting);
  }
  emit("__chooseFiles", folder ? nlohmann::json{{"id", id}, {"folder", true}} : nlohmann::json{{"id", id}});
  if (answer.wait_for(dialogTimeout_) == std::future_status::ready) return answer.get();
  {
    std::lock_guard lock(mu_);
    // unless the answer came in just now, nobody will give it any more
    if (dialogs_.erase(id) == 1) return std::vector<std::string>{};
  }
  return answer.get();
}

void BrowserHost::leaveFullscreen() { emit("__leaveFullscreen", nullptr); }

}  // namespace tarnwick
