/*
 * Listens on a loopback port, starts a thread for each accepted connection and answers one request
 * on it: serve logs the request, runs the newest matching route and writes the reply with its
 * scripted faults. The default routes are such handlers too, and they keep the chat, upload and
 * sign-in state that later requests read back. In Impl, mu guards routes, log and connection
 * threads, while chat_mu guards the state of the handlers. Handlers start with neither held and
 * lock chat_mu themselves, so they must call account_of or user_of, which lock it too, before they
 * do.
 */
#include "testing/service/service_double.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/check.h"
#include "base/encoding.h"
#include "testing/notifier.h"

namespace hv::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

// Limit for the copy of a body kept in the log; the route handler still gets the whole body.
constexpr size_t kLoggedBody = 1 << 20;
// Bodies go out in pieces so that a stop or a piece_delay can act between them: 600000 bytes are
// written as 262144, 262144 and 75712.
constexpr size_t kPiece = 262144;

namespace {

// The default nlohmann object sorts its keys, so this dumps as handle, name, uid; text whose order
// matters comes from account_text.
json account_json(const ServiceAccount& a) { return {{"name", a.name}, {"handle", a.handle}, {"uid", a.uid}}; }
// The same in the order the session list writes it: name, handle, uid.
std::string account_text(const ServiceAccount& a) {
  // Dumping each string through json adds the quotes and escapes what is inside them.
  return R"({"name":)" + json(a.name).dump() + R"(,"handle":)" + json(a.handle).dump() + R"(,"uid":)" +
         std::to_string(a.uid) + "}";
}

}  // namespace

// Keeps the Asio types out of the header. The threads use these members, so ~ServiceDouble joins
// them all before this is destroyed.
struct ServiceDouble::Impl {
  // No thread runs this context: accept, handshake, read and write are all blocking calls.
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::mutex mu;
  std::vector<std::thread> connections;
  std::vector<std::pair<std::pair<std::string, std::string>, Route>> routes;  // newest last
  std::vector<HttpExchange> log;
  std::atomic<bool> stopping{false};
  Notifier stopped;
  struct ChatFile {
    std::string name;
    uint64_t size = 0;
    // Its length is the count of bytes received so far; chat_chunk never lets it pass size.
    std::string bytes;
    uint64_t uploader = 1;
  };
  mutable std::mutex chat_mu;
  std::map<std::string, ChatFile> chat_files;
  std::map<std::string, uint64_t> users;  // device token to uid, under chat_mu
  std::map<std::string, ServiceAccount> accounts;  // device token to account, under chat_mu
  int pair_starts = 0;                             // under chat_mu
  // Under chat_mu and only appended to, so a message's id is its position plus one.
  std::vector<nlohmann::json> chat_messages;
  int next_file = 1;
  std::vector<std::function<std::optional<std::string>()>> listed;  // under chat_mu

  // Gives back a copy of the route, so the handler runs after mu is released and may itself call
  // on() or requests(). An empty Route means no match, which serve answers with 404.
  Route find(const std::string& method, const std::string& target) {
    std::lock_guard lock(mu);
    for (auto it = routes.rbegin(); it != routes.rend(); ++it)
      if (it->first.first == method && target.rfind(it->first.second, 0) == 0) return it->second;
    return nullptr;
  }

  // A scripted pause, cut short when the double stops: a client that gave up
  // on a slow reply does not hold the test's end until the pause is over.
  void pause(std::chrono::milliseconds d) {
    if (d.count() > 0) (void)stopped.wait([&] { return stopping.load(); }, d);
  }

