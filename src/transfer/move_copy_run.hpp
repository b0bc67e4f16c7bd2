#pragma once
#include <functional>

#include "kodo/error.hpp"
#include "objects/prefix_walk.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

// One run of a queued move or copy of the object task.Bucket:RemotePath to DestBucket:DestKey,
// replacing an object there only when task.Overwrite is set.
// Invariants: success is answered only when the service did the work, as shown by its answer
// or, when the answer was lost, by stats (a move: the source gone and the destination holding
// the source's hash; a copy: the destination holding it); a failure leaves the source where it
// was unless the move is proven done, so running the task again finishes it.
// `keep` is called with the source's hash in the task right before the request is sent, to save
// it where a run after a kill in flight finds it.
kodo::Result<void> moveOrCopyObject(objects::ObjectStore& store, Task& task,
                                    const std::function<void(Task&)>& keep = {});

}  // namespace tarnwick
