/*
 * Sets up the default spdlog logger and sends messages to it with control characters stripped.
 * init picks a sink, then a level: parse_filter reads the environment's directive first and the
 * build configuration's second, with Error as the last resort. Messages sent before init go to
 * whatever default logger spdlog has at that time.
 */
#include "diag.hpp"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "config/build.hpp"
#include "config/core.hpp"
#include "text.hpp"

namespace vesk::diag {

namespace {

// Ignores surrounding blanks and ASCII case, so " Warning " gives Warn; an unknown or empty word
// gives none.
std::optional<Level> level_named(std::string_view w) {
    auto l = text::to_lower_ascii(text::trim(w));
    if (l == "trace") return Level::Trace;
    if (l == "debug") return Level::Debug;
    if (l == "info") return Level::Info;
    if (l == "warn" || l == "warning") return Level::Warn;
    if (l == "error") return Level::Error;
    if (l == "off") return Level::Off;
    return std::nullopt;
}

spdlog::level::level_enum to_spd(Level l) {
    switch (l) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
        case Level::Off: return spdlog::level::off;
    }
    return spdlog::level::err;
}

}  // namespace

std::optional<Level> parse_filter(std::string_view directive) {
    size_t pos = 0;
    // The bound is inclusive so that an empty last part, as in "foo=debug,", is still a valid
    // substr position. In "foo=debug,WARN" the first part is skipped for its "=" and the second
    // gives Warn.
    while (pos <= directive.size()) {
        auto comma = directive.find(',', pos);
        auto part = directive.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        if (part.find('=') == std::string_view::npos)
            if (auto l = level_named(part)) return l;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return std::nullopt;
}

void init(bool discard) {
    static bool done = false;
    // The first call decides: a later one changes nothing, even with another value of discard.
    if (done) return;
    done = true;
    std::shared_ptr<spdlog::logger> logger;
    if (discard) {
        logger = std::make_shared<spdlog::logger>("vesk", std::make_shared<spdlog::sinks::null_sink_mt>());
    } else if (!config::env_var("NO_COLOR").value_or("").empty()) {
        logger = std::make_shared<spdlog::logger>("vesk", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    } else {
        logger = std::make_shared<spdlog::logger>("vesk", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
    }
    std::optional<Level> level;
    // A directive without a bare level, such as "foo=debug", leaves level empty, so the build
    // setting is asked next.
    if (auto own = config::env_var("SPDLOG_LEVEL")) level = parse_filter(*own);
    if (!level) level = parse_filter(config::build::log_level());
    logger->set_level(to_spd(level.value_or(Level::Error)));
    spdlog::set_default_logger(std::move(logger));
}

// Messages carry server and error text; standard error is a terminal too.
void warn(std::string_view message) { spdlog::warn("{}", text::strip_controls(message)); }
// The message is passed as an argument, not as the format string, so braces in it are printed as
// they are.
void debug(std::string_view message) { spdlog::debug("{}", text::strip_controls(message)); }

}  // namespace vesk::diag
