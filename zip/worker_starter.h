// How the archive writer and the archive check start their worker threads.
#pragma once

#include <functional>
#include <thread>

namespace tovik {

// Starts a worker thread, or throws std::system_error as std::thread does
// when the system refuses one. Tests replace it.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;
extern WorkerStarter start_worker;

}  // namespace tovik
