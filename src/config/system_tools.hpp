// config/system_tools.hpp — settings of the client-side tools: where they may
// work, which commands they may run, their limits, and the one-permit lock that
// makes the file tools of a session run one at a time.
#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vesk::config {

// A single permit shared by every copy of one session's tool settings.
class FileLock {
    struct State;

public:
    FileLock();

    // Holds the permit until destroyed.
    class Permit {
    public:
        Permit(Permit&& o) noexcept : state_(std::move(o.state_)) {}
        Permit& operator=(Permit&& o) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit();

    private:
        friend class FileLock;
        explicit Permit(std::shared_ptr<State> s) : state_(std::move(s)) {}
        std::shared_ptr<State> state_;
    };

    // Waits for the permit; none when `stop` is triggered or `timeout` passes first.
    std::optional<Permit> acquire(std::stop_token stop = {},
                                  std::chrono::milliseconds timeout = std::chrono::hours(24)) const;
    std::optional<Permit> try_acquire() const;

    // True when both handles share one permit (copies of the same settings).
    bool same_lock(const FileLock& o) const { return state_ == o.state_; }

private:
    std::shared_ptr<State> state_;
};

// Bot tokens of the messaging tools; settings only, never logged or written.
struct MessagingConfig {
    std::optional<std::string> discord_bot_token;
    std::optional<std::string> telegram_bot_token;
    std::optional<std::string> slack_bot_token;

    // Each token present whenever its variable is set, even to the empty text.
    static MessagingConfig make_default();
};

inline constexpr uint64_t DEFAULT_MAX_OUTPUT_BYTES = 65536;
inline constexpr uint64_t DEFAULT_COMMAND_TIMEOUT_SECS = 30;

// DOCS_CACHE_TTL when it is an unsigned decimal (optional leading "+") that
// fits 64 bits, else 600.
uint64_t default_docs_cache_ttl_secs();

struct SystemToolsConfig {
    bool enabled = false;
    std::vector<std::string> allowed_dirs;      // empty allows any path
    std::vector<std::string> allowed_commands;  // empty allows any command
    uint64_t max_output_bytes = DEFAULT_MAX_OUTPUT_BYTES;
    uint64_t command_timeout_secs = DEFAULT_COMMAND_TIMEOUT_SECS;
    bool docs_enabled = false;
    std::optional<std::filesystem::path> docs_source_dir;
    uint64_t docs_cache_ttl_secs = 600;
    bool vendor_apis_enabled = true;
    bool local_vendor_tools_enabled = false;
    MessagingConfig messaging;
    FileLock file_lock;  // copies share it
    std::optional<std::filesystem::path> sandbox_root;

    // The defaults with the environment read now: DOCS_ENABLED, DOCS_SOURCE_DIR,
    // DOCS_CACHE_TTL, VENDOR_APIS_ENABLED, LOCAL_VENDOR_TOOLS_ENABLED, the bot
    // tokens and SANDBOX_ROOT. A fresh lock.
    static SystemToolsConfig make_default();
};

}  // namespace vesk::config