  // Handles one request and then closes, as the Connection: close header announces. A failed
  // handshake, read or head write just ends the thread, and a request that was not read whole
  // leaves no log entry.
  void serve(tcp::socket socket) {
    beast::error_code ec;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Beast's default limit for a request body is 1 MB, and a larger upload would fail in the
      // read.
      parser.body_limit(256 * 1024 * 1024);  // chat chunks are up to 8 MiB; benchmarks PUT more
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      const auto& req = parser.get();
      HttpExchange ex;
      ex.method = std::string(req.method_string());
      ex.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        // Lower-case names let handlers look up "authorization" or "range" however the client
        // spelled them; a repeated header keeps its last value. The cast matters because tolower
        // is undefined for negative char values.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ex.headers[name] = std::string(f.value());
      }
      ex.body = req.body();
      {
        std::lock_guard lock(mu);
        // Logged before the route runs, so a test can see a request whose reply is still delayed
        // or will be cut short.
        log.push_back(ex);
        if (log.back().body.size() > kLoggedBody) log.back().body.resize(kLoggedBody);
      }
      Route route = find(ex.method, ex.target);
      ScriptedReply r = route ? route(ex) : ScriptedReply{404, R"({"error":"not_found"})"};
      pause(r.delay);
      // The pause may have ended because the double is stopping; the client then gets a closed
      // connection instead of a reply.
      if (stopping) return;
      // Head and body are written by hand so the faults can cut the body short.
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " X\r\n";
      if (!r.content_type.empty()) head += "Content-Type: " + r.content_type + "\r\n";
      for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
      // The full length is declared even when a fault sends less, so the client can tell that the
      // body was cut: with drop_mid_body a 1000-byte body announces 1000 and sends 500.
      head += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n\r\n";
      asio::write(stream, asio::buffer(head), ec);
      if (ec) return;
      pause(r.body_stall);
      size_t send = r.drop_mid_body ? r.body.size() / 2 : r.body.size();
      // With both faults set the smaller count wins: for 1000 bytes and drop_mid_body, a
      // drop_after of 200 sends 200, while 800 still sends 500.
      if (r.drop_after) send = std::min(send, *r.drop_after);
      for (size_t done = 0; done < send && !ec && !stopping;) {
        const size_t piece = std::min(send - done, kPiece);
        asio::write(stream, asio::buffer(r.body.data() + done, piece), ec);
        done += piece;
        pause(r.piece_delay);
      }
      // Shuts down TCP without a TLS close_notify, so the client has Content-Length to tell
      // whether the body is whole.
      stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
  }
};

// The order matters: certificate, listening port and default routes are all in place before the
// accept thread starts, so the first connection finds them ready.
ServiceDouble::ServiceDouble(const TestCa& ca, std::string host, const TestCa::CertOptions& cert)
    : impl_(std::make_unique<Impl>()), host_(std::move(host)) {
  relay_ws = "wss://relay1." + host_ + "/session/ws";
  // The wildcard name covers hosts such as relay1.<host>, which the default relay_ws uses.
  const ServerCert creds = ca.issue({host_, "*." + host_}, cert);
  impl_->tls.use_certificate_chain(asio::buffer(creds.cert_pem));
  impl_->tls.use_private_key(asio::buffer(creds.key_pem), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, so doubles can run side by side; the number is read
  // back after the bind.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  install_defaults();
  impl_->accept_thread = std::thread([this] {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(impl_->io);
      impl_->acceptor.accept(socket, ec);
      // Checked after each accept because the destructor's own wake-up connection arrives here as
      // a normal one.
      if (ec || impl_->stopping) return;
      // Taken only after accept returns, so waiting for a client never blocks the log or the
      // routes. The thread is stored under the lock and stays in the list until the destructor
      // joins it.
      std::lock_guard lock(impl_->mu);
      impl_->connections.emplace_back([this, s = std::move(socket)]() mutable { impl_->serve(std::move(s)); });
    }
  });
}

