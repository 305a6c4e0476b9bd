/*
 * Keeps one callable per row of the command table and takes a page's call from the grant check to
 * its entry. The row index from command_index ties everything together: it addresses entries_,
 * kinds_ and the row's window mask, so shell_invoke looks the name up once. A call is either
 * refused before a Request exists or wrapped in one, which from then on owes the answer.
 */
#include "desktop/bridge/core/dispatcher.h"

#include <string>

namespace hv::bridge {

bool Dispatcher::set_entry(std::string_view name, EntryKind kind, CommandEntry entry) {
  const std::optional<size_t> i = command_index(name);
  if (!i) return false;
  entries_[*i] = std::move(entry);
  kinds_[*i] = kind;
  return true;
}

bool Dispatcher::set_entry(std::string_view name, CommandEntry entry) {
  const std::optional<size_t> i = command_index(name);
  if (!i) return false;
  entries_[*i] = std::move(entry);
  kinds_[*i] = std::nullopt;
  return true;
}

std::vector<std::string> Dispatcher::registration_faults() const {
  std::vector<std::string> faults;
  for (size_t i = 0; i < kNumCommands; ++i) {
    const CommandInfo& row = command_table()[i];
    const std::string name(row.name);
    // Emptiness is tested first, since set_entry also accepts an empty callable together with a
    // kind.
    if (!entries_[i]) {
      faults.push_back(name + ": no entry");
    } else if (!kinds_[i]) {
      faults.push_back(name + ": installed without a kind");
    } else if (*kinds_[i] != row.kind) {
      faults.push_back(name + ": installed as " + std::string(entry_kind_name(*kinds_[i])) + ", its row says " +
                       std::string(entry_kind_name(row.kind)));
    }
  }
  return faults;
}

std::vector<std::string_view> Dispatcher::empty_entries() const {
  std::vector<std::string_view> names;
  for (size_t i = 0; i < kNumCommands; ++i) {
    if (!entries_[i]) names.push_back(command_table()[i].name);
  }
  return names;
}

bool Dispatcher::invoke_handler(Request&& request) const {
  const std::optional<size_t> i = command_index(request.name());
  // std::move is only a cast here: with an unknown name the right side is not evaluated and the
  // caller's request stays whole.
  return i && invoke_entry(*i, std::move(request));
}

bool Dispatcher::invoke_entry(size_t index, Request&& request) const {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!entries_[index]) return false;
  entries_[index](std::move(request));
  return true;
}

void Dispatcher::shell_invoke(platform::ShellApp& shell, platform::CommandCall call,
                              platform::CommandResponder reply) const {
  // A page of another origin holds no grant, whatever window shows it.
  const std::optional<size_t> i = command_index(call.command);
  // A name outside the table gets the same refusal as one without a grant, so "not found" is left
  // for granted commands whose entry is empty.
  if (!call.own_page || !i || !window_granted(call.window, *i)) {
    reply(Unexpected(refused_text(call.command)));
    return;
  }
  // shared_from_this needs a shell already owned by a shared_ptr; the request shares that
  // ownership, so the shell outlives a late answer. `call` and `reply` are spent after this line.
  Request request(shell.shared_from_this(), std::move(call), std::move(reply));
  // A false result means nothing was moved, so the request can still give its name and answer. An
  // entry that neither moves nor answers it leaves that to the destructor.
  if (!invoke_entry(*i, std::move(request))) request.fail(not_found_text(request.name()));
}

std::string refused_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

platform::CommandHandler command_handler(std::shared_ptr<const Dispatcher> dispatcher) {
  // The captured pointer keeps the dispatcher alive as long as the handler exists.
  return [dispatcher = std::move(dispatcher)](platform::ShellApp& shell, platform::CommandCall call,
                                              platform::CommandResponder reply) {
    dispatcher->shell_invoke(shell, std::move(call), std::move(reply));
  };
}

}  // namespace hv::bridge
