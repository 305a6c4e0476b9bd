// The command dispatcher: one entry per name of the command table, filled
// by whoever answers the command -- the dispatcher's own ten commands
// (dispatcher_commands.h), the synchronous frames and the asynchronous
// handlers register theirs -- and the shell's steps for one call:
//
//   1. only the program's own pages hold grants;
//   2. the grant of (name, window), else "Command " name " not allowed by ACL";
//   3. invoke_handler;
//   4. a name it does not handle: "Command " name " not found".
//
// A name of the table whose entry is still empty is not handled. Each entry
// is installed as the kind of answer it gives, which its row of the table
// must name (registration_faults). The program builds one Dispatcher at
// start, fills it, and hands command_handler() to app_main's bundle; the
// shell never includes it.
//
// Threads: filled before the shell runs; afterwards read-only, [any]. The
// shell calls on its main thread.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/bridge/core/command_table.h"
#include "desktop/bridge/core/request.h"
#include "platform/webview/shell.h"

namespace hv::bridge {

// Answers the request (at once, or later from another thread), or moves it
// to whoever answers it; an entry may take it by value. Passed by reference
// so that a call does not move the request on each hand-over.
using CommandEntry = std::function<void(Request&& request)>;

class Dispatcher {
 public:
  // Installs the entry of a command of the table as answering the way
  // `kind` says, replacing an earlier one; false for a name that is not in
  // the table.
  bool set_entry(std::string_view name, EntryKind kind, CommandEntry entry);
  // The same for a test's stand-in, which states no kind: the registration
  // check counts it as a fault, so that the program installs none.
  bool set_entry(std::string_view name, CommandEntry entry);
  // The names of the table that have no entry yet, in table order.
  std::vector<std::string_view> empty_entries() const;
  // One line per command whose entry is missing, states no kind, or is of
  // another kind than its row ("join: installed as timed, its row says own
  // worker"), in table order; empty when every entry is as the table says.
  std::vector<std::string> registration_faults() const;

  // Matches the name (no allocation) and moves the request into its entry:
  // true. A name it does not know, or one without entry: the request is left
  // as it is, unanswered, and the result is false.
  bool invoke_handler(Request&& request) const;

  // The shell's steps for one call (above).
  void shell_invoke(platform::ShellApp& shell, platform::CommandCall call, platform::CommandResponder reply) const;

 private:
  // invoke_handler for the command at `index` of the table.
  bool invoke_entry(size_t index, Request&& request) const;

  std::array<CommandEntry, kNumCommands> entries_;
  std::array<std::optional<EntryKind>, kNumCommands> kinds_;
};

// Installs entries of one kind, for a group of commands that all answer the same way.
class EntryGroup {
 public:
  EntryGroup(Dispatcher& dispatcher, EntryKind kind) : dispatcher_(dispatcher), kind_(kind) {}
  bool set_entry(std::string_view name, CommandEntry entry) const {
    return dispatcher_.set_entry(name, kind_, std::move(entry));
  }

 private:
  Dispatcher& dispatcher_;
  EntryKind kind_;
};

// "Command " + name + " not allowed by ACL" and "... not found".
std::string refused_text(std::string_view name);
std::string not_found_text(std::string_view name);

// The shell's command handler over a shared dispatcher.
platform::CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace hv::bridge
