/*
 * Turns the command line into an exit status. Help and version are answered first; then the .env
 * file is loaded, the view is chosen, piped input becomes the message if none was given, and the
 * start sequence takes over. Exceptions from all these steps end in run(): ExitStatus gives its
 * status silently, since its message is already out, and anything else is printed and gives 1.
 */
#include "startup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "diag.hpp"
#include "error.hpp"
#include "platform/dotenv.hpp"
#include "start_sequence.hpp"
#include "text.hpp"

namespace vesk::startup {

namespace {

void out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

// Settings a `.env` file must not change: a checkout one did not write may
// carry one in the working directory or above it.
constexpr std::string_view ENVIRONMENT_ONLY[] = {"VESK_ANSWER_HOLD_MS"};

void load_dotenv() {
    auto loaded = platform::dotenv::load(ENVIRONMENT_ONLY);
    // Relies on the file being set whenever a name was refused, as it is dereferenced without a
    // test.
    for (const auto& name : loaded.refused) {
        auto line = fmt::format("Warning: {} in {} is ignored: it is read only from the environment.\n", name,
                                text::strip_controls_one_line(loaded.file->string()));
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

}  // namespace

// Reads to the end of input or to one byte past the limit. That extra byte tells input of exactly
// the limit, which passes, from input that is too long.
std::optional<std::string> read_piped_input(int fd) {
    std::string data;
    size_t cap = 8192;
    while (data.size() <= MAX_PIPED_INPUT) {
        if (data.size() == cap) cap *= 2;
        // Never zero inside the loop, so a read of 0 bytes can only mean end of input. With 8192
        // bytes held, the capacity has just doubled to 16384 and 8192 more are requested.
        size_t want = std::min(cap, MAX_PIPED_INPUT + 1) - data.size();
        size_t old = data.size();
        data.resize(old + want);
        ssize_t n = ::read(fd, data.data() + old, want);
        if (n < 0) {
            // Drops the space added for this read, so a retry after a signal starts from the real
            // data.
            data.resize(old);
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category());
        }
        data.resize(old + size_t(n));
        if (n == 0) break;
    }
    if (data.size() > MAX_PIPED_INPUT) {
        std::fprintf(stderr, "Error: piped input exceeds %zu MB limit. Use a file or split the input.\n",
                     MAX_PIPED_INPUT / (1024 * 1024));
        throw ExitStatus{1};
    }
    // Decoded only once complete, so a character split between two reads stays whole.
    auto decoded = text::to_utf8_lossy(data);
    auto trimmed = text::trim(decoded);
    // Input of nothing but blanks counts as no message, and the shell starts instead.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Needs a non-null exception. The handlers go from specific to general, because a system_error is
// also a std::exception and would otherwise lose its code.
std::string debug_form(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const VeskError& e) {
        return e.debug_string();
    } catch (const std::system_error& e) {
        return fmt::format("Os {{ code: {}, message: {} }}", e.code().value(), debug_quote(e.code().message()));
    } catch (const std::exception& e) {
        return debug_quote(e.what());
    } catch (...) {
        return debug_quote("unknown error");
    }
}

int run(const std::vector<std::string>& args) {
    try {
        auto cli = cli::parse_args(args);
        // Help and version only print: no settings file, logger or network set up first.
        if (cli.help) {
            out(cli::usage_text());
            return 0;
        }
        if (cli.version) {
            out(cli::version_line());
            return 0;
        }
        // Comes before the login command and the start sequence, which read their settings from
        // the environment.
        load_dotenv();
        bool stdin_tty = ::isatty(STDIN_FILENO) == 1;
        if (cli.login) return run_login_command(cli.effective_profile());
        bool full_screen =
            full_screen_available() && cli::use_full_screen(cli, stdin_tty, ::isatty(STDOUT_FILENO) == 1);
        diag::init(full_screen);
        StartOptions opts{cli.effective_profile(), cli.model, cli.provider, full_screen, cli.command};
        // A message on the command line wins, and the pipe is then left unread here.
        if (!opts.message && !stdin_tty) opts.message = read_piped_input(STDIN_FILENO);
        run_start(opts);
        return 0;
    } catch (const ExitStatus& e) {
        return e.status;
    } catch (...) {
        auto line = fmt::format("Error: {}\n", debug_form(std::current_exception()));
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
}

}  // namespace vesk::startup
