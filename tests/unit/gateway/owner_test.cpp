// The gateway owner record: its file, the owner signature and the ownership of a running gateway
// as the status listing and the commands decide it.
#include <gtest/gtest.h>

#include "commands/gateway/owner.hpp"
#include "core/time_text.hpp"
#include "tests/unit/gateway/service_fixture.hpp"

namespace {
using namespace service_testing;
using commands::GatewayOwnerRecord;

// The first placeholder takes the port and the second the pid, so arguments go in that order. The
// text reaches fmt at run time, hence the fmt::runtime wrapper at its use.
constexpr const char* kForeign =
    "检测到端口 {} 上已有其他 OpenClaw Gateway 正在运行 (PID: {})，且不属于当前面板实例。为避免误接管，请先关闭该实例。";

class GatewayOwner : public ServiceTest<Manager::Launchd> {
 protected:
  // Parsing into ordered_json keeps the keys as the file has them; plain json would sort them and
  // hide a wrong field order.
  ordered_json record_json() { return ordered_json::parse(slurp(m.owner_file())); }
  // Starts from a record that names this instance's port and directory and lays the given fields
  // over it, so a case states just what differs: {"port", 5} replaces the port and leaves the
  // directory matching.
  void write_record(const json& fields) {
    json r = {{"pid", nullptr},
              {"port", m.port()},
              {"cli_path", nullptr},
              {"openclaw_dir", m.openclaw_dir().string()},
              {"started_at", "2026-01-01T00:00:00+00:00"},
              {"started_by", "tavlin-community"}};
    r.update(fields);
    m.root().write(fs::relative(m.owner_file(), m.root().path()), r.dump(2));
  }
  // Calling this is not passive: it runs the status listing, which can adopt the gateway and write
  // the owner record. Some tests call it for that effect alone.
  ordered_json gateway_row() {
    for (const auto& row : ok("get_services_status")) {
      if (row["label"] == "ai.openclaw.gateway") return row;
    }
    // An ASSERT macro cannot be used in a function that returns a value, so the failure is
    // recorded and a null row goes back to the caller.
    ADD_FAILURE() << "no gateway row";
    return {};
  }
};

TEST_F(GatewayOwner, GatewayStartedByHandIsAdoptedWithARecordInFieldOrder) {
  const pid_t by_hand = m.start_gateway_by_hand(m.port());
  auto row = gateway_row();
  EXPECT_EQ(row["running"], true);
  EXPECT_EQ(row["pid"], by_hand);  // the listener, as lsof names it
  EXPECT_EQ(row["ownership"], "owned");
  EXPECT_EQ(row["owned_by_current_instance"], true);

  const std::string text = slurp(m.owner_file());
  auto rec = record_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "port", "cli_path", "openclaw_dir", "started_at", "started_by"}));
  EXPECT_EQ(rec["pid"], by_hand);
  EXPECT_EQ(rec["port"], m.port());
  EXPECT_EQ(rec["cli_path"], fs::canonical(kFakes / "openclaw").string());
  EXPECT_EQ(rec["openclaw_dir"], fs::canonical(m.openclaw_dir()).string());
  EXPECT_EQ(rec["started_by"], "tavlin-community");
  EXPECT_EQ(text, rec.dump(2));  // two-space indentation, no final line break
}

TEST_F(GatewayOwner, RecordOfAnotherInstanceMakesTheGatewayForeignAndBlocksStopAndRestart) {
  // One differing field is enough to make the record foreign. The other port is one below the real
  // one, 18788 for 18789, or 2 when the real one is 1, so it differs and is not zero.
  struct Case {
    const char* name;
    json fields;
  } cases[] = {
      {"another OpenClaw directory", {{"openclaw_dir", "/elsewhere/.openclaw"}}},
      {"another port", {{"port", m.port() == 1 ? 2 : m.port() - 1}}},
  };
  const pid_t by_hand = m.start_gateway_by_hand(m.port());
  for (const auto& c : cases) {
    write_record(c.fields);
    // Compared again after the listing and the three refused commands, to show that none of them
    // rewrote the record.
    const std::string before = slurp(m.owner_file());
    auto row = gateway_row();
    EXPECT_EQ(row["ownership"], "foreign") << c.name;
    EXPECT_EQ(row["owned_by_current_instance"], false) << c.name;
    // The record's pid is null here, so the pid in the text has to come from the running gateway.
    const std::string foreign = fmt::format(fmt::runtime(kForeign), m.port(), by_hand);
    EXPECT_EQ(error("stop_service", kGateway), foreign) << c.name;
    EXPECT_EQ(error("restart_service", kGateway), foreign) << c.name;
    EXPECT_EQ(error("start_service", kGateway), foreign) << c.name;
    EXPECT_TRUE(ServiceMachine::alive(by_hand)) << c.name;
    EXPECT_EQ(slurp(m.owner_file()), before) << c.name;
    // A refusal has to come before the guardian is marked; otherwise a hold or a pause would stay
    // behind although the gateway was never stopped.
    const auto g = commands::guardian_state();
    EXPECT_FALSE(g.manual_hold) << c.name;
    EXPECT_FALSE(g.paused) << c.name;
  }
  // Nothing but status queries reached launchd.
  for (const auto& line : m.call_lines("launchctl")) EXPECT_EQ(line.rfind("print ", 0), 0u) << line;
}

