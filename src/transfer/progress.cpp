/*
 * Turns stored upload parts and downloaded pieces into a task's Current and Progress.
 */
#include "transfer/progress.hpp"

namespace tarnwick {

int64_t percentOf(int64_t current, int64_t size) {
  return static_cast<int64_t>(static_cast<double>(current) / static_cast<double>(size) * 100);
}

void onPartStored(Task& task, int64_t part) {
  int64_t current = part * kPartSize;
  int64_t size = task.Size.load();
  // With no known size there is nothing to divide by, so Progress keeps its value.
  if (size <= 0) {
    task.Current = current;
    return;
  }
  // The last part is usually short: part 3 of 10000000 bytes gives 12582912, cut to 10000000.
  if (current > size) current = size;
  task.Current = current;
  task.Progress = percentOf(current, size);
}

kodo::Result<void> ProgressReader::Read(std::string_view piece) {
  auto written = Writer(piece);
  if (!written) return written;
  // fetch_add answers the value before the addition, so the piece is added again here.
  int64_t current = task.Current.fetch_add(static_cast<int64_t>(piece.size())) +
                    static_cast<int64_t>(piece.size());
  if (int64_t size = task.Size.load(); size > 0) task.Progress = percentOf(current, size);
  return {};
}

}  // namespace tarnwick
