/*
 * Answers the requests that WebKit routes to the app's own scheme. on_request turns the URI into a
 * route, serves pages straight away, and lets a call through only after its key, its window and,
 * by route, its page and method have been checked. Command and operation bodies go through
 * read_body, which may finish at once or some turns of the loop later, so what its continuation
 * needs is captured and a window is looked up again. Channel requests get a stream with no fixed
 * end instead of a body. Commands may be answered from another thread; PendingAnswer brings that
 * answer back to the main one. Requests and callbacks hold the ShellCore weakly and give up
 * quietly once it has gone or ended.
 */
#include "platform/webview/gtk/src/app_scheme.h"

#include <libsoup/soup.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/webview/app_route.h"
#include "platform/webview/channel_queue.h"
#include "platform/webview/gtk/src/channel_stream.h"
#include "platform/webview/gtk/src/gtk_shell_window.h"
#include "platform/webview/gtk/src/shell_core.h"
#include "platform/webview/gtk/src/shell_op_calls.h"
#include "platform/webview/invoke_key.h"
#include "platform/webview/shell_ops.h"

namespace hv::platform::gtk {
namespace {

// Bodies above this are refused (the largest raw call is a chat file's slice).
constexpr size_t kMaxBodyLen = size_t{64} << 20;
// Serves twice: as the most one asynchronous read asks for, and as the point where read_ready
// stops reading in one go.
constexpr gsize kBodyChunk = 256 * 1024;
constexpr const char* kTextType = "text/plain; charset=utf-8";
// The kind of a failure the page acts on, beside its text in the body.
constexpr const char* kErrorKindHeader = "x-hv-error-kind";

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends a complete in-memory answer and finishes the request. The caller keeps its own reference
// to `req`, and must not answer the same request again.
void respond(WebKitURISchemeRequest* req, guint status, const char* type, std::string body, const Headers& headers = {}) {
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, and the response below one to the stream, so
  // both local references can go at once.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // WebKit takes the bare type here and the charset from the header.
  const std::string_view full(type);
  // "text/plain; charset=utf-8" is cut to "text/plain"; a type without a semicolon passes whole,
  // since find() then gives npos.
  webkit_uri_scheme_response_set_content_type(response, std::string(full.substr(0, full.find(';'))).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  // The response takes over `h`, so it is not freed here.
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(req, response);
  g_object_unref(response);
}

// A command that succeeds with an empty string is sent as "null", because an empty body would not
// parse as JSON. The kind header is added only for a failure that has a kind, so its absence means
// a plain error text.
void respond_reply(WebKitURISchemeRequest* req, const CommandReply& reply) {
  if (reply)
    respond(req, 200, "application/json", reply->empty() ? std::string("null") : *reply);
  else if (reply.error().kind == ErrorKind::kNone)
    respond(req, 400, kTextType, reply.error());
  else
    respond(req, 400, kTextType, reply.error(), {{kErrorKindHeader, std::string(error_kind_name(reply.error().kind))}});
}

// A shell operation's answer, whose failures name no kind.
void respond_reply(WebKitURISchemeRequest* req, const Result<std::string, std::string>& reply) {
  // Wrapping the result as a CommandReply sends it through the overload above, so both sorts of
  // call share one wire format.
  respond_reply(req, reply ? CommandReply(*reply) : CommandReply(Unexpected(reply.error())));
}

// The one answer of a command, from whichever thread answers; a handler that
// drops the call unanswered answers it with a failure, so no page waits forever.
class PendingAnswer {
 public:
  PendingAnswer(std::weak_ptr<ShellCore> core, WebKitURISchemeRequest* req)
      : core_(std::move(core)), req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  // Runs when the last copy of the handler's callback is dropped. If an answer was already given,
  // answer() returns at its first line and this text is not sent.
  ~PendingAnswer() { answer(Unexpected(std::string("the command ended without an answer"))); }
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;

  // Callable from any thread and more than once: the atomic exchange lets the first caller through
  // and turns the others away. On the main thread the response goes out before this returns,
  // elsewhere it is posted there.
  void answer(CommandReply reply) {
    if (answered_.exchange(true)) return;
    auto core = core_.lock();
    if (!core) return;  // the shell has gone with its web view; the request goes with the process
    WebKitURISchemeRequest* req = req_;
    // The lambda carries the bare request pointer along with the reference taken in the
    // constructor, and releases it after responding. It must therefore run exactly once.
    auto finish = [req, reply = std::move(reply)] {
      respond_reply(req, reply);
      g_object_unref(req);
    };
    if (core->on_main())
      finish();
    else
      core->post(std::move(finish));
  }

 private:
  const std::weak_ptr<ShellCore> core_;
  WebKitURISchemeRequest* const req_;
  std::atomic<bool> answered_{false};
};

// The whole body of a call, read without blocking the loop.
struct BodyRead {
  // Weak, so a slow body does not keep the shell alive; body_chunk locks it anew for each piece.
  std::weak_ptr<ShellCore> core;
  WebKitURISchemeRequest* req;
  GInputStream* in;
  std::string data;
  std::function<void(ShellCore&, WebKitURISchemeRequest*, std::string)> done;

  // Releases the two references the struct owns. Each path that ends the read deletes the struct,
  // so no path needs to release them itself.
  ~BodyRead() {
    if (in) g_object_unref(in);
    g_object_unref(req);
  }
};

void body_chunk(GObject* source, GAsyncResult* result, gpointer data);

// Hands `read` to the pending operation as a bare pointer; body_chunk then either passes it on to
// the next read or deletes it.
void body_next(BodyRead* read) {
  g_input_stream_read_bytes_async(read->in, kBodyChunk, G_PRIORITY_DEFAULT, nullptr, body_chunk, read);
}

// Takes one piece and decides how the read goes on: a failed read answers 400, a piece with bytes
// is appended and asks for the next, and an empty piece marks the end and calls `done`.
void body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  auto core = read->core.lock();
  // Checked before the result is used, because the shell may have ended while the read was
  // waiting; then the piece or the error is freed and nothing is sent.
  if (!core || core->ended) {
    if (bytes) g_bytes_unref(bytes);
    if (error) g_error_free(error);
    delete read;
    return;
  }
  if (!bytes) {
    respond(read->req, 400, kTextType, std::string("the call's body cannot be read: ") + (error ? error->message : "?"));
    if (error) g_error_free(error);
    delete read;
    return;
  }
  gsize n = 0;
  const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  // Tested before appending, so the stored body never exceeds the limit; one of exactly 64 MiB
  // still passes. `data` may already hold what read_body took at once, and that counts too.
  if (n > 0 && read->data.size() + n > kMaxBodyLen) {
    g_bytes_unref(bytes);
    respond(read->req, 413, kTextType, "the call's body is too large");
    delete read;
    return;
  }
  if (n > 0) read->data.append(p, n);
  g_bytes_unref(bytes);
  if (n > 0) {
    body_next(read);
    return;
  }
  read->done(*core, read->req, std::move(read->data));
  delete read;
}

// kEnd means the body is complete, kMore that the rest must be read asynchronously, kFailed that
// `failure` holds the reason.
enum class Ready { kEnd, kMore, kFailed };

// Appends to `data` what `in` gives without waiting, up to its end, until it
// would wait, or up to one piece of kBodyChunk (a larger body goes on
// asynchronously, a piece a turn of the loop).
Ready read_ready(GPollableInputStream* in, std::string& data, std::string& failure) {
  char piece[16 * 1024];
  // The size is checked before each read, so the last piece can overshoot: with 250 KiB held, one
  // more read may bring it to 266 KiB. Sixteen full pieces of 16 KiB land on 256 KiB exactly and
  // return kMore, even if the body ends there; the asynchronous read then finds the end.
  while (data.size() < kBodyChunk) {
    GError* error = nullptr;
    const gssize n = g_pollable_input_stream_read_nonblocking(in, piece, sizeof piece, nullptr, &error);
    if (n == 0) return Ready::kEnd;
    if (n < 0) {
      const bool would_wait = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      if (!would_wait) failure = error ? error->message : "?";
      if (error) g_error_free(error);
      return would_wait ? Ready::kMore : Ready::kFailed;
    }
    data.append(piece, size_t(n));
  }
  return Ready::kMore;
}

// Calls `done` at most once, either before returning or from a later turn of the loop, and not at
// all when reading fails, since the failure is answered here. A request without a body counts as
// an empty one.
void read_body(const std::shared_ptr<ShellCore>& core, WebKitURISchemeRequest* req,
               std::function<void(ShellCore&, WebKitURISchemeRequest*, std::string)> done) {
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) {
    done(*core, req, {});
    return;
  }
  // A body WebKit holds in memory (form data without files, as every call's
  // is) reads without waiting: a small one is taken here at once, without a
  // turn of the loop for its piece and one more for its end. What would wait,
  // and what is left of a larger one, is read asynchronously.
  std::string data;
  if (G_IS_POLLABLE_INPUT_STREAM(in) && g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(in))) {
    std::string failure;
    const Ready ready = read_ready(G_POLLABLE_INPUT_STREAM(in), data, failure);
    // `in` is owned here. On kMore that ownership passes to the BodyRead below; on the other two
    // results the stream is finished with and released now.
    if (ready != Ready::kMore) g_object_unref(in);
    if (ready == Ready::kEnd) {
      done(*core, req, std::move(data));
      return;
    }
    if (ready == Ready::kFailed) {
      respond(req, 400, kTextType, "the call's body cannot be read: " + failure);
      return;
    }
  }
  // Takes its own reference to the request, which must outlive this call, and starts with the
  // bytes already read so that the pieces join in order.
  auto* read = new BodyRead{core, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req)), in, std::move(data), std::move(done)};
  body_next(read);
}

