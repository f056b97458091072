// How the archive writer and the archive check start their worker threads.
#pragma once

#include <functional>
#include <thread>

namespace tovik {

// Starts a worker thread, or throws std::system_error as std::thread does
// when the system refuses one. Tests give their own, to see what refused
// threads come to.
using WorkerStarter = std::function<std::thread(std::function<void()> body)>;

// Starts `body` with `starter`, or as a std::thread when there is none.
std::thread start_worker(const WorkerStarter& starter, std::function<void()> body);

}  // namespace tovik