// The flag is set before anything is woken, so pauses and the accept loop see it. The accept
// thread is joined before the connection list is taken, so no thread can be added afterwards.
ServiceDouble::~ServiceDouble() {
  impl_->stopping = true;
  impl_->stopped.notify();
  beast::error_code ec;
  impl_->acceptor.cancel(ec);
  // Wake the blocking accept with a connection of our own.
  {
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
  }
  impl_->accept_thread.join();
  impl_->acceptor.close(ec);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    // Swapped out so that the joins run without mu; connection threads need it to log and to find
    // routes, and joining under it would deadlock.
    threads.swap(impl_->connections);
  }
  for (auto& t : threads) t.join();
}

// May be called while clients are being served. A request already matched keeps the copy of the
// route it got.
void ServiceDouble::on(std::string method, std::string path_prefix, Route route) {
  std::lock_guard lock(impl_->mu);
  impl_->routes.push_back({{std::move(method), std::move(path_prefix)}, std::move(route)});
}

void ServiceDouble::reply(std::string method, std::string path_prefix, ScriptedReply r) {
  on(std::move(method), std::move(path_prefix), [r](const HttpExchange&) { return r; });
}

// A snapshot: requests that arrive later do not show in it, and long bodies are cut to
// kLoggedBody.
std::vector<HttpExchange> ServiceDouble::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

// The prefix is compared with path and query together; an empty prefix counts every logged
// request.
size_t ServiceDouble::request_count(const std::string& path_prefix) const {
  std::lock_guard lock(impl_->mu);
  size_t n = 0;
  for (const auto& ex : impl_->log) n += ex.target.rfind(path_prefix, 0) == 0;
  return n;
}