// A missing header and an empty one both come back as "", so callers cannot tell them apart.
std::string header_of(WebKitURISchemeRequest* req, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
  return v ? v : "";
}

// Keeps only the headers page_header_name accepts, under the name it returns. If two map to the
// same name, the later value wins.
std::map<std::string, std::string, std::less<>> page_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string, std::less<>> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        if (auto page_name = page_header_name(name))
          (*static_cast<std::map<std::string, std::string, std::less<>>*>(data))[*page_name] = value;
      },
      &out);
  return out;
}

// Without a page source, every path is answered as not found.
void serve_page(ShellCore& core, WebKitURISchemeRequest* req, const std::string& path) {
  std::optional<std::string> bytes = core.options.pages ? core.options.pages(path) : std::nullopt;
  if (!bytes) {
    respond(req, 404, kTextType, "not found");
    return;
  }
  Headers headers;
  if (!core.context.csp.empty()) headers.emplace_back("Content-Security-Policy", core.context.csp);
  respond(req, 200, std::string(content_type_for(path)).c_str(), std::move(*bytes), headers);
}

// Registers the channel under the page's number and leaves the request open: its response body is
// the channel's stream, which removes the channel again when it closes.
void open_channel(const std::shared_ptr<ShellCore>& core, const GtkShellWindow& window, WebKitURISchemeRequest* req,
                  uint64_t id) {
  auto queue = std::make_shared<ChannelQueue>();
  // The page says whether it can take messages out of the ring, and the wake
  // its web process was given for them; a wake that is not the window's
  // leaves the channel without one.
  const bool ring = header_of(req, std::string(kRingHeader).c_str()) == "1";
  const std::optional<uint32_t> wake_id = wake_id_of(header_of(req, std::string(kWakeHeader).c_str()));
  std::shared_ptr<const ChannelWake> wake = ring && wake_id ? window.wake(*wake_id) : nullptr;
  {
    // The lookup and the insertion share one hold of the lock, so two requests with the same
    // number cannot both succeed.
    MutexLock lock(core->mu);
    if (core->channels.contains(id)) {
      respond(req, 409, kTextType, "that channel number is taken");
      return;
    }
    // The channel writes to the queue and the stream reads from it. A channel without the ring
    // puts all its messages in the queue, the large ones too.
    core->channels.emplace(id, std::make_shared<GtkChannel>(id, queue, ring ? core->ring : nullptr, std::move(wake)));
  }
  GInputStream* stream = channel_stream_new(queue, core, id);
  // The length is -1, unknown, because the body lasts as long as the channel does.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, -1);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(req, response);
  g_object_unref(response);
}

