// Argument conversion on real rows of the command table: which payloads a command accepts, what
// the handler then sees (a value, or absent), and the exact failure texts the page shows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "dispatch/dispatcher.hpp"

namespace {

using dispatch::Args;
using dispatch::CommandError;
using dispatch::Payload;

// Fetches a real table row, so the expectations below follow the shipped command definitions. A
// null lookup becomes an exception carrying the name, so a renamed or removed command fails its
// test with a readable text instead of a null dereference.
const dispatch::CommandDef& row(std::string_view name) {
  const dispatch::CommandDef* def = dispatch::find_command(name);
  if (def == nullptr) throw std::runtime_error("no table row " + std::string(name));
  return *def;
}

// The leading false clears the bytes flag, marking an ordinary JSON payload. Malformed text throws
// from the parser, so a typo in a test literal is not mistaken for a conversion failure.
Payload payload(const char* json_text) { return Payload{false, json::parse(json_text)}; }

// For payloads that should be accepted: a CommandError is not caught here and fails the calling
// test. Use failure() where a refusal is expected. The payload is a temporary that is gone once
// this returns, so callers read the result without it.
Args convert(std::string_view command, const char* json_text) {
  return dispatch::convert_args(row(command), payload(json_text));
}

// The failure text of converting, or "" when the conversion succeeds.
std::string failure(std::string_view command, const Payload& p) {
  try {
    // The converted arguments are dropped on purpose; only whether this throws matters. Exceptions
    // other than CommandError pass through and fail the test.
    dispatch::convert_args(row(command), p);
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

// Builds the full expected text, with command and key each appearing twice. For "search_log" and
// "query" it gives: invalid args `query` for command `search_log`: command search_log missing
// required key query.
std::string missing_text(const std::string& command, const std::string& key) {
  return "invalid args `" + key + "` for command `" + command + "`: command " + command +
         " missing required key " + key;
}

struct MissingCase {
  const char* command;
  const char* payload;
  // The key the failure must name, which is the parameter's own spelling and not the one used in
  // the payload.
  const char* key;
};

// GoogleTest prints parameters through this operator; without it a failing case would show up as
// raw bytes.
std::ostream& operator<<(std::ostream& os, const MissingCase& c) {
  return os << c.command << ' ' << c.payload;
}

class DispatchArgsMissing : public ::testing::TestWithParam<MissingCase> {};

// A required argument that is absent fails with the missing-key text naming the first such
// parameter; a key in another spelling does not count.
TEST_P(DispatchArgsMissing, NamesTheFirstAbsentRequiredKey) {
  const MissingCase& c = GetParam();
  EXPECT_EQ(failure(c.command, payload(c.payload)), missing_text(c.command, c.key)) << c.payload;
}

// When several required keys are absent, the first parameter is named: `{}` for search_log reports
// logName, and query is reported only once logName is there. Payloads that are not objects (an
// array, a string, null) count as having no keys, so they give the missing-key text rather than a
// type error. An array wrapping a valid object is not unwrapped either.
INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, DispatchArgsMissing,
    ::testing::Values(
        MissingCase{"read_log_tail", R"({"lines": 5})", "logName"},
        MissingCase{"read_log_tail", R"({"lines": null})", "logName"},
        MissingCase{"read_log_tail", R"({"log_name": "gateway"})", "logName"},
        MissingCase{"read_log_tail", R"({"LogName": "gateway"})", "logName"},
        MissingCase{"search_log", R"({})", "logName"},
        MissingCase{"search_log", R"({"logName": "gateway", "max_results": 3})", "query"},
        MissingCase{"write_openclaw_config", R"({})", "config"},
        MissingCase{"write_user_css", R"(["body {}"])", "content"},
        MissingCase{"write_user_css", R"("body {}")", "content"},
        MissingCase{"write_user_css", R"(null)", "content"},
        MissingCase{"write_env_file", R"([{"path": "a", "config": "b"}])", "path"},
        MissingCase{"assistant_check_port", R"({})", "port"},
        MissingCase{"install_hermes", R"({})", "method"},
        MissingCase{"install_hermes", R"({"method": "pip"})", "extras"},
        MissingCase{"uninstall_hermes", R"({"clean_config": true})", "cleanConfig"},
        MissingCase{"hermes_memory_write", R"({"type": "user"})", "content"},
        MissingCase{"save_messaging_platform", R"({"platform": "qq", "accountId": "a"})", "form"},
        MissingCase{"create_connect_frame", R"({"nonce": "n", "gateway_token": "t"})", "gatewayToken"}));

// Unlike MissingCase, only the key is pinned here; the wording of the detail after the prefix is
// left open.
struct BadValueCase {
  const char* command;
  const char* payload;
  const char* key;
};

std::ostream& operator<<(std::ostream& os, const BadValueCase& c) {
  return os << c.command << ' ' << c.payload;
}

class DispatchArgsBadValue : public ::testing::TestWithParam<BadValueCase> {};

// A present value of the wrong JSON type or out of range fails naming its key, with the reader's
// description (never the missing-key detail: null is a wrong type for a required argument).
TEST_P(DispatchArgsBadValue, NamesTheKeyWithATypeDetail) {
  const BadValueCase& c = GetParam();
  std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
  std::string text = failure(c.command, payload(c.payload));
  // Must be an ASSERT: substr below throws when the text is shorter than the prefix. The substr
  // here merely clamps, so an accepted payload, whose text is "", shows up as a plain mismatch.
  ASSERT_EQ(text.substr(0, prefix.size()), prefix) << c.payload << " gave: " << text;
  std::string detail = text.substr(prefix.size());
  EXPECT_FALSE(detail.empty());
  EXPECT_EQ(detail.find("missing required key"), std::string::npos) << detail;
}

// The numbers sit one past a limit: 65536 for 16 bits, 4294967296 (2^32) for 32 bits,
// 18446744073709551616 (2^64) for 64 bits. Nothing is coerced, so "5", "8080" and "true" are
// refused as strings. Rows with two faults fix the order: logName 7 with lines -1 reports logName,
// and channel 1 stops there although code is missing and notify is wrong too. One bad element
// refuses a whole list under the list's key.
INSTANTIATE_TEST_SUITE_P(
    /* no prefix */, DispatchArgsBadValue,
    ::testing::Values(
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": -1})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": 1.5})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": "5"})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": 4294967296})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": true})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": "gateway", "lines": [5]})", "lines"},
        BadValueCase{"read_log_tail", R"({"logName": null})", "logName"},
        BadValueCase{"read_log_tail", R"({"logName": 7, "lines": -1})", "logName"},
        BadValueCase{"search_log", R"({"logName": ["gateway"]})", "logName"},
        BadValueCase{"vovorozo_search", R"({"query": "q", "limit": 4294967296})", "limit"},
        BadValueCase{"hermes_logs_read", R"({"name": "agent", "lines": -5})", "lines"},
        BadValueCase{"hermes_logs_read", R"({"name": "agent", "lines": 18446744073709551616})", "lines"},
        BadValueCase{"assistant_check_port", R"({"port": 65536})", "port"},
        BadValueCase{"assistant_check_port", R"({"port": -1})", "port"},
        BadValueCase{"assistant_check_port", R"({"port": "8080"})", "port"},
        BadValueCase{"assistant_check_port", R"({"port": null})", "port"},
        BadValueCase{"pairing_approve_channel", R"({"channel": "qq", "code": "1", "notify": null})", "notify"},
        BadValueCase{"pairing_approve_channel", R"({"channel": 1, "notify": "yes"})", "channel"},
        BadValueCase{"uninstall_hermes", R"({"cleanConfig": "true"})", "cleanConfig"},
        BadValueCase{"kb_update_library", R"({"id": "kb", "enabled": "yes"})", "enabled"},
        BadValueCase{"update_agent_identity", R"({"id": "main", "name": 3})", "name"},
        BadValueCase{"install_hermes", R"({"method": "pip", "extras": ["web", 1]})", "extras"},
        BadValueCase{"install_hermes", R"({"method": "pip", "extras": "web"})", "extras"},
        BadValueCase{"install_hermes", R"({"method": "pip", "extras": null})", "extras"}));

