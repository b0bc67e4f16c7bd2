#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host_context.hpp"

namespace httplib {
class Server;
}

namespace tarnwick {

class Bridge;
struct EventSubscriber;

// The loopback browser mode: the page and the bridge served on 127.0.0.1 to an
// ordinary browser, HTTP for calls and Server-Sent Events for pushes. Every
// bridge request must carry the run's random token in a header; the Host
// header must name this server and a foreign Origin is refused.
class BrowserHost : public HostContext {
 public:
  explicit BrowserHost(const Bridge& bridge);
  ~BrowserHost() override;

  // Port 0 takes any free port; with `anyPortIfTaken` a port in use falls back to one.
  std::expected<void, std::string> start(int port = 0, bool anyPortIfTaken = false);
  void stop();
  // Blocks until the page asks to quit or stop() is called.
  void waitForQuit();

  int port() const { return port_; }
  std::string address() const;
  const std::string& token() const { return token_; }
  // A file only this user can read that takes a browser to the page with the token.
  std::expected<std::string, std::string> writeLaunchFile();

  void emit(std::string_view event, nlohmann::json payload) override;
  void emitOrdered(std::string_view event, const nlohmann::ordered_json& payload) override;
  std::expected<std::vector<std::string>, std::string> openMultipleFilesDialog() override;
  void leaveFullscreen() override;
  std::expected<std::vector<std::string>, std::string> openFolderDialog() override;
  std::vector<DroppedItem> takeDropped(const std::string& id) override;

  // How long a file request waits for the page's answer before it counts as cancelled.
  void setDialogTimeout(std::chrono::milliseconds timeout) { dialogTimeout_ = timeout; }

 private:
  void route();
  void routeDrops();  // browser_host_drops.cpp
  std::expected<std::vector<std::string>, std::string> askForPaths(bool folder);
  void emitText(std::string_view event, const std::string& payloadText);
  void dropSubscriber(const std::shared_ptr<EventSubscriber>& sub);
  bool hostAllowed(const std::string& host) const;
  bool originAllowed(const std::string& origin) const;

  const Bridge& bridge_;
  std::unique_ptr<httplib::Server> server_;
  std::jthread serverThread_;
  int port_ = 0;
  std::string token_;
  std::string launchFile_;

  std::mutex mu_;
  std::condition_variable quitCv_;
  bool quit_ = false;
  std::vector<std::shared_ptr<EventSubscriber>> subscribers_;
  // A file request waits for the pages it went to; when all of them are gone it is cancelled.
  struct PendingDialog {
    std::promise<std::vector<std::string>> answer;
    std::vector<std::shared_ptr<EventSubscriber>> askedPages;
  };
  std::map<std::string, std::shared_ptr<PendingDialog>> dialogs_;
  std::chrono::milliseconds dialogTimeout_ = std::chrono::minutes(10);
  // Files the page sent by drop, spooled until the page names the folder they go to.
  std::map<std::string, DroppedItem> drops_;
};

}  // namespace tarnwick
