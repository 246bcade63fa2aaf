/*
 * Logs the failures of detached tasks here, so the header's spawn template needs no logging
 * include.
 */
#include "platform/sync.hpp"

#include <fmt/format.h>

#include "log.hpp"

namespace vesk::platform::detail {

void report_task_failure(std::string_view name, std::string_view what) {
    vesk_log(log::ERROR, "task", fmt::format("background task {} failed: {}", name, what));
}

}  // namespace vesk::platform::detail
