#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "host/app_bindings.hpp"
#include "host/bridge.hpp"
#include "host/browser_host.hpp"
#include "host/browser_port.hpp"
#include "host/launcher.hpp"
#include "host/run_options.hpp"
#include "host/single_instance.hpp"
#include "host/start_trace.hpp"
#include "host/usage_text.hpp"
#include "platform/child_environment.hpp"
#include "host/window_module.hpp"
#include "host/window_options.hpp"
#include "platform/paths.hpp"
#include "transfer/transfer_manager.hpp"

namespace {

using tarnwick::App;
using tarnwick::Bridge;

// SIGINT and SIGTERM reach whichever thread does not block them, also threads
// that libraries start before main; the handler only wakes the stop thread.
int stopPipe[2] = {-1, -1};

extern "C" void onStopSignal(int) {
  char byte = 1;
  [[maybe_unused]] auto written = write(stopPipe[1], &byte, 1);
}

void catchStopSignals() {
  if (pipe2(stopPipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Runs `stop` on a thread of its own once SIGINT or SIGTERM arrives.
void onStopSignals(void (*stop)()) {
  if (stopPipe[0] < 0) return;
  std::thread([stop] {
    pthread_setname_np(pthread_self(), "tw-signal");
    char byte = 0;
    while (read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    stop();
  }).detach();
}

App* theApp = nullptr;

// Every way out: the last change of the queue reaches the disk first, but a disk that
// hangs does not keep the program from ending.
[[noreturn]] void finish(int status) {
  tarnwick::stopAnsweringLaterStarts();
  if (theApp && !theApp->transfers().flushQueue(std::chrono::seconds(2)))
    std::fprintf(stderr, "Warning: the last change of the transfer queue may not have been saved\n");
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

std::expected<void, std::string> runBrowser(const tarnwick::RunOptions& run, App& app,
                                            const Bridge& bridge, const std::string& stateFolder) {
  static tarnwick::BrowserHost host(bridge);
  // The signal thread and this one both stop the host; joining its server
  // thread twice would hang, so only the first stop runs and the other waits.
  static std::once_flag stopped;
  static auto stopHost = [] {
    std::call_once(stopped, [] {
      tarnwick::stopAnsweringLaterStarts();  // its launch file goes with it
      host.stop();
    });
  };
  // Without --port the user's own port is asked for first, so the page's
  // origin and its stored settings stay the same from run to run.
  bool ownPort = run.port == 0;
  int port = ownPort ? tarnwick::preferredBrowserPort(getuid()) : run.port;
  if (auto started = host.start(port, ownPort); !started) return started;
  app.startup(&host);
  auto launch = host.writeLaunchFile();
  if (!launch) return std::unexpected(launch.error());

  std::cout << "tarnwick is serving on " << host.address() << "\n"
            << "open this file in a browser to use it: " << *launch << std::endl;
  if (run.openBrowser) tarnwick::openWithDesktop(*launch);
  tarnwick::answerLaterStarts(stateFolder, *launch, {});

  onStopSignals(+[] { stopHost(); });
  host.waitForQuit();
  stopHost();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  tarnwick::startTrace("main");
  tarnwick::platform::rememberUserEnvironment();
  auto run = tarnwick::parseRunOptions({argv + 1, argv + argc});
  if (!run) {
    std::fprintf(stderr, "Error: %s\n", run.error().c_str());
    return 2;
  }
  if (run->help || run->version) {
    std::cout << (run->help ? tarnwick::usageText() : tarnwick::versionText()) << std::flush;
    return 0;
  }
  const std::string stateFolder = tarnwick::platform::stateFolder();
  if (auto handedOver = tarnwick::claimStateFolder(stateFolder, *run)) return *handedOver;
  catchStopSignals();
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The application object and its threads live until the process ends.
  auto* app = theApp = new App();
  tarnwick::startTrace("app-made");
  // The queue and the transfer settings come back before any page connects.
  app->transfers().attachStateFolder(stateFolder);
  static Bridge bridge;
  tarnwick::bindApp(bridge, *app);

  std::expected<void, std::string> result;
  if (run->browser) {
    result = runBrowser(*run, *app, bridge, stateFolder);
  } else {
    // The window has no loop of ours to stop; a stop signal ends the program as closing does.
    onStopSignals(+[] { finish(0); });
    tarnwick::WindowOptions options;
    options.bridge = &bridge;
    options.startup = [app, stateFolder](tarnwick::HostContext* context) {
      // The window is there: a later start need not wait for the startup (a slow keyring).
      tarnwick::answerLaterStarts(stateFolder, {}, [context] { context->presentWindow(); });
      app->startup(context);
    };
    options.closeNeedsAsking = [app] { return app->ActiveTransfers() > 0; };
    auto runWindow = tarnwick::loadWindowModule(TARNWICK_MODULE_DIR);
    tarnwick::startTrace("module-loaded");
    std::string error;
    if (!runWindow)
      result = std::unexpected(runWindow.error());
    else if (!(*runWindow)(options, error))
      result = std::unexpected(error);
  }

  int status = 0;
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    status = 1;
  }
  // Closing quits at once: worker, reporter and call threads are not waited for.
  finish(status);
}