TEST_F(GatewayOwner, ForeignTextNamesThePidWhenTheStatusKnowsIt) {
  // The record says 77 and launchd says 4242; the message has to carry the live pid, not the
  // recorded one.
  write_record({{"openclaw_dir", "/elsewhere/.openclaw"}, {"pid", 77}});
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  EXPECT_EQ(error("stop_service", kGateway),
            fmt::format("检测到端口 {} 上已有其他 OpenClaw Gateway 正在运行 (PID: 4242)，且不属于当前面板实例。为避免误接管，请先关闭该实例。",
                        m.port()));
}

TEST_F(GatewayOwner, RecordsOfThisDirectoryAndPortAreAdoptedSilently) {
  struct Case {
    const char* name;
    json fields;
  } cases[] = {
      {"written by another program", {{"started_by", "someone-else"}}},
      {"another openclaw program", {{"cli_path", "/opt/other/openclaw"}}},
  };
  m.start_gateway_by_hand(m.port());
  // Directory and port match in both cases, so the other fields do not count against ownership,
  // and adoption replaces them with this instance's values.
  for (const auto& c : cases) {
    write_record(c.fields);
    EXPECT_EQ(gateway_row()["ownership"], "owned") << c.name;
    auto rec = record_json();
    EXPECT_EQ(rec["started_by"], "tavlin-community") << c.name;
    EXPECT_EQ(rec["cli_path"], fs::canonical(kFakes / "openclaw").string()) << c.name;
  }
}

TEST_F(GatewayOwner, MatchingRecordGetsThePidTheStatusReports) {
  // The pid is null, so the first listing has something to fill in: it rewrites the record with
  // 4242 and a new started_at.
  write_record({{"openclaw_dir", fs::canonical(m.openclaw_dir()).string()}, {"started_at", "old"}});
  m.answer("launchctl", "print", "x = {\n\tstate = running\n\tpid = 4242\n}\n");
  auto row = gateway_row();
  EXPECT_EQ(row["pid"], 4242);
  EXPECT_EQ(row["ownership"], "owned");
  EXPECT_EQ(record_json()["pid"], 4242);
  EXPECT_NE(record_json()["started_at"], "old");
  // Same pid again: the record stays as it is.
  const std::string written = slurp(m.owner_file());
  // A write on a listing that changes nothing would move started_at, and the byte comparison would
  // show it.
  gateway_row();
  EXPECT_EQ(slurp(m.owner_file()), written);
}

TEST_F(GatewayOwner, ChangedPortMakesTheRunningGatewayForeignUntilClaimed) {
  m.start_gateway_by_hand(m.port());
  gateway_row();  // adopted at the old port
  const std::uint16_t new_port = free_port();
  // The owner record still holds the old port, so the gateway on the new one does not match it,
  // although the directory is the same.
  m.write_config(json{{"gateway", {{"port", new_port}}}});
  m.start_gateway_by_hand(new_port);  // the status follows the configured port
  EXPECT_EQ(gateway_row()["ownership"], "foreign");
  // The claim writes the configured port into the record, which is what turns the next listing
  // back to owned.
  EXPECT_EQ(ok("claim_gateway"), nullptr);
  EXPECT_EQ(record_json()["port"], new_port);
  EXPECT_EQ(gateway_row()["ownership"], "owned");
}

