// The conversation sessions Hermes Agent keeps, read and changed only through `hermes sessions …`.
#include <algorithm>

#include <fmt/format.h>

#include "commands/hermes/agent_api.hpp"
#include "commands/hermes/runtime.hpp"
#include "core/utf8.hpp"
#include "dispatch/dispatcher.hpp"

namespace hermes {
using dispatch::CommandError;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Reading the whole export of a large history may take a while; a hung program must not hold a
// worker for ever.
constexpr std::chrono::milliseconds kSessionsLimit{120000};

// `key` when present (empty unless a string), else `fallback` when given and present.
std::string member(const json& row, const char* key, const char* fallback = nullptr) {
  if (row.is_object()) {
    // A key that is present settles the matter even with the wrong type: {"session_id": 5, "id":
    // "a"} gives an empty text, not "a".
    if (auto it = row.find(key); it != row.end()) return it->is_string() ? it->get<std::string>() : std::string();
    if (fallback) {
      if (auto it = row.find(fallback); it != row.end()) return it->is_string() ? it->get<std::string>() : std::string();
    }
  }
  return {};
}

// The export is read as one JSON value per line. Blank lines and lines that do not parse are
// dropped, so one damaged record or a stray message does not lose the rest. The values need not be
// objects, which is why member() tests for that.
std::vector<json> export_lines(const std::string& output) {
  std::vector<json> rows;
  for (auto line : core::split_lines(output)) {
    line = core::trim_unicode(line);
    if (line.empty()) continue;
    json v = json::parse(line, nullptr, false);
    if (!v.is_discarded()) rows.push_back(std::move(v));
  }
  return rows;
}

// An argument that `hermes` could take for one of its own options is refused.
void refuse_option_like(const std::string& value, const char* text, bool allow_empty = false) {
  if ((!allow_empty && value.empty()) || value.starts_with('-')) throw CommandError(text);
}

// A session id is one short name that reaches `hermes` whole: a NUL would cut the argument short
// (and so name another session), other control characters and very long ids are no id it made.
constexpr std::size_t kMaxSessionIdBytes = 256;

// Must run before an id is put on a command line; delete and rename both do so. The option test
// comes first and also refuses an empty id. The length is counted in bytes: 256 pass, 257 do not.
void check_session_id(const std::string& id) {
  refuse_option_like(id, "Invalid session id");
  if (id.size() > kMaxSessionIdBytes) {
    throw CommandError(fmt::format("Invalid session id: longer than {} characters", kMaxSessionIdBytes));
  }
  // The cast matters where char is signed: the bytes of non-ASCII text, such as 0xC3, would be
  // negative there, fall below 0x20 and be refused as control characters.
  if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    throw CommandError("Invalid session id: contains control characters");
  }
}

// The failure text of a run; a program that failed without a word still gets one.
std::string failure_text(const RunResult& run, const char* action) {
  return run.text.empty() ? fmt::format("hermes sessions {} failed without an error message", action) : run.text;
}

