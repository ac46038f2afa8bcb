#pragma once
// Many songs at once: each on one of `jobs` worker threads, results handed
// back on the calling thread in the order of the list.
#include <cstddef>
#include <functional>

// Runs work(i) for every i below `count`, on up to `jobs` threads. On the
// calling thread, finished(i) runs for each i in order, as soon as i and all
// before it are done, and tick() runs every tenth of a second while the work
// goes on. work must not throw; what finished or tick throws ends the
// batch once the songs being worked on are done, and is passed on. The
// terminating signals go to the calling thread alone, so that their handler
// never runs inside a worker's write.
void RunBatch(size_t count, unsigned jobs, const std::function<void(size_t)>& work,
              const std::function<void(size_t)>& finished, const std::function<void()>& tick = {});