// The content type decides the call's form: an octet-stream body goes on as raw bytes with the
// page's headers, anything else as JSON text. An empty JSON body becomes "{}", so the handler gets
// an object even for a call without arguments.
void run_command(ShellCore& core, WebKitURISchemeRequest* req, CommandCall call, std::string body) {
  if (header_of(req, "Content-Type").starts_with("application/octet-stream")) {
    call.raw = std::vector<uint8_t>(body.begin(), body.end());
    call.headers = page_headers(req);
  } else {
    call.args_json = body.empty() ? std::string("{}") : std::move(body);
  }
  auto app = core.app.lock();
  if (!app || !core.hooks.commands) {
    respond(req, 400, kTextType, "no command handler");
    return;
  }
  // Shared, because the callback may be copied; the destructor's fallback answer comes only when
  // the last copy has gone.
  auto pending = std::make_shared<PendingAnswer>(core.weak_from_this(), req);
  core.hooks.commands(*app, std::move(call), [pending](CommandReply reply) { pending->answer(std::move(reply)); });
}

// The order of the checks matters: pages are answered before the key is asked for, and everything
// below the key check can rely on it. The window comes next, as the later steps need its label or
// its wakes.
void on_request(WebKitURISchemeRequest* req, gpointer data) {
  auto core = static_cast<std::weak_ptr<ShellCore>*>(data)->lock();
  if (!core || core->ended) {
    respond(req, 503, kTextType, "the shell has ended");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  const std::optional<AppRoute> route = uri ? app_route(uri) : std::nullopt;
  if (!route) {
    respond(req, 404, kTextType, "not found");
    return;
  }
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  const std::string method = m ? m : "GET";
  if (route->kind == RouteKind::kPage) {
    if (method != "GET" && method != "HEAD") {
      respond(req, 405, kTextType, "pages are only read");
      return;
    }
    serve_page(*core, req, route->name);
    return;
  }
  if (!invoke_key_matches(core->invoke_key, header_of(req, std::string(kInvokeKeyHeader).c_str()))) {
    log_warn(kLogTarget, "call refused: it carries no invoke key of this run");
    respond(req, 403, kTextType, "the call carries no invoke key of this run");
    return;
  }
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  std::shared_ptr<GtkShellWindow> window = view ? core->window_of_view(view) : nullptr;
  if (!window) {
    respond(req, 403, kTextType, "the call comes from no window of this program");
    return;
  }
  const char* shown = webkit_web_view_get_uri(view);
  // Judged by the address the view shows now. Channels and shell operations are refused to other
  // pages, while a command still goes through with this flag in its call, for the handler to
  // weigh.
  const bool own_page = shown && is_app_page(shown);
  if (route->kind == RouteKind::kChannel) {
    if (!own_page) {
      respond(req, 403, kTextType, "channels are for the program's own pages");
      return;
    }
    open_channel(core, *window, req, route->channel);
    return;
  }
  // Stands after the channel branch, so it binds only commands and shell operations.
  if (method != "POST") {
    respond(req, 405, kTextType, "calls are POST requests");
    return;
  }
  if (route->kind == RouteKind::kCommand) {
    // The empty fields between the name and the flag are the arguments, the raw bytes and the
    // headers, which run_command fills once the body is there.
    CommandCall call{window->label(), route->name, {}, std::nullopt, {}, own_page};
    read_body(core, req, [call = std::move(call)](ShellCore& c, WebKitURISchemeRequest* r, std::string body) mutable {
      run_command(c, r, std::move(call), std::move(body));
    });
    return;
  }
  // An unknown name, a foreign page and a missing grant all get the same answer, before the body
  // is read.
  const std::optional<ShellOp> op = shell_op_named(route->name);
  if (!op || !own_page || !shell_op_granted(window->label(), *op)) {
    respond(req, 400, kTextType, "Command " + route->name + " not allowed by ACL");
    return;
  }
  // The window is held weakly, since it may close while the body is still arriving; that case is
  // answered as "window closed".
  read_body(core, req, [weak = std::weak_ptr<GtkShellWindow>(window), op = *op](ShellCore& c, WebKitURISchemeRequest* r,
                                                                              std::string body) {
    auto w = weak.lock();
    if (!w) {
      respond(r, 400, kTextType, "window closed");
      return;
    }
    respond_reply(r, shell_op_call(c, *w, op, body));
  });
}

}  // namespace

void app_scheme_register(const std::shared_ptr<ShellCore>& core) {
  // The registration owns a heap copy of the weak pointer, which the last argument deletes. Being
  // weak, it does not keep the core alive, and on_request answers 503 once the core has gone.
  webkit_web_context_register_uri_scheme(
      core->web, std::string(kAppScheme).c_str(), on_request, new std::weak_ptr<ShellCore>(core),
      [](gpointer p) { delete static_cast<std::weak_ptr<ShellCore>*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
}

}  // namespace hv::platform::gtk