// Exports every session, or those of one source, reduces each record to a fixed set of fields,
// sorts and then cuts to the limit. A failed run gives an empty list, whereas
// hermes_session_detail reports the failure.
ordered_json hermes_sessions_list(const dispatch::Args& args) {
  std::vector<std::string> argv{"sessions", "export", "-"};
  if (auto source = args.opt_text("source")) {
    refuse_option_like(*source, "Invalid source");
    argv.push_back("--source");
    argv.push_back(*source);
  }
  const RunResult run = run_silent("hermes", argv, kSessionsLimit);
  if (!run.ok) return ordered_json::array();
  std::vector<ordered_json> rows;
  for (const auto& line : export_lines(run.text)) {
    std::uint64_t count = 0;
    if (line.is_object()) {
      // Only a non-negative integer counts; a negative, fractional or text value leaves the count
      // at 0.
      if (auto it = line.find("message_count"); it != line.end() && it->is_number_unsigned()) count = it->get<std::uint64_t>();
    }
    rows.push_back(ordered_json{{"created_at", member(line, "created_at", "createdAt")},
                                {"id", member(line, "session_id", "id")},
                                {"message_count", count},
                                {"model", member(line, "model")},
                                {"source", member(line, "source")},
                                {"title", member(line, "title", "name")},
                                {"updated_at", member(line, "updated_at", "updatedAt")}});
  }
  // Newest first, by comparing the texts: "2024-02-01" comes before "2024-01-31". That matches
  // time order only while the timestamps share one format. Rows without a date hold an empty text
  // and go last; rows with equal dates keep the order of the export.
  std::stable_sort(rows.begin(), rows.end(), [](const ordered_json& a, const ordered_json& b) {
    // Each row was built above with a text under this key, which both the const operator[] and
    // get_ref depend on.
    return a["created_at"].get_ref<const std::string&>() > b["created_at"].get_ref<const std::string&>();
  });
  // Absent or 0 means no limit. The cut has to follow the sort: with ten rows and a limit of 3,
  // the three newest remain.
  const std::uint64_t limit = args.opt_u64("limit").value_or(0);
  if (limit > 0 && rows.size() > limit) rows.resize(static_cast<size_t>(limit));
  ordered_json out = ordered_json::array();
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

// Brings one message to three text fields, whatever shape it had. A value that is no object gives
// three empty texts.
ordered_json message_record(const json& m) {
  std::string content;
  if (m.is_object()) {
    // Content that is not text, such as a list of parts, is kept as its JSON text: [1] becomes
    // "[1]".
    if (auto it = m.find("content"); it != m.end()) content = it->is_string() ? it->get<std::string>() : it->dump();
  }
  std::string timestamp;
  if (m.is_object()) {
    auto it = m.find("timestamp");
    // The second key is tried only when "timestamp" is missing; one that is present but not text
    // leaves the field empty.
    if (it == m.end()) it = m.find("created_at");
    if (it != m.end() && it->is_string()) timestamp = it->get<std::string>();
  }
  return ordered_json{{"content", content}, {"role", member(m, "role")}, {"timestamp", timestamp}};
}

// Reads the whole export and returns the first record whose id matches. The id is only compared
// here and does not reach the command line, so check_session_id is not needed.
ordered_json hermes_session_detail(const dispatch::Args& args) {
  const std::string& id = args.text("sessionId");
  const RunResult run = run_silent("hermes", {"sessions", "export", "-"}, kSessionsLimit);
  if (!run.ok) throw CommandError("Failed to read sessions: " + run.text);
  for (const auto& line : export_lines(run.text)) {
    if (member(line, "session_id", "id") != id) continue;
    ordered_json messages = ordered_json::array();
    // A record without a message list still gives a result, with an empty array.
    if (auto it = line.find("messages"); it != line.end() && it->is_array()) {
      for (const auto& m : *it) messages.push_back(message_record(m));
    }
    return ordered_json{{"created_at", member(line, "created_at")},
                        {"id", id},
                        {"messages", std::move(messages)},
                        {"model", member(line, "model")},
                        {"source", member(line, "source")},
                        {"title", member(line, "title", "name")}};
  }
  throw CommandError("Session not found");
}

// The id is checked before the program starts, so a refused id runs nothing. On success the
// child's output is dropped and "ok" returned.
ordered_json hermes_session_delete(const dispatch::Args& args) {
  const std::string& id = args.text("sessionId");
  check_session_id(id);
  const RunResult run = run_silent("hermes", {"sessions", "delete", id, "--yes"}, kSessionsLimit);
  if (!run.ok) throw CommandError(failure_text(run, "delete"));
  return "ok";
}

// The title has looser rules than the id: it may be empty, long or hold line breaks, but it may
// not look like an option or contain a NUL.
ordered_json hermes_session_rename(const dispatch::Args& args) {
  const std::string& id = args.text("sessionId");
  const std::string& title = args.text("title");
  check_session_id(id);
  if (title.starts_with('-')) throw CommandError("Title must not begin with '-'");
  // Program arguments are NUL-terminated, so the session would otherwise get only the part of the
  // title before the NUL.
  if (title.find('\0') != std::string::npos) throw CommandError("Title must not contain NUL characters");
  const RunResult run = run_silent("hermes", {"sessions", "rename", id, title}, kSessionsLimit);
  if (!run.ok) throw CommandError(failure_text(run, "rename"));
  return "ok";
}

}  // namespace

void register_session_commands() {
  dispatch::register_handler("hermes_sessions_list", hermes_sessions_list);
  dispatch::register_handler("hermes_session_detail", hermes_session_detail);
  dispatch::register_handler("hermes_session_delete", hermes_session_delete);
  dispatch::register_handler("hermes_session_rename", hermes_session_rename);
}

}  // namespace hermes
