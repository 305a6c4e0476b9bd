/*
 * Connects the page's member commands to their bridge bodies, in two stages. An entry first takes
 * its arguments from the request; a decoding fault is answered there and ends the entry without a
 * body. Otherwise it hands back a closure that owns the decoded values and a share of App, and the
 * closure later makes the one bridge call. Closures hold nothing of the Request, which belongs to
 * the first stage. Commands without arguments go through one local helper, and the contact request
 * and the block share member_ref_read.
 */
#include "desktop/commands/src/social_handlers.h"

#include <cstdint>
#include <string>

#include "desktop/bridge/inbox_bodies.h"
#include "desktop/bridge/session_bodies.h"
#include "desktop/bridge/social_bodies.h"
#include "desktop/commands/src/handler_entry.h"

namespace hv::commands {

// Both keys are taken before the fault check, so a wrongly typed "handle" is refused even when a
// good "uid" would have won. Once this gives none, the request is already answered, and the caller
// must only return nullopt, not fail the request again.
std::optional<service::MemberRef> member_ref_read(bridge::SyncArgs& args, bridge::Request& request) {
  auto handle = args.take<std::optional<std::string>>("handle");
  auto uid = args.take<std::optional<int64_t>>("uid");
  if (args.fail_if_faulted(request)) return std::nullopt;
  // Presence decides, not the value: {"handle": "ann", "uid": 0} still selects id 0, and the
  // handle is dropped.
  if (uid) return service::MemberRef(*uid);
  // An empty handle also counts as given and goes on to the service client; only absence of both
  // keys leads to "Who?".
  if (handle) return service::MemberRef(std::move(*handle));
  request.fail("Who?");
  return std::nullopt;
}

void add_social_handlers(bridge::Dispatcher& d) {
  using bridge::Request;
  using bridge::SyncArgs;
  using std::optional;
  using std::string;

  // A command without arguments whose body takes App alone.
  auto plain = [&d](const char* name, bridge::BodyResult (*body)(shell::App&)) {
    // The body is a plain function pointer, so it is captured by value. Capturing app by value
    // keeps App alive until the pool has run the body.
    add_timed(d, name, [body](AppPtr app, Request&) -> MaybeBody {
      return [app, body] { return body(*app); };
    });
  };

  // Sessions and invites.
  add_timed(d, "session_create", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto title = args.take<string>("title");
    auto starts_at = args.take<optional<string>>("startsAt");
    auto duration = args.take<optional<uint32_t>>("durationMin");
    if (args.fail_if_faulted(request)) return std::nullopt;
    // Decoded strings are moved into the closure because the entry's locals are gone by the time
    // the body runs. An absent startsAt or durationMin travels on as an empty optional, so the
    // body can tell it from a given value.
    return [app, title = std::move(title), starts_at = std::move(starts_at), duration] {
      return bridge::cmd_session_create(*app, title, starts_at, duration);
    };
  });
  add_timed(d, "session_invite", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto sid = args.take<string>("sid");
    auto handle = args.take<string>("handle");
    auto role = args.take<string>("role");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), handle = std::move(handle), role = std::move(role)] {
      return bridge::cmd_session_invite(*app, sid, handle, role);
    };
  });
  plain("invites_list", bridge::cmd_invites_list);
  add_timed(d, "invite_answer", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto sid = args.take<string>("sid");
    // Required on purpose of the type: a missing "accept" is a decoding fault and is not read as a
    // refusal of the invite.
    auto accept = args.take<bool>("accept");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), accept] { return bridge::cmd_invite_answer(*app, sid, accept); };
  });
  add_timed(d, "invite_withdraw", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto sid = args.take<string>("sid");
    auto uid = args.take<int64_t>("uid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, sid = std::move(sid), uid] { return bridge::cmd_invite_withdraw(*app, sid, uid); };
  });

  // People, inbox and privacy.
  add_timed(d, "handles_search", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto q = args.take<string>("q");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, q = std::move(q)] { return bridge::cmd_handles_search(*app, q); };
  });
  plain("inbox_poll", bridge::cmd_inbox_poll);
  plain("privacy_get", bridge::cmd_privacy_get);
  add_timed(d, "privacy_set", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto invites = args.take<optional<string>>("sessionInvites");
    // Three states survive decoding: true, false and not given. Reading these as plain booleans
    // would turn a request that names one setting into one that also carries false for the others.
    auto email_contacts = args.take<optional<bool>>("emailContacts");
    auto email_sessions = args.take<optional<bool>>("emailSessions");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, invites = std::move(invites), email_contacts, email_sessions] {
      return bridge::cmd_privacy_set(*app, invites, email_contacts, email_sessions);
    };
  });

  // Contacts.
  add_timed(d, "contacts_list", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    // Optional here, while handles_search faults without "q"; the contact list can be asked for
    // with no search text.
    auto q = args.take<optional<string>>("q");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, q = std::move(q)] { return bridge::cmd_contacts_list(*app, q); };
  });
  plain("contact_requests_list", bridge::cmd_contact_requests_list);
  add_timed(d, "contact_request", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto member = member_ref_read(args, request);
    // No separate fault check is needed, since member_ref_read has already answered the request
    // when it gives none.
    if (!member) return std::nullopt;
    return [app, member = std::move(*member)] { return bridge::cmd_contact_request(*app, member); };
  });
  add_timed(d, "contact_answer", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto uid = args.take<int64_t>("uid");
    auto action = args.take<string>("action");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, uid, action = std::move(action)] { return bridge::cmd_contact_answer(*app, uid, action); };
  });
  add_timed(d, "contact_remove", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto uid = args.take<int64_t>("uid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, uid] { return bridge::cmd_contact_remove(*app, uid); };
  });

  // Blocks.
  plain("blocks_list", bridge::cmd_blocks_list);
  add_timed(d, "block_member", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto member = member_ref_read(args, request);
    if (!member) return std::nullopt;
    return [app, member = std::move(*member)] { return bridge::cmd_block_member(*app, member); };
  });
  add_timed(d, "unblock_member", [](AppPtr app, Request& request) -> MaybeBody {
    SyncArgs args(request);
    auto uid = args.take<int64_t>("uid");
    if (args.fail_if_faulted(request)) return std::nullopt;
    return [app, uid] { return bridge::cmd_unblock_member(*app, uid); };
  });
}

}  // namespace hv::commands