TEST(DispatchArgs, LinesNullOrAbsentIsAbsentAndZeroIsAValue) {
  for (const char* p : {R"({"logName": "gateway"})", R"({"logName": "gateway", "lines": null})"}) {
    Args a = convert("read_log_tail", p);
    EXPECT_EQ(a.text("logName"), "gateway");
    EXPECT_EQ(a.opt_u32("lines"), std::nullopt) << p;
  }
  // Comparing the optional with 0u also proves presence, since an empty optional never equals a
  // value.
  EXPECT_EQ(convert("read_log_tail", R"({"logName": "gateway", "lines": 0})").opt_u32("lines"), 0u);
  EXPECT_EQ(convert("read_log_tail", R"({"logName": "x", "lines": 4294967295})").opt_u32("lines"),
            4294967295u);
}

// These are the largest accepted values, the counterparts of the one-past-the-limit rows in the
// bad-value table.
TEST(DispatchArgs, IntegerBoundsAreInclusive) {
  EXPECT_EQ(convert("assistant_check_port", R"({"port": 65535})").u16("port"), 65535);
  EXPECT_EQ(convert("assistant_check_port", R"({"port": 0})").u16("port"), 0);
  // Guards against a detour through floating point: a double cannot hold 2^64 - 1 and would round
  // it to 2^64.
  EXPECT_EQ(convert("hermes_logs_read", R"({"name": "a", "lines": 18446744073709551615})").opt_u64("lines"),
            18446744073709551615ull);
  EXPECT_EQ(convert("hermes_sessions_list", R"({})").opt_u64("limit"), std::nullopt);
}

