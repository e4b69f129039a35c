// `hermes_agent_run`: starts one run on the Hermes API server and relays its event stream to the
// page as `hermes-run-*` events while the command is pending.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/config.hpp"
#include "commands/hermes/runtime.hpp"
#include "commands/panel/panel.hpp"
#include "core/encoding.hpp"
#include "core/http.hpp"
#include "core/json_file.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
using dispatch::CommandError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Covers only the POST that creates the run; the event stream gets its own client, whose limit
// comes from run_stream_limit.
constexpr std::chrono::milliseconds kStartLimit{10000};
constexpr std::chrono::milliseconds kStreamLimit{300000};
constexpr std::string_view kUserAgent = "Tavlin";

// Milliseconds. 0 means no override, and run_stream_limit ignores values that are not above 0.
std::atomic<long long> g_limit_override{0};

std::string body_text(const std::string& body) { return core::utf8_lossy(body); }

// An empty key leaves the Authorization header out altogether, so a server without a key gets no
// blank bearer token.
core::HttpHeaders auth_headers(const std::string& key) {
  core::HttpHeaders h;
  if (!key.empty()) h.emplace_back("Authorization", "Bearer " + key);
  return h;
}

// Turns the stream's payloads into page events and remembers what the end of the run needs: the
// output gathered so far and the error text. The caller feeds payload() until it answers something
// other than Go, then calls one of the finish methods once the stream is closed.
class RunRelay {
 public:
  RunRelay(dispatch::AppHandle app, std::string run_id) : app_(app), run_id_(std::move(run_id)) {}

  // Go asks for more input; Done and Failed end the reading. If the value is still Go when the
  // stream closes, no closing event was seen.
  enum class Step { Go, Done, Failed };

  // One `data: ` payload of the stream.
  Step payload(const std::string& text) {
    // This end marker is not JSON, so it has to be recognised before the parse, which would
    // discard it and carry on.
    if (text == "[DONE]") return Step::Done;
    ordered_json event = ordered_json::parse(text, nullptr, false);
    // A payload that does not parse is skipped; one bad line does not end the run.
    if (event.is_discarded()) return Step::Go;
    std::string type;
    // The type stays empty unless the payload is an object with a text "event". The find calls in
    // the branches below therefore run on objects only, and everything without a known type is
    // passed on as it came by the last branch.
    if (event.is_object()) {
      auto it = event.find("event");
      if (it != event.end() && it->is_string()) type = it->get<std::string>();
    }
    if (type == "message.delta") {
      auto d = event.find("delta");
      if (d != event.end() && d->is_string()) {
        const std::string& piece = d->get_ref<const std::string&>();
        // Pieces add up: "Hel" and then "lo" leave "Hello", which is what finish_done reports if
        // the completion event carries no output text.
        output_ += piece;
        app_.emit("hermes-run-delta", ordered_json{{"delta", piece}, {"run_id", run_id_}});
      }
    } else if (type == "tool.started" || type == "tool.progress" || type == "tool.completed" ||
               type == "tool.error") {
      app_.emit("hermes-run-tool", event);
    } else if (type == "reasoning.available") {
      app_.emit("hermes-run-reasoning", event);
    } else if (type == "run.completed") {
      auto o = event.find("output");
      // The server's final text replaces the gathered pieces instead of being appended, otherwise
      // the answer would appear twice.
      if (o != event.end() && o->is_string()) output_ = o->get<std::string>();
      return Step::Done;
    } else if (type == "run.failed") {
      auto e = event.find("error");
      // A missing error and one that is not text both become "unknown error". Nothing is emitted
      // here; finish_failed does that after the stream has ended.
      error_ = e != event.end() && e->is_string() ? e->get<std::string>() : std::string("unknown error");
      return Step::Failed;
    } else {
      app_.emit("hermes-run-event", event);
    }
    return Step::Go;
  }

