// vesk_chat_driver — runs line-mode chat turns against a Vesk server (the
// loopback test server or vesk_fake_server), so that the turn can be tried in
// a real terminal and driven from pseudo-terminal tests.
//
//     vesk_chat_driver URL [options] MESSAGE [MESSAGE...]
//       --blocking         no WebSocket URL: the blocking turn
//       --chat ID          start in this chat
//       --agent NAME       the active agent's name
//       --model NAME       the configured model
//       --dir DIR          the one directory client tools may touch
//       --keepalive-ms N   interval of the confirmation keep-alive
//       --token T          the session token to start with
//       --thinking         show the model's reasoning
//       --attach FILE      queue a file for the next message (repeatable)
//
// Each message is one turn; "TURN END" is printed after each. By hand:
//
//     vesk_fake_server --scenario tests/support/chat_driver/scenarios/confirmations.json
//     vesk_chat_driver http://127.0.0.1:PORT --dir /tmp/vesk-demo "write a file"
//
// (slow.json holds its answer back for a minute: cancel it with Esc.)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/client.hpp"
#include "cli/chat.hpp"
#include "cli_agent.hpp"
#include "config/core.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vesk_chat_driver URL [options] MESSAGE...\n");
        return 2;
    }
    std::string url = argv[1];
    auto cfg = vesk::config::Config::make_new(url, "");
    cfg.ws_url = "ws://unused/ws";
    cfg.system_tools.enabled = true;
    std::optional<std::string> chat, token;
    bool thinking = false;
    std::vector<std::string> messages, attachments;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--blocking") cfg.ws_url.reset();
        else if (a == "--chat") chat = value();
        else if (a == "--agent") cfg.active_agent_name = value();
        else if (a == "--model") cfg.llm_model = value();
        else if (a == "--dir") cfg.system_tools.allowed_dirs = {value()};
        else if (a == "--keepalive-ms") vesk::cli::chat::set_keepalive_interval(std::chrono::milliseconds(std::stoll(value())));
        else if (a == "--token") token = value();
        else if (a == "--thinking") thinking = true;
        else if (a == "--attach") attachments.push_back(value());
        else messages.push_back(a);
    }
    vesk::api::VeskClient client(url);
    if (token) client.set_token(*token);
    vesk::CliAgent agent(client, cfg);
    if (chat) agent.set_chat(*chat);
    if (thinking) agent.toggle_show_thinking();
    for (const auto& file : attachments) agent.attach_file(file);
    for (const auto& m : messages) {
        vesk::cli::chat::cmd_chat(agent, m);
        std::printf("TURN END\n");
        std::fflush(stdout);
    }
    std::fflush(stdout);
    std::_Exit(0);
}
