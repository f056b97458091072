#include "zip/worker_starter.h"

#include <utility>

namespace tovik {

WorkerStarter start_worker = [](std::function<void()> body) { return std::thread(std::move(body)); };

}  // namespace tovik
