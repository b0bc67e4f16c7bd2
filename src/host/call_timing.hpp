#pragma once
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace tarnwick {

// For the window bridge benchmark: where a page call spends its time inside this process,
// hop by hop, summed per operation and printed once every `every` calls of it.
class CallTiming {
 public:
  using Clock = std::chrono::steady_clock;
  struct Call {
    std::string op;
    Clock::time_point arrived, answered, onMain;
  };

  explicit CallTiming(int every = 1000) : every_(every) {}

  void add(const Call& call, Clock::time_point replied) {
    std::lock_guard lock(mu_);
    auto& s = sums_[call.op];
    s.toAnswer += ms(call.answered - call.arrived);
    s.toMain += ms(call.onMain - call.answered);
    s.reply += ms(replied - call.onMain);
    if (++s.count < every_) return;
    std::fprintf(stderr,
                 "tarnwick-hops %s over %d calls, mean ms: arrival to answer (hand-off and call) "
                 "%.3f, answer to main loop %.3f, reply %.3f\n",
                 call.op.c_str(), s.count, s.toAnswer / s.count, s.toMain / s.count,
                 s.reply / s.count);
    s = {};
  }

 private:
  static double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
  struct Sums {
    int count = 0;
    double toAnswer = 0, toMain = 0, reply = 0;
  };
  const int every_;
  std::mutex mu_;
  std::map<std::string, Sums> sums_;
};

}  // namespace tarnwick
