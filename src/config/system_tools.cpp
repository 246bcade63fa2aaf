/*
 * Implements the one-permit lock and fills the tool settings from environment variables. Copies of
 * a lock point at one shared State, so a Permit taken through one copy makes the others wait until
 * that Permit is destroyed. The settings builders read the environment afresh on each call.
 */
#include "config/system_tools.hpp"

#include <condition_variable>
#include <mutex>

#include "config/core.hpp"

namespace vesk::config {

struct FileLock::State {
    std::mutex m;
    std::condition_variable_any cv;
    bool held = false;
};

FileLock::FileLock() : state_(std::make_shared<State>()) {}

FileLock::Permit& FileLock::Permit::operator=(Permit&& o) noexcept {
    if (this != &o) {
        // The permit held so far moves into a local and is released at the end of this block, once
        // the new state is in place. The self-assignment test keeps a permit from giving itself
        // up.
        Permit old(std::move(*this));
        state_ = std::move(o.state_);
    }
    return *this;
}

FileLock::Permit::~Permit() {
    // A moved-from permit has a null state and must release nothing.
    if (!state_) return;
    {
        std::lock_guard lk(state_->m);
        state_->held = false;
    }
    state_->cv.notify_one();
}

std::optional<FileLock::Permit> FileLock::acquire(std::stop_token stop, std::chrono::milliseconds timeout) const {
    std::unique_lock lk(state_->m);
    // The wait returns the predicate's value, so a free permit is granted even if stop was already
    // triggered.
    if (!state_->cv.wait_for(lk, stop, timeout, [&] { return !state_->held; })) return std::nullopt;
    state_->held = true;
    return Permit(state_);
}

std::optional<FileLock::Permit> FileLock::try_acquire() const {
    std::lock_guard lk(state_->m);
    if (state_->held) return std::nullopt;
    state_->held = true;
    return Permit(state_);
}

MessagingConfig MessagingConfig::make_default() {
    return {env_var("DISCORD_BOT_TOKEN"), env_var("TELEGRAM_BOT_TOKEN"), env_var("SLACK_BOT_TOKEN")};
}

uint64_t default_docs_cache_ttl_secs() {
    auto v = env_var("DOCS_CACHE_TTL");
    if (!v) return 600;
    std::string_view s = *v;
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return 600;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 600;
        auto d = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying: at n = 1844674407370955161 a next digit of 5
        // gives exactly UINT64_MAX, while 6 yields the default.
        if (n > (UINT64_MAX - d) / 10) return 600;
        n = n * 10 + d;
    }
    return n;
}

SystemToolsConfig SystemToolsConfig::make_default() {
    SystemToolsConfig c;
    auto docs_env = env_var("DOCS_ENABLED");
    c.docs_enabled = (docs_env && parse_bool(*docs_env)) || env_var("DOCS_SOURCE_DIR").has_value();
    c.docs_cache_ttl_secs = default_docs_cache_ttl_secs();
    if (auto d = env_var("DOCS_SOURCE_DIR")) c.docs_source_dir = std::filesystem::path(*d);
    if (auto v = env_var("VENDOR_APIS_ENABLED")) c.vendor_apis_enabled = parse_bool(*v);
    if (auto v = env_var("LOCAL_VENDOR_TOOLS_ENABLED")) c.local_vendor_tools_enabled = parse_bool(*v);
    c.messaging = MessagingConfig::make_default();
    if (auto r = env_var("SANDBOX_ROOT")) c.sandbox_root = std::filesystem::path(*r);
    return c;
}

}  // namespace vesk::config
