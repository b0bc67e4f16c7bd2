/*
 * Settles whether a start goes on as the program of its state folder or hands over to the one
 * already running. claimStateFolder tries the folder's lock and, while another process holds it,
 * asks that process over the instance channel. answerLaterStarts is the other end of the channel:
 * its callback makes the replies that handedOver reads, so both sides must agree on the reply
 * constants.
 */
#include "host/single_instance.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "host/launcher.hpp"
#include "platform/instance_channel.hpp"
#include "platform/instance_lock.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// The running program may still be starting (it answers once its window or launch file is
// there) or ending (it lets go of the lock after writing its queue).
constexpr auto kWaitForRunning = 15s;
constexpr std::string_view kBrowserReply = "browser ";
constexpr std::string_view kClosingReply = "closing";
std::atomic<bool> closing{false};

int handedOver(const std::string& folder, const std::string& reply, const RunOptions& run) {
  std::cout << "tarnwick is already running with the state folder " << folder << "\n";
  // The reply "browser /tmp/a.html" is cut after its first 8 bytes and leaves "/tmp/a.html"; a
  // reply without that prefix counts as a window.
  if (reply.starts_with(kBrowserReply)) {
    std::string launch = reply.substr(kBrowserReply.size());
    std::cout << "open this file in a browser to use it: " << launch << std::endl;
    if (run.openBrowser) openWithDesktop(launch);
  } else {
    std::cout << "its window was brought to the front" << std::endl;
  }
  return 0;
}

}  // namespace

std::optional<int> claimStateFolder(const std::string& folder, const RunOptions& run) {
  if (folder.empty()) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + kWaitForRunning;
  std::string lastError;
  while (true) {
    auto held = platform::lockStateFolder(folder);
    if (!held) {
      std::fprintf(stderr, "Warning: %s; another tarnwick may use the same state folder\n", held.error().c_str());
      return std::nullopt;
    }
    if (*held) return std::nullopt;
    auto reply = platform::askRunningInstance(folder, 3s);
    // A closing reply keeps the loop going, so this start can take the lock itself once the ending
    // program lets go.
    if (reply && *reply != kClosingReply) return handedOver(folder, *reply, run);
    lastError = reply ? "it is ending" : reply.error();
    // Checked after the ask, so at least one ask is made whatever the clock says.
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(100ms);
  }
  std::fprintf(stderr, "Error: another tarnwick holds the state folder %s and does not answer (%s)\n",
               folder.c_str(), lastError.c_str());
  return 1;
}

void answerLaterStarts(const std::string& folder, const std::string& launchFile, std::function<void()> present) {
  if (folder.empty()) return;
  auto served = platform::serveLaterStarts(folder, [launchFile, present = std::move(present)] {
    if (closing) return std::string(kClosingReply);
    // Decided before `present`, which is therefore not called in browser mode.
    if (!launchFile.empty()) return std::string(kBrowserReply) + launchFile;
    if (present) present();
    return std::string("window");
  });
  if (!served)
    std::fprintf(stderr, "Warning: a second start cannot reach this one: %s\n", served.error().c_str());
}

void stopAnsweringLaterStarts() { closing = true; }

}  // namespace tarnwick