TEST_F(GatewayOwner, DirectoryThroughASymbolicLinkNormalisesToTheSameText) {
  const fs::path link = m.root().path() / "oc-link";
  fs::create_directory_symlink(m.openclaw_dir(), link);
  EXPECT_EQ(commands::normalize_owned_path(link), commands::normalize_owned_path(m.openclaw_dir()));
  // A path that does not exist cannot be resolved and comes back as written, with its ".." still
  // in it.
  EXPECT_EQ(commands::normalize_owned_path("/does/not/../exist"), "/does/not/../exist");

  // The record names the link and the instance names the directory, so they match only because
  // both sides are normalised before the comparison.
  write_record({{"openclaw_dir", link.string()}});
  auto rec = commands::read_gateway_owner();
  ASSERT_TRUE(rec);
  EXPECT_TRUE(commands::matches_current_gateway_owner_signature(*rec));
}

TEST(GatewayOwnerParse, WhatCountsAsARecord) {
  const json base = {{"pid", 10},      {"port", 18789},   {"cli_path", "/x/openclaw"},
                     {"openclaw_dir", "/d"}, {"started_at", "t"}, {"started_by", "tavlin-community"}};
  auto with = [&](const json& patch) {
    json j = base;
    j.update(patch);
    return j.dump();
  };
  auto without = [&](const char* key) {
    json j = base;
    j.erase(key);
    return j.dump();
  };
  EXPECT_TRUE(commands::parse_gateway_owner(base.dump()));
  EXPECT_TRUE(commands::parse_gateway_owner(without("pid")));
  EXPECT_TRUE(commands::parse_gateway_owner(without("cli_path")));
  EXPECT_TRUE(commands::parse_gateway_owner(with({{"extra", 1}})));
  auto r = commands::parse_gateway_owner(with({{"pid", nullptr}, {"cli_path", nullptr}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pid, std::nullopt);
  EXPECT_EQ(r->cli_path, std::nullopt);

  // A port has to fit 16 bits, so 70000 fails against 65535; a pid has to fit 32, and 4294967296
  // is one past the largest. Null is accepted for pid and cli_path but not for started_by.
  for (const std::string& bad :
       {with({{"port", 70000}}), with({{"port", -1}}), with({{"port", "18789"}}), with({{"pid", -5}}),
        with({{"pid", 4294967296ull}}), with({{"cli_path", 3}}), with({{"started_by", nullptr}}), without("port"),
        without("openclaw_dir"), without("started_at"), without("started_by"), std::string("{"), std::string("[]"),
        std::string("")}) {
    EXPECT_FALSE(commands::parse_gateway_owner(bad)) << bad;
  }
}

TEST(GatewayOwnerTime, Rfc3339WithLocalOffsetAndTrimmedFraction) {
  using namespace std::chrono;
  const system_clock::time_point t{seconds(1767225600)};  // 2026-01-01T00:00:00Z
  {
    // tzset has to follow a change of TZ, because the local-time conversion is not bound to read
    // the variable again by itself.
    testing_support::ScopedEnv tz("TZ", "UTC-8");  // POSIX: eight hours east of UTC
    ::tzset();
    EXPECT_EQ(core::rfc3339_local(t), "2026-01-01T08:00:00+08:00");
    // The fraction grows in groups of three digits: 120 ms needs one group, 5 µs two and 7 ns
    // three.
    EXPECT_EQ(core::rfc3339_local(t + milliseconds(120)), "2026-01-01T08:00:00.120+08:00");
    EXPECT_EQ(core::rfc3339_local(t + microseconds(5)), "2026-01-01T08:00:00.000005+08:00");
    EXPECT_EQ(core::rfc3339_local(t + nanoseconds(7)), "2026-01-01T08:00:00.000000007+08:00");
    // The UTC form ignores the zone and writes its offset, never "Z".
    EXPECT_EQ(core::rfc3339_utc(t), "2026-01-01T00:00:00+00:00");
    EXPECT_EQ(core::rfc3339_utc(t + milliseconds(120)), "2026-01-01T00:00:00.120+00:00");
    EXPECT_EQ(core::rfc3339_utc(t - nanoseconds(1)), "2025-12-31T23:59:59.999999999+00:00");
  }
  {
    // The POSIX sign puts this zone 3:30 west, so midnight UTC becomes 20:30 of the day before and
    // the offset keeps its minutes.
    testing_support::ScopedEnv tz("TZ", "UTC+3:30");
    ::tzset();
    EXPECT_EQ(core::rfc3339_local(t), "2025-12-31T20:30:00-03:30");
  }
  ::tzset();
}

}  // namespace