  // Sends the whole output once more, so a page that missed deltas still gets the full text. The
  // run id becomes the command's result.
  std::string finish_done() {
    app_.emit("hermes-run-done", ordered_json{{"output", output_}, {"run_id", run_id_}});
    return run_id_;
  }
  // Emits before it throws: listeners to the events and the caller of the command both learn of
  // the failure.
  [[noreturn]] void finish_failed() {
    app_.emit("hermes-run-error", ordered_json{{"error", error_}, {"run_id", run_id_}});
    throw CommandError("Agent run failed: " + error_);
  }

 private:
  dispatch::AppHandle app_;
  std::string run_id_;
  std::string output_;
  std::string error_;
};

// Works in two requests: a short POST creates the run and yields its id, then a long GET reads
// that run's events through RunStreamLines into RunRelay. The command returns only when the stream
// is over, so its result arrives after the last event.
ordered_json hermes_agent_run(const dispatch::Args& args) {
  const dispatch::AppHandle app = args.app();
  // Best effort: an exception from this step is dropped and the run goes ahead.
  try {
    sanitize_hermes_config_file_if_needed(hermes_home() / "config.yaml");
  } catch (const std::exception&) {
  }
  const std::string base = hermes_gateway_url();
  const std::string key = api_server_key();
  const json body = run_request_body(args.text("input"), args.opt_text("sessionId"),
                                     args.opt_value("conversationHistory"), args.opt_text("instructions"));

  std::optional<core::HttpClient> start_client;
  try {
    start_client.emplace(commands::build_http_client_opt(kStartLimit, std::string(kUserAgent), true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("HTTP 客户端创建失败: ") + e.what());
  }
  core::HttpRequest start{.method = "POST", .url = base + "/v1/runs", .headers = {}, .body = body.dump()};
  start.headers.emplace_back("Content-Type", "application/json");
  for (auto& h : auth_headers(key)) start.headers.push_back(std::move(h));
  core::HttpResponse started;
  try {
    started = start_client->request(start);
  } catch (const std::exception& e) {
    throw CommandError(std::string("启动 run 失败: ") + e.what());
  }
  if (!started.ok()) throw CommandError(fmt::format("HTTP {}: {}", started.status, body_text(started.body)));
  json reply;
  try {
    reply = json::parse(started.body);
  } catch (const std::exception& e) {
    throw CommandError("解析响应失败: " + core::json_error_text(e));
  }
  // The order of the tests matters: operator[] on a non-const json object adds a missing key, and
  // on other kinds of value it throws, so the object and key checks come first.
  if (!reply.is_object() || !reply.contains("run_id") || !reply["run_id"].is_string()) {
    throw CommandError("响应中没有 run_id");
  }
  const std::string run_id = reply["run_id"].get<std::string>();
  // Sent before the stream is opened, so the page knows the run id before the first delta carrying
  // it.
  app.emit("hermes-run-started", ordered_json{{"run_id", run_id}});

  std::optional<core::HttpClient> stream_client;
  try {
    stream_client.emplace(commands::build_http_client_opt(run_stream_limit(), std::string(kUserAgent), true));
  } catch (const std::exception& e) {
    throw CommandError(std::string("SSE 客户端创建失败: ") + e.what());
  }
  // The id is the server's: it goes into the path as one segment, whatever it holds.
  core::HttpRequest events{.method = "GET",
                           .url = base + "/v1/runs/" + core::percent_encode(run_id) + "/events",
                           .headers = auth_headers(key)};
  RunRelay relay(app, run_id);
  RunStreamLines lines;
  // Written by the callback below and read after the stream, also in the catch blocks; it must
  // outlive the stream call.
  RunRelay::Step end = RunRelay::Step::Go;
  bool got_body = false;
  std::string error_body;
  core::HttpResponse head;
  try {
    head = stream_client->stream(events, [&](const core::HttpResponse& h, std::string_view chunk) {
      got_body = true;
      // The body of an error reply is no event stream. It is collected whole and used for the
      // message after the stream call.
      if (!h.ok()) {
        error_body.append(chunk);
        return true;
      }
      // feed answers false as soon as the relay returns Done or Failed, and that answer is handed
      // on as the callback's own result.
      return lines.feed(chunk, [&](const std::string& payload) {
        end = relay.payload(payload);
        return end == RunRelay::Step::Go;
      });
    });
  } catch (const core::HttpError& e) {
    // Only picks the wording: once body bytes have arrived, or on a timeout or I/O error, it is a
    // read failure; otherwise the connection failed.
    const bool reading = got_body || e.kind() == core::HttpErrorKind::Timeout || e.kind() == core::HttpErrorKind::Io;
    // After a closing event the outcome is already known, so a transport error that follows it is
    // ignored.
    if (end == RunRelay::Step::Go) {
      throw CommandError(std::string(reading ? "SSE 读取失败: " : "SSE 连接失败: ") + e.what());
    }
  } catch (const std::exception& e) {
    if (end == RunRelay::Step::Go) throw CommandError(std::string("SSE 连接失败: ") + e.what());
  }
  if (end == RunRelay::Step::Failed) relay.finish_failed();
  if (end == RunRelay::Step::Go && head.status != 0 && !head.ok()) {
    throw CommandError(fmt::format("SSE HTTP {}: {}", head.status, body_text(error_body)));
  }
  // Also reached when a successful stream closes without a closing event; the output is then the
  // deltas gathered so far.
  return relay.finish_done();
}

}  // namespace

