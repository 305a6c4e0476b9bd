/*
 * Turns the service's invite, contact and block calls into command replies. Each body gives
 * service_body a lambda that receives the client and token, makes one api call with them and
 * passes its result to call_json. Where the call yields a value, a second lambda shapes it into
 * JSON, often using App to write out members; calls without one go through null_body. No state is
 * kept here between commands.
 */
#include "desktop/bridge/social_bodies.h"

#include <nlohmann/json.hpp>

#include "desktop/bridge/body_conventions.h"
#include "desktop/bridge/reply_writers.h"
#include "desktop/service/calls/session_calls.h"
#include "desktop/shell/member_view.h"

namespace hv::bridge {
namespace {

using nlohmann::json;

// A service body whose call has no result: null.
template <class Call>
BodyResult null_body(shell::App& app, Call&& call) {
  // The lambda holds references to the arguments of the running command. This relies on
  // service_body calling it before returning; it must not be stored for later.
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(std::forward<Call>(call)(client, token));
  });
}

}  // namespace

BodyResult cmd_invites_list(shell::App& app) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_invites_list(client, token), [&](const std::vector<service::SessionInvite>& list) {
      // Started as an array because a default json value is null: an empty list then gives [] and
      // the caller can loop over it. The other list bodies do the same.
      json out = json::array();
      for (const service::SessionInvite& invite : list) out.push_back(invite_item(app, invite));
      return out;
    });
  });
}

BodyResult cmd_session_invite(shell::App& app, std::string_view sid, std::string_view handle, std::string_view role) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    // The outcome word goes out unchanged as a JSON string, unlike the status in
    // cmd_contact_request, which is mapped to two fixed words.
    return call_json(service::api_session_invite(client, token, sid, handle, role),
                     [](const std::string& outcome) { return json(outcome); });
  });
}

BodyResult cmd_invite_answer(shell::App& app, std::string_view sid, bool accept) {
  // Accepting and declining share this path; the flag alone tells them apart, and both reply with
  // null.
  return null_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return service::api_invite_answer(client, token, sid, accept);
  });
}

BodyResult cmd_invite_withdraw(shell::App& app, std::string_view sid, int64_t uid) {
  return null_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return service::api_invite_withdraw(client, token, sid, uid);
  });
}

BodyResult cmd_contacts_list(shell::App& app, std::optional<std::string> query) {
  // A missing query and an empty one become the same request. The local copy outlives the lambda
  // below, which refers to it.
  const std::string q = query.value_or("");
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_contacts_list(client, token, q), [&](const std::vector<service::Contact>& list) {
      json out = json::array();
      contacts_to_json(app, list, out);
      return out;
    });
  });
}

BodyResult cmd_contact_request(shell::App& app, const service::MemberRef& member) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_contact_request(client, token, member),
                     [&](const service::ContactRequestResult& r) {
                       // Only two words can leave here: "accepted" stays, and whatever else the
                       // service reports becomes "requested". A status of "pending", for example,
                       // arrives as "requested", so callers need no case for unknown words.
                       return json{{"status", r.status == "accepted" ? "accepted" : "requested"},
                                   {"user", shell::user_to_json(app, r.user)}};
                     });
  });
}

BodyResult cmd_contact_answer(shell::App& app, int64_t uid, std::string_view action) {
  // The answer is a word here, not a flag as in cmd_invite_answer, and is handed on as it came.
  return null_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return service::api_contact_answer(client, token, uid, action);
  });
}

BodyResult cmd_contact_remove(shell::App& app, int64_t uid) {
  return null_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return service::api_contact_remove(client, token, uid);
  });
}

BodyResult cmd_contact_requests_list(shell::App& app) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_contact_requests_list(client, token),
                     [&](const service::ContactRequestLists& lists) {
                       json incoming = json::array(), outgoing = json::array();
                       // Each direction is cut to the limit by itself, so a long incoming list
                       // takes no room from the outgoing one and the reply can hold up to twice
                       // kContactRequestsMax entries.
                       contact_requests_to_json(app, first_of(lists.incoming, kContactRequestsMax), incoming);
                       contact_requests_to_json(app, first_of(lists.outgoing, kContactRequestsMax), outgoing);
                       // Both keys are present even when a list is empty, so the caller needn't
                       // test for them.
                       return json{{"incoming", std::move(incoming)}, {"outgoing", std::move(outgoing)}};
                     });
  });
}

BodyResult cmd_block_member(shell::App& app, const service::MemberRef& member) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    // The reply is built from the user record the service returns, not from the reference passed
    // in.
    return call_json(service::api_block_member(client, token, member),
                     [&](const records::User& user) { return shell::user_to_json(app, user); });
  });
}

BodyResult cmd_unblock_member(shell::App& app, int64_t uid) {
  // Lifting a block takes the numeric uid, while setting one takes a MemberRef.
  return null_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return service::api_unblock_member(client, token, uid);
  });
}

BodyResult cmd_blocks_list(shell::App& app) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_blocks_list(client, token), [&](const std::vector<service::BlockedMember>& list) {
      json out = json::array();
      blocks_to_json(app, list, out);
      return out;
    });
  });
}

BodyResult cmd_handles_search(shell::App& app, std::string_view query) {
  return service_body(app, [&](const service::ApiClient& client, const std::string& token) {
    return call_json(service::api_handles_search(client, token, query), [&](const std::vector<records::User>& found) {
      json out = json::array();
      // Results past the limit are dropped and the service's order is kept. The vector is the
      // lambda's parameter and outlives the loop, so it doesn't matter whether first_of copies it
      // or only views it.
      for (const records::User& user : first_of(found, kHandleResultsMax)) out.push_back(shell::handle_search_item(app, user));
      return out;
    });
  });
}

}  // namespace hv::bridge
