// The service commands of a signed-in member outside a session, each timed
// with its label and limit (its row of the command table): sessions and invites
// (session_create, session_invite, invites_list, invite_answer,
// invite_withdraw), people, inbox and privacy (handles_search, inbox_poll,
// privacy_get, privacy_set), contacts (contacts_list, contact_requests_list,
// contact_request, contact_answer, contact_remove) and blocks (blocks_list,
// block_member, unblock_member). The handlers decode their arguments and
// pass them on unchanged; every check of content is the service client's,
// made before it sends anything.
//
// [main]: the entries return at once; the bodies run on the blocking pool.
#pragma once

#include <optional>

#include "desktop/bridge/core/dispatcher.h"
#include "desktop/bridge/core/request.h"
#include "desktop/bridge/core/sync_args.h"
#include "desktop/service/calls/social_calls.h"

namespace hv::commands {

// The member of a contact request or a block: "handle", then "uid", both
// optional; by id when "uid" is given (whatever "handle" holds), else by
// handle. Answers "Who?" (or the decoding fault) itself and gives none.
std::optional<service::MemberRef> member_ref_read(bridge::SyncArgs& args, bridge::Request& request);

void add_social_handlers(bridge::Dispatcher& dispatcher);

}  // namespace hv::commands
