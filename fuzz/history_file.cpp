// The history file as it is read back at start (whatever an older client, the
// other view or a damaged disk left in it) and the masking of secrets in a
// line before it is written.
#include <nlohmann/json.hpp>

#include "cli/completion.hpp"
#include "fuzz_check.hpp"
#include "text.hpp"

namespace vesk::fuzz {

namespace completion = cli::completion;

// The first byte picks the check: even, the rest is a history file; odd, the
// rest is a typed line (the second byte says where in it a secret is given;
// the line also names the variable whose secret value set_env_var is sent).
void history_file(std::string_view data) {
    Input in(data);
    auto pick = in.byte();
    if ((pick & 1) == 0) {
        auto text = in.rest();
        auto entries = completion::parse_history_file(text);
        // What the writer makes of the entries reads back as the same entries.
        // A carriage return never reaches an entry from the keyboard or a
        // paste (both make it a line feed), so those are left out.
        std::vector<std::string> typable;
        for (const auto& e : entries)
            if (e.find('\r') == std::string::npos) typable.push_back(e);
        check(completion::parse_history_file(completion::history_file_text(typable)) == typable,
              "history entries changed on their way through the file", text);
        return;
    }
    auto where = in.byte();
    auto line = std::string(in.rest());
    auto masked = completion::mask_secrets(line);
    check(completion::mask_secrets(masked) == masked, "masking a masked line changed it again", line);

    // A secret after "--secret" (or "--auth=") never survives, whatever
    // stands around it. Its bytes 0xFF occur nowhere else, so any 0xFF left
    // is a piece of it.
    if (line.find('\xff') != std::string::npos) return;
    constexpr std::string_view SECRET = "\xffs3cr3t\xff";
    size_t at = line.empty() ? 0 : where % (line.size() + 1);
    auto before = line.substr(0, at), after = line.substr(at);
    auto kept_masked = [](const std::string& typed) {
        check(completion::mask_secrets(typed).find('\xff') == std::string::npos, "a secret was stored in clear",
              typed);
    };
    for (std::string_view flag : {" --secret ", " --auth="})
        kept_masked(before + std::string(flag) + std::string(SECRET) + " " + after);
    // Nor a URL's password, plain or holding a "/", wherever the URL stands.
    for (std::string_view login : {" https://u:", " https://u:p/"})
        kept_masked(before + std::string(login) + std::string(SECRET) + "@db " + after);
    // Nor the value set_env_var is sent, behind a key written with an escape.
    auto name = nlohmann::json(text::to_utf8_lossy(line)).dump();
    kept_masked("/exec set_env_var {\"name\":" + name + ",\"\\u0076alue\":\"" + std::string(SECRET) + "\"}");
}

}  // namespace vesk::fuzz