// Forgets only the log; routes, chat messages, files and signed-in tokens stay.
void ServiceDouble::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// For example, GET /session/api/sessions/x/members fits both session prefixes, and the longer one,
// added later, is tried first. Routes a test adds after construction come before all of these.
void ServiceDouble::install_defaults() {
  // The newest route of matching prefix wins: shorter prefixes go first.
  const std::string member = R"({"name":"Bo","handle":"bo","uid":7})";
  on("GET", "/session/api/sessions", [this](const HttpExchange& ex) {
    const std::string user = account_text(account_of(ex));
    std::string rows = R"({"sid":"abcdefghijklmnopqrstuv","title":"Jam","role":"owner",)"
                       R"("owner":{"name":"Ada","handle":"ada"},"members":1,"live":true,"ended":false})";
    std::lock_guard lock(impl_->chat_mu);
    // The callbacks run with chat_mu held, so a row must not call methods that lock it, such as
    // list_also, set_user or chat_file_bytes.
    for (const auto& row : impl_->listed)
      if (const std::optional<std::string> text = row()) rows += "," + *text;
    return ScriptedReply{200, R"({"user":)" + user + R"(,"sessions":[)" + rows + R"(],"invites":[]})"};
  });
  reply("POST", "/session/api/sessions",
        {201, R"({"session":{"sid":"abcdefghijklmnopqrstuv","title":"Jam","role":"owner","live":true}})"});
  reply("GET", "/session/api/invites", {200, R"({"invites":[]})"});
  reply("POST", "/session/api/invites/", {200, "{}"});
  reply("GET", "/session/api/handles", {200, R"({"members":[)" + member + "]}"});
  reply("POST", "/session/api/contacts/", {200, "{}"});
  reply("POST", "/session/api/contacts/requests", {200, R"({"status":"requested","user":)" + member + "}"});
  reply("GET", "/session/api/contacts", {200, R"({"contacts":[)" + member + "]}"});
  reply("GET", "/session/api/contacts/requests", {200, R"({"incoming":[],"outgoing":[]})"});
  reply("GET", "/session/api/blocks", {200, R"({"blocked":[]})"});
  reply("POST", "/session/api/blocks", {200, R"({"user":)" + member + "}"});
  reply("GET", "/session/api/privacy", {200, R"({"session_invites":"contacts","email_contacts":true,"email_sessions":true})"});
  reply("POST", "/session/api/privacy", {200, R"({"session_invites":"contacts","email_contacts":true,"email_sessions":true})"});
  reply("GET", "/session/api/inbox", {200, R"({"invites":[],"contact_requests":[],"reminders":[]})"});
  on("PUT", "/session/api/files/", [this](const HttpExchange& ex) { return chat_chunk(ex); });
  on("GET", "/session/api/files/", [this](const HttpExchange& ex) { return chat_file_reply(ex); });
  on("DELETE", "/session/api/files/", [this](const HttpExchange& ex) {
    std::lock_guard lock(impl_->chat_mu);
    const bool had = impl_->chat_files.erase(ex.target.substr(std::strlen("/session/api/files/"))) > 0;
    return had ? ScriptedReply{204, ""} : ScriptedReply{404, R"({"error":"not_found"})"};
  });
  on("POST", "/session/api/pair/start", [this](const HttpExchange&) {
    int n = 1;
    if (account_per_sign_in) {
      std::lock_guard lock(impl_->chat_mu);
      // The number travels inside the device code, so the poll can find the account with no other
      // record of this sign-in.
      n = ++impl_->pair_starts;
    }
    return ScriptedReply{200, R"({"verify_url":"https://)" + host_ + R"(/pair","user_code":"ABCD-1234","device_code":"dc-)" +
                                  std::to_string(n) + R"(","interval":1,"expires_in":600})"};
  });
  on("POST", "/session/api/pair/poll", [this](const HttpExchange& ex) {
    // fetch_sub gives the value before the decrement: starting from 2, the first two polls see 2
    // and 1 and stay pending, the third sees 0 and goes on.
    if (pending_polls.fetch_sub(1) > 0) return ScriptedReply{428, R"({"status":"pending"})"};
    if (!account_per_sign_in) {
      return ScriptedReply{200, R"({"device_token":")" + device_token + R"(","user":{"name":"Ada","handle":"ada"}})"};
    }
    // With exceptions off, a malformed body parses to a discarded value that is not an object,
    // which leaves the code empty and ends in the 400 below.
    const json body = json::parse(ex.body, nullptr, false);
    const std::string code = body.is_object() ? body.value("device_code", "") : "";
    const long n = code.starts_with("dc-") ? std::atol(code.c_str() + 3) : 0;
    if (n < 1 || accounts.empty()) return ScriptedReply{400, R"({"error":"bad_device_code"})"};
    // With the two default accounts, dc-1 gives Ada and dc-2 gives Bo; dc-5 is clamped to index 1,
    // so Bo again, but under device-token-5.
    const ServiceAccount& account = accounts[std::min<size_t>(static_cast<size_t>(n), accounts.size()) - 1];
    const std::string token = "device-token-" + std::to_string(n);
    {
      std::lock_guard lock(impl_->chat_mu);
      // Both maps are filled so that user_of and account_of agree on this token.
      impl_->users[token] = account.uid;
      impl_->accounts[token] = account;
    }
    return ScriptedReply{200, json{{"device_token", token}, {"user", {{"name", account.name}, {"handle", account.handle}}}}.dump()};
  });
  // Sorts requests by the end or a part of the target, first match first. The /translate/ticket
  // test must stay ahead of /translate, which would match it too.
  on("POST", "/session/api/sessions/", [this](const HttpExchange& ex) {
    if (ex.target.ends_with("/files")) return chat_upload_begin(ex);
    if (ex.target.ends_with("/chat")) {
      const json body = json::parse(ex.body, nullptr, false);
      const json author = account_json(account_of(ex));
      std::lock_guard lock(impl_->chat_mu);
      // Id and append share one lock, so ids run 1, 2, 3 without gaps, together with the file
      // messages from chat_chunk.
      impl_->chat_messages.push_back({{"id", impl_->chat_messages.size() + 1},
                                      {"author", author},
                                      {"text", body.is_object() ? body.value("text", "") : ""},
                                      {"created", "2030-01-01T10:00:00Z"}});
      return ScriptedReply{200, json{{"message", impl_->chat_messages.back()}}.dump()};
    }
    if (ex.target.find("/token") != std::string::npos) return token_reply(ex);
    if (ex.target.find("/e2e/ticket") != std::string::npos) return ScriptedReply{200, R"({"ticket":"tkt.abc-1"})"};
    if (ex.target.find("/e2e/removed") != std::string::npos) return ScriptedReply{200, "{}"};
    if (ex.target.find("/translate/ticket") != std::string::npos)
      return ScriptedReply{200, R"({"ticket":"tr-ticket-1","exp":0})"};
    if (ex.target.find("/translate") != std::string::npos)
      return ScriptedReply{200, R"({"server_uids":[1,2],"stranger":false,"allowed":true})"};
    if (ex.target.ends_with("/invite")) return ScriptedReply{200, R"({"status":"invited"})"};
    if (ex.target.ends_with("/settings")) return ScriptedReply{200, ex.body};
    for (const char* end : {"/end", "/role", "/e2e/removed", "/withdraw"})
      if (ex.target.ends_with(end)) return ScriptedReply{200, "{}"};
    return ScriptedReply{404, R"({"error":"not_found"})"};
  });
  on("GET", "/session/api/sessions/", [this](const HttpExchange& ex) {
    if (const size_t at = ex.target.find("/chat?after="); at != std::string::npos) {
      // 12 is the length of "/chat?after=". With after=3 the list starts at id 4; text that is not
      // a number reads as 0 and gives every message.
      const long long after = std::atoll(ex.target.c_str() + at + 12);
      json list = json::array();
      std::lock_guard lock(impl_->chat_mu);
      for (const json& m : impl_->chat_messages)
        if (m["id"].get<long long>() > after) list.push_back(m);
      return ScriptedReply{200, json{{"messages", list}, {"more", false}}.dump()};
    }
    if (ex.target.find("/e2e/state") != std::string::npos) return ScriptedReply{200, R"({"statement":"st.abc-1"})"};
    if (ex.target.find("/translate") != std::string::npos)
      return ScriptedReply{200, R"({"server_uids":[1],"stranger":false,"allowed":true})"};
    if (ex.target.ends_with("/members"))
      return ScriptedReply{200, R"({"members":[{"uid":1,"name":"Ada","handle":"ada","role":"owner"}]})"};
    return ScriptedReply{404, R"({"error":"not_found"})"};
  });
  reply("POST", "/session/api/e2e/device-key", {201, R"({"status":"ok","code":"K-123","fingerprint":"ab cd"})"});
  reply("POST", "/session/api/translate", {200, R"({"out":{"ru":"privet"}})"});
  reply("POST", "/session/api/diag", {204, ""});
  reply("POST", "/session/api/signout", {204, ""});
  reply("GET", "/session/api/compat", {200, R"({"app_min":"0.4.0","plugin_min":"0.4.0","notes":"ok"})"});
  reply("GET", "/media/", {200, std::string("\x89PNG\r\n\x1a\n", 8), "image/png"});
}

}  // namespace hv::testing

