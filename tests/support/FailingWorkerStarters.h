#pragma once
// Worker starters that fail as the system can fail to start a thread: for the tests of what
// becomes of a job whose worker never starts.
#include "PackWorker.h"

#include <memory>
#include <new>
#include <system_error>
#include <array>

namespace testing_support {

struct FailingWorkerStarter {
    const char* name;
    WorkerStarter start;
};

inline std::array<FailingWorkerStarter, 2> FailingWorkerStarters()
{
    return {{
        {"no thread", [](std::unique_ptr<PackJob>, PackChannel) {
             throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
         }},
        {"no memory", [](std::unique_ptr<PackJob>, PackChannel) { throw std::bad_alloc(); }},
    }};
}

} // namespace testing_support
