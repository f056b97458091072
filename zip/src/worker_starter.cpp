#include "zip/worker_starter.h"

#include <utility>

namespace tovik {

std::thread start_worker(const WorkerStarter& starter, std::function<void()> body) {
    return starter ? starter(std::move(body)) : std::thread(std::move(body));
}

}  // namespace tovik