namespace hv::testing {
namespace {

// Complete is derived from the two counts, so a file declared with size 0 is complete from the
// start.
json chat_file_json(const std::string& id, const std::string& name, uint64_t size, uint64_t received,
                    uint64_t uploader) {
  return {{"id", id}, {"name", name}, {"size", size}, {"received", received}, {"complete", received == size},
          {"uploader", uploader}};
}

}  // namespace

// Stores a whole file without posting a chat message, replacing one of the same id; its uploader
// stays at the default 1.
void ServiceDouble::chat_file_seed(const std::string& fid, std::string bytes) {
  std::lock_guard lock(impl_->chat_mu);
  // Read before bytes is moved into the map entry.
  const uint64_t size = bytes.size();
  impl_->chat_files[fid] = {fid + ".wav", size, std::move(bytes)};
}

// For an upload in progress this gives the bytes received so far; nothing means the id is unknown.
std::optional<std::string> ServiceDouble::chat_file_bytes(const std::string& fid) const {
  std::lock_guard lock(impl_->chat_mu);
  const auto it = impl_->chat_files.find(fid);
  if (it == impl_->chat_files.end()) return std::nullopt;
  return it->second.bytes;
}

// Reserves an id and an empty file; the chat message comes later, from chat_chunk. Ids count up,
// so two uploads of the same name become f1 and f2. A negative size is not an unsigned number and
// is refused.
ScriptedReply ServiceDouble::chat_upload_begin(const HttpExchange& ex) {
  const json body = json::parse(ex.body, nullptr, false);
  if (!body.is_object() || !body["name"].is_string() || !body["size"].is_number_unsigned())
    return {400, R"({"error":"bad_request"})"};
  const uint64_t uploader = account_of(ex).uid;
  std::lock_guard lock(impl_->chat_mu);
  const std::string id = "f" + std::to_string(impl_->next_file++);
  impl_->chat_files[id] = {body["name"], body["size"].get<uint64_t>(), {}, uploader};
  return {200, json{{"file", chat_file_json(id, body["name"], body["size"], 0, uploader)},
                    {"chunk_size", chat_chunk_size.load()}}
                   .dump()};
}

ScriptedReply ServiceDouble::chat_chunk(const HttpExchange& ex) {
  const std::string prefix = "/session/api/files/";
  const size_t chunk_at = ex.target.find("/chunk?offset=");
  if (chunk_at == std::string::npos) return {404, R"({"error":"not_found"})"};
  const std::string id = ex.target.substr(prefix.size(), chunk_at - prefix.size());
  // 14 is the length of "/chunk?offset=": a target ending in f3/chunk?offset=100 gives id f3 and
  // offset 100.
  const uint64_t offset = std::strtoull(ex.target.c_str() + chunk_at + 14, nullptr, 10);
  const json author = account_json(account_of(ex));
  std::lock_guard lock(impl_->chat_mu);
  const auto it = impl_->chat_files.find(id);
  if (it == impl_->chat_files.end()) return {404, R"({"error":"not_found"})"};
  auto& f = it->second;
  // Chunks are only appended. With 4 of 10 bytes held, 6 bytes at offset 4 fit, while offset 0 or
  // 7 bytes get a 409. Its received count of 4 tells the client where to resume, and a chunk sent
  // twice is not stored twice.
  if (offset != f.bytes.size() || f.bytes.size() + ex.body.size() > f.size) {
    return {409, json{{"error", "wrong_offset"}, {"received", f.bytes.size()},
                      {"file", chat_file_json(id, f.name, f.size, f.bytes.size(), f.uploader)}}
                     .dump()};
  }
  f.bytes += ex.body;
  const json file = chat_file_json(id, f.name, f.size, f.bytes.size(), f.uploader);
  json message = nullptr;
  // The message is posted when the held bytes reach the declared size; until then the reply
  // carries a null message.
  if (f.bytes.size() == f.size) {
    impl_->chat_messages.push_back({{"id", impl_->chat_messages.size() + 1},
                                    {"author", author},
                                    {"text", ""},
                                    {"file", file},
                                    {"created", "2030-01-01T10:00:00Z"}});
    message = impl_->chat_messages.back();
  }
  return {200, json{{"file", file}, {"message", message}}.dump()};
}

// The callback is kept as long as the double and runs on connection threads, so what it captures
// must live that long and be guarded against the test's own thread.
void ServiceDouble::list_also(std::function<std::optional<std::string>()> row) {
  std::lock_guard lock(impl_->chat_mu);
  impl_->listed.push_back(std::move(row));
}

// Changes the uid that user_of reports, not the account: account_of still answers Ada for a token
// set only here.
void ServiceDouble::set_user(const std::string& device_token, uint64_t uid) {
  std::lock_guard lock(impl_->chat_mu);
  impl_->users[device_token] = uid;
}

ServiceAccount ServiceDouble::account_of(const HttpExchange& ex) const {
  const auto auth = ex.headers.find("authorization");
  if (auth != ex.headers.end() && auth->second.rfind("Bearer ", 0) == 0) {
    std::lock_guard lock(impl_->chat_mu);
    const auto it = impl_->accounts.find(auth->second.substr(7));
    if (it != impl_->accounts.end()) return it->second;
  }
  return {"Ada", "ada", 1};
}

uint64_t ServiceDouble::user_of(const HttpExchange& ex) const {
  const auto auth = ex.headers.find("authorization");
  // A missing header, another scheme or an unknown token all count as user 1.
  if (auth == ex.headers.end() || auth->second.rfind("Bearer ", 0) != 0) return 1;
  std::lock_guard lock(impl_->chat_mu);
  const auto it = impl_->users.find(auth->second.substr(7));
  return it == impl_->users.end() ? 1 : it->second;
}

// Reads relay_ws and relay_quic on a connection thread without a lock, so a test sets them before
// clients ask for tokens. chat_mu is taken only inside user_of.
ScriptedReply ServiceDouble::token_reply(const HttpExchange& ex) const {
  const long exp = static_cast<long>(std::time(nullptr)) + 3600;
  const json asked = json::parse(ex.body, nullptr, false);
  const bool e2e_ok = asked.is_object() && asked.contains("e2e") && asked["e2e"] == 2;
  if (e2e_sessions && !e2e_ok) return ScriptedReply{426, R"({"error":"e2e_required"})"};
  std::string token = "relay-token-1";
  if (claims_tokens) {
    const size_t from = std::strlen("/session/api/sessions/");
    // Cuts out the path segment after the prefix: /session/api/sessions/abc/token gives abc.
    const std::string sid = ex.target.substr(from, ex.target.find('/', from) - from);
    const std::string claims =
        json{{"sid", sid}, {"v", 1}, {"exp", exp}, {"uid", user_of(ex)}, {"e2e", e2e_sessions.load()}}.dump();
    // The part after the dot is fixed text, not computed from the claims.
    token = base64url_encode(ByteSpan(reinterpret_cast<const uint8_t*>(claims.data()), claims.size())) + ".c2ln";
  }
  // With no address set the quic member is left out of the reply altogether, not sent empty.
  const std::string quic = relay_quic.empty() ? "" : R"(,"quic":")" + relay_quic + R"(")";
  return ScriptedReply{200, R"({"token":")" + token + R"(","ws":")" + relay_ws + R"(")" + quic +
                                R"(,"relay":"eu-1","relay_epoch":1,"exp":)" + std::to_string(exp) + "}"};
}

ScriptedReply ServiceDouble::chat_file_reply(const HttpExchange& ex) const {
  const std::string id = ex.target.substr(std::strlen("/session/api/files/"));
  std::lock_guard lock(impl_->chat_mu);
  const auto it = impl_->chat_files.find(id);
  if (it == impl_->chat_files.end()) return {404, R"({"error":"not_found"})"};
  const std::string& bytes = it->second.bytes;
  const auto range = ex.headers.find("range");
  if (range == ex.headers.end()) return {200, bytes, "application/octet-stream"};
  // Parsing stops at the dash, so only the start is used and the reply runs to the end of the
  // file.
  const uint64_t from = std::strtoull(range->second.c_str() + std::strlen("bytes="), nullptr, 10);
  // Keeps substr within the string and the last index below from wrapping on an empty file; a
  // client that already holds all the bytes gets 416.
  if (from >= bytes.size()) return {416, "", ""};
  ScriptedReply r{206, bytes.substr(from), "application/octet-stream"};
  // For a 10-byte file and "bytes=4-" the body is 6 bytes and this reads "bytes 4-9/10".
  r.headers.push_back({"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(bytes.size() - 1) +
                                            "/" + std::to_string(bytes.size())});
  return r;
}

}  // namespace hv::testing