// Chunks may break anywhere, so an unfinished line waits in pending_ for the next call. "data:
// a\nda" delivers "a" and keeps "da"; a following "ta: b\n" completes the line and delivers "b".
bool RunStreamLines::feed(std::string_view bytes, const std::function<bool(const std::string&)>& on_payload) {
  pending_.append(bytes);
  size_t start = 0;
  bool go = true;
  // The step expression runs before go is tested again, so the line that stopped the loop is
  // consumed too, while lines after it stay in pending_.
  for (size_t nl; go && (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
    // A line feed never sits inside a UTF-8 sequence, so each line decodes on its own exactly as
    // the whole stream would.
    const std::string line = core::utf8_lossy(std::string_view(pending_).substr(start, nl - start));
    // Trimming also removes the carriage return of a CRLF ending. A data line with a blank payload
    // shrinks to "data:" and is skipped.
    std::string_view t = core::trim_unicode(line);
    if (t.size() < 6 || !t.starts_with("data: ")) continue;
    go = on_payload(std::string(core::trim_unicode(t.substr(6))));
  }
  pending_.erase(0, start);
  return go;
}

// Absent options are left out of the body, and a null history counts as absent. An empty session
// id or instruction text is still sent.
json run_request_body(const std::string& input, const std::optional<std::string>& session_id,
                      const std::optional<json>& history, const std::optional<std::string>& instructions) {
  json body = json::object();
  body["input"] = input;
  if (session_id) body["session_id"] = *session_id;
  if (history && !history->is_null()) body["conversation_history"] = *history;
  if (instructions) body["instructions"] = *instructions;
  return body;
}

// A test override wins. Otherwise the limit is 300000 ms times the scale: 0.01 gives 3000 ms. The
// result is at least 1 ms, because a tiny scale would round to 0.
std::chrono::milliseconds run_stream_limit() {
  if (long long o = g_limit_override.load(); o > 0) return std::chrono::milliseconds(o);
  // Static, so the variable is read once, on the first call without an override; later changes to
  // it have no effect.
  static const double scale = [] {
    if (const char* v = std::getenv("TAVLIN_TEST_HERMES_TIME_SCALE")) {
      char* end = nullptr;
      double parsed = std::strtod(v, &end);
      // The whole text must be a number: "2x" stops before the end and falls back to 1.0, as do
      // zero, negative, infinite and NaN values.
      if (end != v && *end == '\0' && parsed > 0 && std::isfinite(parsed)) return parsed;
    }
    return 1.0;
  }();
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(static_cast<double>(kStreamLimit.count()) * scale)));
}

// Passing nothing stores 0, which brings back the computed limit.
void set_run_stream_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_limit_override.store(limit ? limit->count() : 0);
}

void register_run_commands() { dispatch::register_handler("hermes_agent_run", hermes_agent_run); }

}  // namespace hermes
