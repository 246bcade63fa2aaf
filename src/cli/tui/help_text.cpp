#include "cli/tui/mod.hpp"

namespace vesk::cli::tui {

// The body of the "help" overlay, exactly as shown.
const std::string_view HELP_TEXT = R"HELP(Chat
  <text> + Enter          send a message to the agent
  Shift/Alt + Enter       insert a newline
  Ctrl-C                  cancel a streaming reply (then quit when idle)

Session
  /new                    start a fresh chat
  /chats                  chats · select to switch / rename / export / merge / delete
  /chat <id>              switch to a chat by id  ·  /chat rename|delete <id>
  /branch [idx]           branch current chat into a new one (at message idx)
  /merge <id> [strategy]  merge a chat into the current (Chronological/Summarized/LatestOnly/Interleaved)
  /undo                   remove the last turn from the current chat
  /retry                  re-send the last message
  /clear                  clear the screen
  /compact                compact the conversation

Model, agent & deployment
  /model [name]           set the model, or pick from a list
  /provider [name]        set the provider, or pick from a list
  /agents                 agents · switch/edit/limits/capabilities/publish/delete   ·   /agents new
  /deployments            deployments · connect/usage/scale/autoscale/upgrade/restart/delete
  /deploy                 provision a new deployment (wizard)
  /think                  toggle reasoning display
  /debug                  toggle debug mode

Manage & inspect
  /status                 connection, provider, model, chat
  /usage                  this session's tokens and turns (line mode: a deployment's billing)
  /memory [get|set <key> [value]]   stored memory · select to edit / delete
  /tools                  available tools
  /goals [new|create <title>|steps|plan <id> <f>|run <id>]   goals · approve/run/reject/update/delete
  /run <goal_id>          execute a goal's plan step by step
  /tasks [new]            scheduled tasks · new to create · select to pause/resume/delete
  /schedules [new]           schedules · new to create · select to pause/resume/delete
  /triggers [new]            triggers · new to create · select to pause/resume/delete
  /webhooks [new]            webhooks · new to register · select to test/pause/resume/delete
  /receivers [new]           inbound webhook receivers · select to delete
  /outbound [new]            global outbound webhooks · select to delete       /audit  audit log
  /nodeconfigs [create <f>|apply <id> <dep> <ip>]   cluster node configs · select to view/apply/delete
  /evals [create <name> <cases.json> | run <id> | runs]   evals · select to run/runs/delete
  /config [set <key> <val>]  editable settings (toggle bools, edit numbers/text)
  /sessions [agent_id]    agent traces (line mode: /sessions list <agent_id>, customer sessions)
  /lessons [agent_id | dismiss <eval_id> <case_index>]
  /customers [agent_id | transcript <ag> <cust> | memory-list/-set/-delete <ag> <cust> …]
  /orchestrations [chat]  orchestration tree   /backends  templates · select to apply
  /collections [create|delete|schema|browse <name>]   perms grid + create/delete · schema/browse a collection
  /templates              goal templates · select to use (create goal) / delete
  /permissions            default + per-tool permission levels
  /last                   inspect the last request/response
  /expand [t#N]           inspect captured tool calls
  /log [N] [filter]       view the log file

Deployment (connect with /deployments first)
  /metrics                deployment metrics
  /keys [create <label>]   API keys · select to revoke
  /backups [create]        backups · select to restore / delete
  /disks                   managed disks · select to delete
  /inactivity             inactivity policy
  (revoke / restore / delete ask for y/n confirmation first)

Navigation
  Up / Down               recall previous input
  PgUp / PgDn             scroll the conversation
  Tab                     complete a command name

  /help                   this menu          /quit   exit

A command this view lacks runs in the line mode: the view steps aside for it
and comes back when you press Enter.)HELP";

}  // namespace vesk::cli::tui
