#include <curl/curl.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/app.hpp"
#include "host/app_bindings.hpp"
#include "host/bridge.hpp"
#include "host/browser_host.hpp"
#include "host/launcher.hpp"
#include "host/native_window.hpp"
#include "host/run_options.hpp"
#include "host/window_options.hpp"

namespace {

using tarnwick::App;
using tarnwick::Bridge;

std::expected<void, std::string> runBrowser(const tarnwick::RunOptions& run, App& app,
                                            const Bridge& bridge) {
  // SIGINT and SIGTERM end the run through one waiting thread
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);

  static tarnwick::BrowserHost host(bridge);
  // The signal thread and this one both stop the host; joining its server
  // thread twice would hang, so only the first stop runs and the other waits.
  static std::once_flag stopped;
  static auto stopHost = [] { std::call_once(stopped, [] { host.stop(); }); };
  if (auto started = host.start(run.port); !started) return started;
  app.startup(&host);
  auto launch = host.writeLaunchFile();
  if (!launch) return std::unexpected(launch.error());

  std::cout << "tarnwick is serving on " << host.address() << "\n"
            << "open this file in a browser to use it: " << *launch << std::endl;
  if (run.openBrowser) tarnwick::openWithDesktop(*launch);

  std::thread([stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopHost();
  }).detach();
  host.waitForQuit();
  stopHost();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  auto run = tarnwick::parseRunOptions({argv + 1, argv + argc});
  if (!run) {
    std::fprintf(stderr, "Error: %s\n", run.error().c_str());
    return 2;
  }
  if (run->browser) {
    // block before any thread starts, so only the waiting thread takes them
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);

  // The application object and its threads live until the process ends.
  auto* app = new App();
  static Bridge bridge;
  tarnwick::bindApp(bridge, *app);

  std::expected<void, std::string> result;
  if (run->browser) {
    result = runBrowser(*run, *app, bridge);
  } else {
    tarnwick::WindowOptions options;
    options.bridge = &bridge;
    options.startup = [app](tarnwick::HostContext* context) { app->startup(context); };
    result = tarnwick::runNativeWindow(options);
  }

  int status = 0;
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    status = 1;
  }
  // Closing quits at once: worker, reporter and call threads are not waited for.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