TEST(DispatchArgs, JsonValueTakesNullButOptionalJsonDropsIt) {
  Args cfg = convert("write_openclaw_config", R"({"config": null})");
  // For a required JSON parameter null is itself a legal value, whereas a required text or number
  // refuses it.
  EXPECT_TRUE(cfg.value("config").is_null());
  json whole = json::parse(R"({"gateway": {"port": 18789}, "list": [1, "a", null]})");
  // Deep equality, so the null inside the list has to survive as well; only a top-level null of an
  // optional argument is dropped.
  EXPECT_EQ(convert("write_openclaw_config", R"({"config": {"gateway": {"port": 18789}, "list": [1, "a", null]}})")
                .value("config"),
            whole);

  Args run = convert("hermes_agent_run", R"({"input": "hi", "conversationHistory": null, "sessionId": null})");
  EXPECT_EQ(run.text("input"), "hi");
  EXPECT_EQ(run.opt_value("conversationHistory"), std::nullopt);
  EXPECT_EQ(run.opt_text("sessionId"), std::nullopt);
  EXPECT_EQ(run.opt_text("instructions"), std::nullopt);
  // An empty array is a present value, distinct from absent, and the empty input text satisfies
  // its required parameter.
  EXPECT_EQ(convert("hermes_agent_run", R"({"input": "", "conversationHistory": []})").opt_value("conversationHistory"),
            json::array());
}

TEST(DispatchArgs, TextsAreTakenAsSent) {
  EXPECT_EQ(convert("write_user_css", R"({"content": ""})").text("content"), "");
  // The `\n` inside the raw string is a JSON escape that the parser decodes, so the expected text
  // ends in a real newline. Leading spaces and non-ASCII characters must come through untouched.
  EXPECT_EQ(convert("write_user_css", R"({"content": "  body { color: 红; }\n"})").text("content"),
            "  body { color: 红; }\n");
  // Keys no parameter names are ignored.
  EXPECT_EQ(convert("write_user_css", R"({"content": "a", "extra": 1, "Content": "b"})").text("content"), "a");
}

TEST(DispatchArgs, OptionalArgumentsStayAbsentUnderOtherSpellings) {
  // A misspelled optional key raises no error: agent_id is ignored and agentId reads as absent,
  // while the same slip on a required key is refused.
  Args a = convert("delete_memory_file", R"({"path": "MEMORY.md", "agent_id": "main"})");
  EXPECT_EQ(a.text("path"), "MEMORY.md");
  EXPECT_EQ(a.opt_text("agentId"), std::nullopt);

  // A null name and an unsent desc look the same to the handler. An explicit false stays a value,
  // which the last check tells apart from absent.
  Args kb = convert("kb_update_library", R"({"id": "kb1", "name": null, "enabled": false})");
  EXPECT_EQ(kb.opt_text("name"), std::nullopt);
  EXPECT_EQ(kb.opt_text("desc"), std::nullopt);
  EXPECT_EQ(kb.opt_bool("enabled"), false);
}

TEST(DispatchArgs, ListsOfTexts) {
  EXPECT_TRUE(convert("install_hermes", R"({"method": "pip", "extras": []})").texts("extras").empty());
  // The order and the empty element are kept; blanks are not filtered out.
  EXPECT_EQ(convert("install_hermes", R"({"method": "uv", "extras": ["web", ""]})").texts("extras"),
            (std::vector<std::string>{"web", ""}));
  EXPECT_EQ(convert("pairing_approve_channel", R"({"channel": "qq", "code": "", "notify": false})").boolean("notify"),
            false);
}

TEST(DispatchArgs, BytePayloadFailsAtTheFirstJsonArgument) {
  // The flag decides the text, not the null value beside it: a JSON null sent to write_user_css
  // gives the missing-key text instead.
  Payload bytes{true, json()};
  EXPECT_EQ(failure("write_user_css", bytes),
            "invalid args `content` for command `write_user_css`: command write_user_css expected a value for "
            "key content but the IPC call used a bytes payload");
  EXPECT_EQ(failure("read_log_tail", bytes),
            "invalid args `logName` for command `read_log_tail`: command read_log_tail expected a value for "
            "key logName but the IPC call used a bytes payload");
  // The application handle comes first and never fails; the first JSON argument does.
  EXPECT_EQ(failure("install_hermes", bytes),
            "invalid args `method` for command `install_hermes`: command install_hermes expected a value for "
            "key method but the IPC call used a bytes payload");
}

// Commands without JSON arguments never look at the payload, whatever it is.
TEST(DispatchArgs, CommandsWithoutJsonArgumentsAcceptAnyPayload) {
  // The array, string and null payloads are refused by commands with a required key, so accepting
  // them here shows that the payload's shape plays no part.
  const std::vector<Payload> payloads = {payload("{}"),   payload("[1, 2]"), payload(R"("text")"),
                                         payload("null"), payload("42"),     Payload{true, json()}};
  for (const char* command : {"invalidate_path_cache", "read_user_css", "update_hermes", "install_qqbot_plugin"}) {
    for (const Payload& p : payloads) {
      EXPECT_EQ(failure(command, p), "") << command << " with " << (p.bytes ? "bytes" : p.value.dump());
    }
  }
}

}  // namespace
