// The remembered-chat file and the older files it replaces: any content reads
// as some state without failing, and the state saved reads back unchanged.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/state.hpp"
#include "fuzz_check.hpp"

namespace fs = std::filesystem;

namespace vesk::fuzz {

namespace {

// One client home per process, emptied before every input.
const fs::path& home() {
    static const fs::path dir = [] {
        auto d = fs::temp_directory_path() / ("vesk-fuzz-home-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("vesk-fuzz-home-" + std::to_string(::getpid())), ec);
        });
        return d;
    }();
    return dir;
}

// Points the client home at `dir` while it lives.
class HomeAt {
public:
    explicit HomeAt(const fs::path& dir) {
        if (auto* old = std::getenv("TOVRA_CLIENT_HOME")) old_ = old;
        ::setenv("TOVRA_CLIENT_HOME", dir.c_str(), 1);
    }
    ~HomeAt() {
        if (old_) ::setenv("TOVRA_CLIENT_HOME", old_->c_str(), 1);
        else ::unsetenv("TOVRA_CLIENT_HOME");
    }

private:
    std::optional<std::string> old_;
};

}  // namespace

// The first byte picks the file the rest is written to: `.chat`, or one of
// the older `.session` and `.config_settings`.
void chat_state(std::string_view data) {
    Input in(data);
    static constexpr const char* kFiles[] = {".chat", ".session", ".config_settings"};
    const char* file = kFiles[in.byte() % 3];
    auto dir = home();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    {
        std::ofstream f(dir / file, std::ios::binary);
        f.write(in.rest().data(), static_cast<std::streamsize>(in.rest().size()));
    }
    HomeAt at(dir);
    auto state = cli::load_chat_state();
    cli::save_chat_state(state);
    check(cli::load_chat_state() == state, "the saved chat state reads back as another state", data);
}

}  // namespace vesk::fuzz
