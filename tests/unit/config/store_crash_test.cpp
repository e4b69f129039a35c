// A writer killed at any moment leaves openclaw.json (and its backup copy, and the agents' model
// files) as one whole document: the old one or the new one, never an empty or partial file.
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <set>

#include "commands/config/store.hpp"
#include "tests/unit/config/config_fixture.hpp"

namespace {
using namespace config_testing;

// A document of about `providers` × 1 KB, marked with its generation.
json big_document(int generation, int providers) {
  json doc;
  doc["generation"] = generation;
  doc["agents"]["list"] = json::array({{{"id", "main"}}});
  for (int p = 0; p < providers; ++p) {
    json& provider = doc["models"]["providers"][fmt::format("provider-{:04}", p)];
    provider["baseUrl"] = fmt::format("http://127.0.0.1:{}/v1", 1000 + generation);
    provider["apiKey"] = std::string(64, static_cast<char>('a' + generation));
    for (int m = 0; m < 8; ++m) provider["models"].push_back({{"id", fmt::format("model-{}", m)}, {"latency", m}});
  }
  return doc;
}

void remove_stale_temporaries(const fs::path& dir) {
  for (const auto& sub : {dir, dir / "agents" / "main" / "agent"}) {
    for (const auto& name : names_starting(sub, ".")) fs::remove(sub / name);
  }
}

class ConfigCrash : public OpenclawDirTest {};

TEST_F(ConfigCrash, KilledWritersNeverLeaveAPartialFile) {
  const std::vector<json> docs = {big_document(1, 10), big_document(2, 60), big_document(3, 250)};
  std::vector<std::string> whole;  // every text the file may hold
  for (const auto& d : docs) whole.push_back(core::canonical_json(commands::strip_ui_fields(d)));
  commands::write_openclaw_config(json{{"generation", 0}});
  commands::write_openclaw_config(json{{"generation", 0}});  // the backup copy exists from the start
  whole.push_back(core::canonical_json(json{{"generation", 0}}));
  put("agents/main/agent/models.json", R"({"providers": {}})");
  (void)commands::openclaw_config_path();  // the directory is resolved before the children start

  // Each child reports every finished write on a pipe. The parent lets it finish zero, one or two
  // writes and then kills it at a random moment within about one more write, timed by how long
  // the writes just took, so the kills fall inside writes however busy this machine is.
  std::mt19937 rng(20260412);
  std::uniform_real_distribution<double> fraction(0.0, 1.2);
  auto write_time = std::chrono::microseconds(20000);
  std::set<int> generations_seen;
  constexpr int kRounds = 100;
  for (int round = 0; round < kRounds; ++round) {
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const auto forked = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test run that dies
      ::close(done[0]);
      for (std::size_t i = round;; ++i) {
        try {
          commands::write_openclaw_config(docs[i % docs.size()]);
        } catch (...) {
        }
        if (::write(done[1], "w", 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    auto last = forked;
    for (int finished = 0, wanted = round % 3; finished < wanted; ++finished) {
      pollfd p{done[0], POLLIN, 0};
      char c;
      if (::poll(&p, 1, 20000) != 1 || ::read(done[0], &c, 1) != 1) break;
      const auto now = std::chrono::steady_clock::now();
      write_time = std::chrono::duration_cast<std::chrono::microseconds>(now - last);
      last = now;
    }
    ::usleep(static_cast<useconds_t>(fraction(rng) * static_cast<double>(write_time.count())));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(done[0]);

    const std::string text = slurp(config_);
    ASSERT_TRUE(std::find(whole.begin(), whole.end(), text) != whole.end())
        << "round " << round << ": openclaw.json holds " << text.size() << " bytes that are no whole document";
    generations_seen.insert(json::parse(text)["generation"].get<int>());
    ASSERT_TRUE(json::accept(slurp(bak_))) << "round " << round << ": the backup copy is partial";
    ASSERT_TRUE(json::accept(slurp(dir_ / "agents" / "main" / "agent" / "models.json"))) << "round " << round;
    remove_stale_temporaries(dir_);
  }
  EXPECT_GE(generations_seen.size(), 3u) << "the children did write";
  EXPECT_TRUE(names_starting(dir_, "openclaw.json.corrupt-").empty());
}

}  // namespace
