// install_hermes, update_hermes and uninstall_hermes run as `--invoke` of the built program with the
// fake `uv` (its installs drop the fake `hermes`), and the panel's own uv fetched from a loopback
// server that serves a test archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <nlohmann/json.hpp>

#include "commands/hermes/install.hpp"
#include "core/fs.hpp"
#include "core/limits.hpp"
#include "core/process.hpp"
#include "core/utf8.hpp"
#include "tests/unit/hermes/hermes_env.hpp"
#include "tests/unit/hermes/invoke_child.hpp"
#include "tests/unit/support/local_http.hpp"

namespace {

using hermes_testing::HermesEnv;
using hermes_testing::Invoked;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The requirement without extras. The update and the default tool install pass it unchanged as one
// argument. Extras go into brackets after the package name, so the pip test builds its own string.
const std::string kSpec = "hermes-agent @ git+https://github.com/NousResearch/hermes-agent.git";

// The machine part comes from `uname`, so the served route matches the name the program asks for
// on this host: on x86_64 it is `uv-x86_64-unknown-linux-gnu.tar.gz`.
std::string asset_name() {
  utsname u{};
  ::uname(&u);
  return std::string("uv-") + u.machine + "-unknown-linux-gnu.tar.gz";
}

// A file that cannot be read counts as empty. That lets `uv_calls().empty()` mean "uv was not run"
// when the log does not exist yet.
std::string slurp(const fs::path& p) {
  std::error_code ec;
  return core::read_file(p, ec).value_or("");
}

std::vector<json> json_lines(const fs::path& p) {
  std::vector<json> out;
  const std::string text = slurp(p);
  for (std::string_view line : core::split_lines(text)) {
    // Parsing an empty string would throw, so blank lines are passed over.
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

class HermesInstall : public ::testing::Test {
 protected:
  HermesEnv env;
  testing_support::LocalServer server;
  std::string archive;  // the tar.gz served at /uv/0.7.12/<asset>
  std::string digest;

  fs::path uv_dir() const { return env.home() / ".local/share/brisvonta/bin"; }
  // One JSON object per uv call, in call order: `argv`, and `env` with the variables named in
  // FAKE_UV_LOG_ENV.
  fs::path calls() const { return env.root() / "uv-calls.jsonl"; }
  // Files here steer the fake uv by subcommand: `tool_install.code` holding "2" makes `uv tool
  // install` exit with 2, while `.out` and `.err` hold what it prints.
  fs::path scenario() const { return env.root() / "uv-scenario"; }

  void SetUp() override {
    // The archive's uv hands every call to the fake; a uvx beside it must not be unpacked.
    const fs::path src = env.root() / "archive" / "uv-release";
    // Packed as 0644 on purpose: the 0755 that the first test finds on the unpacked file must then
    // come from the installation, not from the archive.
    env.write(src / "uv", "#!/bin/sh\nexec " + (hermes_testing::kFakes / "uv").string() + " \"$@\"\n", 0644);
    env.write(src / "uvx", "#!/bin/sh\nexit 0\n", 0755);
    const fs::path tgz = env.root() / "uv.tar.gz";
    // With `-C` the members are stored relative, as `uv-release/uv`, so the program has to find uv
    // one folder down in the archive.
    core::run_process({.program = "/usr/bin/tar", .args = {"czf", tgz.string(), "-C", (env.root() / "archive").string(), "uv-release"}});
    archive = slurp(tgz);
    // The result of tar is not looked at above; a failed run shows here as an empty archive, and
    // the fatal assertion keeps the test body from running.
    ASSERT_FALSE(archive.empty());
    // sha256sum prints 64 hex digits and then the file name, so the first 64 characters are the
    // digest.
    digest = std::string(commands::trim_ws(
        core::run_process({.program = "/usr/bin/sha256sum", .args = {tgz.string()}}).out.substr(0, 64)));
    server.server.Get("/uv/0.7.12/" + asset_name(), [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive, "application/gzip");
    });
    // An answer larger than any uv download may be, made up as it is sent.
    server.server.Get("/big/0.7.12/" + asset_name(), [](const httplib::Request&, httplib::Response& res) {
      // The announced length is one byte over the limit, the smallest size that must be refused.
      // httplib calls the provider again until that length is sent, so one 64 KiB block of zeros
      // serves for the whole body.
      res.set_content_provider(core::limits::kUvDownloadBytes + 1, "application/gzip",
                               [](size_t, size_t length, httplib::DataSink& sink) {
                                 static const std::string zeros(1 << 16, '\0');
                                 return sink.write(zeros.data(), std::min(length, zeros.size()));
                               });
    });
    server.start();
    fs::create_directories(scenario());
  }

  // A run with the fakes first on the search path (no `uv` among them unless `system_uv`).
  Invoked run(const std::string& command, const json& args, std::vector<std::string> extra = {},
              const std::string& path_head = "") {
    // This is the PATH the child inherits, and the tests compare against it literally. A
    // `path_head` would be searched before the fakes.
    extra.push_back("PATH=" + (path_head.empty() ? "" : path_head + ":") + env.bin().string() + ":/usr/bin:/bin");
    // A base given in `extra` stands earlier in the list than this one; the failing downloads rest
    // on the earlier entry taking effect.
    extra.push_back("TAVLIN_UV_DOWNLOAD_BASE=" + server.url("/uv"));
    extra.push_back("FAKE_UV_LOG=" + calls().string());
    // A variable that is not set for a call is logged as null, which is what the comparisons with
    // `nullptr` check.
    extra.push_back("FAKE_UV_LOG_ENV=PATH GIT_TERMINAL_PROMPT VIRTUAL_ENV HTTPS_PROXY");
    extra.push_back("FAKE_UV_SCENARIO=" + scenario().string());
    bool sha_given = false;
    for (const auto& e : extra) sha_given |= e.rfind("TAVLIN_UV_SHA256=", 0) == 0;
    // The digest of the archive just built is the expected one, unless a case brings its own to
    // provoke a mismatch.
    if (!sha_given) extra.push_back("TAVLIN_UV_SHA256=" + digest);
    return hermes_testing::invoke_program(command, args, extra);
  }
  Invoked install(const json& extras = json::array(), const std::string& method = "uv-tool",
                  std::vector<std::string> extra = {}) {
    return run("install_hermes", {{"method", method}, {"extras", extras}}, std::move(extra));
  }
  std::vector<std::string> logs(const Invoked& r) const {
    std::vector<std::string> out;
    for (const auto& p : r.payloads("hermes-install-log")) out.push_back(p.get<std::string>());
    return out;
  }
  std::vector<json> uv_calls() const { return json_lines(calls()); }
  // Lets a test count the calls of its next run from zero; removing a log that does not exist is
  // no error.
  void clear_calls() const { fs::remove(calls()); }
  // The fake uv in the panel's uv folder, as a finished download leaves it.
  void place_panel_uv() const {
    // With uv already here the program skips the download, so the progress goes from 0 straight to
    // 20, without 5 and 12.
    fs::create_directories(uv_dir());
    fs::create_symlink(hermes_testing::kFakes / "uv", uv_dir() / "uv");
  }
  // The search path expected for `uv tool install`, in order of precedence: the panel's uv folder,
  // the user's program folders, /usr/local/bin under the sysroot, then the inherited PATH.
  std::string enhanced_path() const {
    return uv_dir().string() + ":" + (env.home() / ".local/bin").string() + ":" + (env.home() / ".cargo/bin").string() +
           ":" + (env.sysroot() / "usr/local/bin").string() + ":" + env.bin().string() + ":/usr/bin:/bin";
  }
};

TEST_F(HermesInstall, FetchesItsOwnUvThenInstallsAsATool) {
  Invoked r = install();
  EXPECT_EQ(r.result, (json{{"ok", true}, {"value", "Hermes Agent v0.8.0"}}));
  // 5 and 12 belong to the download; a run that finds uv in place reports neither.
  EXPECT_EQ(r.payloads("hermes-install-progress"), (std::vector<json>{0, 5, 12, 20, 25, 90, 100}));
  const std::vector<std::string> expected = {
      "🚀 开始安装 Hermes Agent...",
      "📦 下载 uv 包管理器...",
      "下载: " + server.url("/uv/0.7.12/" + asset_name()),
      "下载完成 (0.0MB)，解压中...",
      "✓ uv 安装成功: uv 0.8.17",
      "📦 通过 uv tool install 从 GitHub 安装 Hermes Agent...",
      "> uv tool install \"" + kSpec + "\" --python 3.11",
      "Resolved 3 packages",
      "Installed 1 executable: hermes",
      "✓ uv tool install 完成",
      "🔍 验证安装...",
      "✅ Hermes Agent 安装成功: Hermes Agent v0.8.0",
  };
  // Compared whole, so an extra, missing or reordered line fails. The size reads 0.0MB because two
  // tiny scripts compress to far less than 0.05 MB.
  EXPECT_EQ(logs(r), expected);
  EXPECT_EQ(r.payloads("hermes-install-done"), (std::vector<json>{{{"success", true}, {"version", "Hermes Agent v0.8.0"}}}));

  // Only `uv` was unpacked, executable; no temporary file is left.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(uv_dir())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"uv"});
  struct stat st{};
  ASSERT_EQ(::stat((uv_dir() / "uv").c_str(), &st), 0);
  // The mask keeps the setuid, setgid and sticky bits too, so none of them may be set either.
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const auto c = uv_calls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0]["argv"], (json{"--version"}));
  // croniter is added even though no extras were asked for.
  EXPECT_EQ(c[1]["argv"], (json{"tool", "install", "--force", kSpec, "--python", "3.11", "--with", "croniter"}));
  EXPECT_EQ(c[1]["env"]["PATH"], enhanced_path());
  EXPECT_EQ(c[1]["env"]["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(c[1]["env"]["HTTPS_PROXY"], nullptr);
  EXPECT_EQ(c[2]["argv"], (json{"tool", "update-shell"}));
  // The update of the shell gets the inherited PATH and no prompt setting, unlike the install
  // before it.
  EXPECT_EQ(c[2]["env"]["PATH"], env.bin().string() + ":/usr/bin:/bin");
  EXPECT_EQ(c[2]["env"]["GIT_TERMINAL_PROMPT"], nullptr);
}

TEST_F(HermesInstall, DownloadFailuresLeaveNoUvFolder) {
  struct Case {
    std::vector<std::string> env;
    std::string error;
  } cases[] = {
      {{"TAVLIN_UV_DOWNLOAD_BASE=" + server.url("/missing")}, "uv 下载失败 (HTTP 404 Not Found)"},
      {{"TAVLIN_UV_SHA256=" + std::string(64, '0')}, "uv 下载失败: SHA-256 不符 (应为 " + std::string(64, '0') + "，实为 "},
      {{"TAVLIN_UV_DOWNLOAD_BASE=" + server.url("/big")}, "uv 下载失败: 超过 300 MiB"},
  };
  // The cases share one home. If a failure left a uv behind, the next case would find it and
  // report 0, 20 instead of 0, 5.
  for (const auto& c : cases) {
    Invoked r = install(json::array(), "uv-tool", c.env);
    EXPECT_EQ(r.result["ok"], false);
    // `rfind(x, 0) == 0` means "starts with x". The mismatch message goes on with the actual
    // digest, which changes with the archive, so the comparison stops before it.
    EXPECT_EQ(r.result["error"].get<std::string>().rfind(c.error, 0), 0u) << r.result;
    EXPECT_EQ(r.payloads("hermes-install-progress"), (std::vector<json>{0, 5}));
    EXPECT_TRUE(r.payloads("hermes-install-done").empty());
    // The parent is checked, so not even an empty folder above `bin` may remain.
    EXPECT_FALSE(fs::exists(uv_dir().parent_path())) << c.error;
  }
  EXPECT_TRUE(uv_calls().empty());
}

TEST_F(HermesInstall, PipMethodWithExtrasProxyAndIndex) {
  place_panel_uv();
  env.search().write_settings(
      json{{"networkProxy", "http://127.0.0.1:9"}, {"pypiMirror", "https://mirror.test/simple"}}.dump());
  // nlohmann turns a braced list of plain strings into an array, so the extras sent are
  // `["web","cron"]`.
  Invoked r = install({"web", "cron"}, "uv-pip");
  EXPECT_EQ(r.result["ok"], true) << r.result;
  EXPECT_EQ(r.payloads("hermes-install-progress"), (std::vector<json>{0, 20, 25, 40, 90, 100}));
  const std::string venv = (env.home() / ".hermes-venv").string();
  const std::string spec = "hermes-agent[web,cron] @ git+https://github.com/NousResearch/hermes-agent.git";
  const auto l = logs(r);
  // Fatal, because the lines below index up to `l[8]`.
  ASSERT_GE(l.size(), 10u);
  EXPECT_EQ(l[1], "✓ uv 已就绪: uv 0.8.17");
  EXPECT_EQ(l[2], "📦 通过 uv venv + pip install 安装...");
  EXPECT_EQ(l[3], "> uv venv " + venv + " --python 3.11");
  EXPECT_EQ(l[4], "✓ Python 虚拟环境创建完成");
  EXPECT_EQ(l[5], "> uv pip install \"" + spec + "\"");
  EXPECT_EQ(l[6], "Installed 1 package");
  EXPECT_EQ(l[7], "✓ pip install 完成");
  EXPECT_EQ(l[8], "✓ 全局链接: " + (env.home() / ".local/bin/hermes").string());
  // Reads the link itself, so the check is on where it points and not on what is found there.
  EXPECT_EQ(fs::read_symlink(env.home() / ".local/bin/hermes"), fs::path(venv) / "bin/hermes");

  const auto c = uv_calls();
  ASSERT_EQ(c.size(), 3u);
  const std::string inherited = env.bin().string() + ":/usr/bin:/bin";
  EXPECT_EQ(c[1]["argv"], (json{"venv", venv, "--python", "3.11"}));
  // The whole environment is compared: creating the venv gets the proxy but neither the prompt
  // setting nor VIRTUAL_ENV, and the PATH is the inherited one.
  EXPECT_EQ(c[1]["env"], (json{{"PATH", inherited}, {"GIT_TERMINAL_PROMPT", nullptr}, {"VIRTUAL_ENV", nullptr},
                               {"HTTPS_PROXY", "http://127.0.0.1:9"}}));
  EXPECT_EQ(c[2]["argv"], (json{"pip", "install", spec, "--index-url", "https://mirror.test/simple"}));
  // VIRTUAL_ENV tells uv which environment to install into; without it the package would not be
  // directed to the venv just created.
  EXPECT_EQ(c[2]["env"], (json{{"PATH", inherited}, {"GIT_TERMINAL_PROMPT", "0"}, {"VIRTUAL_ENV", venv},
                               {"HTTPS_PROXY", "http://127.0.0.1:9"}}));

  // The tool install with the same settings: proxy and index, but the update of the shell neither.
  clear_calls();
  // The settings file is still in place, and the method falls back to `uv-tool`.
  EXPECT_EQ(install().result["ok"], true);
  const auto t = uv_calls();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1]["argv"].back(), "https://mirror.test/simple");
  EXPECT_EQ(t[1]["env"]["HTTPS_PROXY"], "http://127.0.0.1:9");
  EXPECT_EQ(t[2]["env"]["HTTPS_PROXY"], nullptr);
}

TEST_F(HermesInstall, FailuresOfTheMethodAndTheCheck) {
  place_panel_uv();
  // An extra that is no package-extra name is refused before anything runs.
  for (const char* bad : {"x] @ https://evil.test/pkg.tar.gz", "-web", "web,cron", "", "a b"}) {
    // The value goes in as a single extra. "web,cron" is therefore refused as one name, though
    // "web" and "cron" as two entries are accepted.
    Invoked r = install({bad});
    EXPECT_EQ(r.result, (json{{"ok", false}, {"error", std::string("无效的扩展名: ") + bad}}));
    // The refusal comes even before the progress event 0.
    EXPECT_TRUE(r.events.empty()) << bad;
  }
  EXPECT_TRUE(uv_calls().empty());

  Invoked unknown = install(json::array(), "pip");
  EXPECT_EQ(unknown.result["error"], "不支持的安装方式: pip");
  // Progress 20 is reached first: the method is looked at after uv is ready, unlike the extras.
  EXPECT_EQ(unknown.payloads("hermes-install-progress"), (std::vector<json>{0, 20}));

  // The tool install fails: its lines first, then the failure naming its exit code and error.
  env.write(scenario() / "tool_install.out", "Resolving...\n");
  // The blanks and the newline around the text must be gone both in the log line and in the
  // returned error.
  env.write(scenario() / "tool_install.err", "  error: git clone failed  \n");
  env.write(scenario() / "tool_install.code", "2");
  Invoked failed = install();
  EXPECT_EQ(failed.result["error"], "安装失败 (exit 2): error: git clone failed");
  const auto l = logs(failed);
  // Standard output is logged before standard error.
  EXPECT_EQ(std::vector<std::string>(l.end() - 2, l.end()), (std::vector<std::string>{"Resolving...", "error: git clone failed"}));
  EXPECT_EQ(failed.payloads("hermes-install-progress"), (std::vector<json>{0, 20, 25}));
  EXPECT_TRUE(failed.payloads("hermes-install-done").empty());

  // It "succeeds" without giving a `hermes`; the update of the shell fails and is ignored.
  env.write(scenario() / "tool_install.err", "");
  env.write(scenario() / "tool_install.code", "0");
  env.write(scenario() / "tool_update-shell.code", "1");
  Invoked unchecked = install();
  const std::string error = unchecked.result["error"].get<std::string>();
  EXPECT_EQ(error.rfind("⚠️ 安装完成但验证失败: hermes: ", 0), 0u) << error;
  EXPECT_EQ(unchecked.payloads("hermes-install-progress"), (std::vector<json>{0, 20, 25, 90}));
  // The done event reports failure here because the install itself went through; a failing uv
  // call, as above, sends none. Result, event and last log line carry the same text.
  EXPECT_EQ(unchecked.payloads("hermes-install-done"), (std::vector<json>{{{"success", false}, {"error", error}}}));
  EXPECT_EQ(logs(unchecked).back(), error);
}

TEST_F(HermesInstall, UpdateAndUninstall) {
  fs::create_symlink(hermes_testing::kFakes / "uv", env.bin() / "uv");  // a system uv
  Invoked up = run("update_hermes", json::object());
  EXPECT_EQ(up.result, (json{{"ok", true}, {"value", "升级完成"}}));
  EXPECT_EQ(logs(up), (std::vector<std::string>{"📦 升级 Hermes Agent...", "Resolved 3 packages",
                                                "Reinstalled 1 executable: hermes", "✅ 升级完成"}));
  auto c = uv_calls();
  // A single call: the update neither asks for the version nor updates the shell.
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0]["argv"], (json{"tool", "install", "--reinstall", kSpec, "--python", "3.11"}));
  EXPECT_EQ(c[0]["env"]["PATH"], enhanced_path());
  EXPECT_EQ(c[0]["env"]["GIT_TERMINAL_PROMPT"], "0");

  // The uninstall fails: nothing is removed.
  const fs::path venv = env.home() / ".hermes-venv";
  env.write(venv / "bin/python", "");
  env.write(env.hermes_home() / "config.yaml", "model: m\n");
  env.write(scenario() / "tool_uninstall.err", "error: `hermes-agent` is not installed\n");
  env.write(scenario() / "tool_uninstall.code", "2");
  // cleanConfig is true, so both folders were due for removal; that they survive shows the
  // uninstall runs first and its failure stops the rest.
  EXPECT_EQ(run("uninstall_hermes", {{"cleanConfig", true}}).result["error"], "卸载失败: error: `hermes-agent` is not installed");
  EXPECT_TRUE(fs::exists(venv));
  EXPECT_TRUE(fs::exists(env.hermes_home()));
  fs::remove(scenario() / "tool_uninstall.code");
  fs::remove(scenario() / "tool_uninstall.err");

  clear_calls();
  EXPECT_EQ(run("uninstall_hermes", {{"cleanConfig", false}}).result["value"], "Hermes Agent 已卸载");
  EXPECT_EQ(uv_calls().at(0)["argv"], (json{"tool", "uninstall", "hermes-agent"}));
  EXPECT_EQ(uv_calls().at(0)["env"]["HTTPS_PROXY"], nullptr);
  // The venv goes even without cleanConfig; the flag decides about the Hermes home alone.
  EXPECT_FALSE(fs::exists(venv));
  EXPECT_TRUE(fs::exists(env.hermes_home() / "config.yaml"));

  // With cleanConfig a Hermes home that is a link goes as a link: its target stays.
  const fs::path real = env.root() / "real-home";
  env.write(real / "config.yaml", "model: m\n");
  // The folder has to go before a link can take its name.
  fs::remove_all(env.hermes_home());
  fs::create_directory_symlink(real, env.hermes_home());
  EXPECT_EQ(run("uninstall_hermes", {{"cleanConfig", true}}).result["value"], "Hermes Agent 已卸载");
  // `symlink_status` does not follow the link, so a link left dangling would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(env.hermes_home())));
  EXPECT_TRUE(fs::exists(real / "config.yaml"));

  // No uv anywhere.
  fs::remove(env.bin() / "uv");
  EXPECT_EQ(run("update_hermes", json::object()).result["error"].get<std::string>().rfind("升级失败: ", 0), 0u);
}

TEST_F(HermesInstall, CleanConfigRefusesDangerousHomes) {
  fs::create_symlink(hermes_testing::kFakes / "uv", env.bin() / "uv");
  const std::string home = env.home().string();
  for (const std::string& dir : {home, home + "/", env.home().parent_path().string(), std::string("/"),
                                 std::string("relative/hermes"), std::string("")}) {
    Invoked r = run("uninstall_hermes", {{"cleanConfig", true}}, {"HERMES_HOME=" + dir});
    // The message repeats the folder as it was given, trailing slash included, and not in a
    // normalized form.
    EXPECT_EQ(r.result, (json{{"ok", false}, {"error", "拒绝删除 Hermes 目录: " + dir}})) << dir;
  }
  // The refusal comes before the uninstall, so a bad folder leaves the installed program alone as
  // well.
  EXPECT_TRUE(uv_calls().empty());
  EXPECT_TRUE(fs::exists(env.home()));
}

TEST(HermesHomeRemoval, Rules) {
  struct Case {
    const char* dir;
    bool refused;
  } cases[] = {
      {"/home/u/.hermes", false}, {"/srv/hermes", false},  {"/home/u", true},       {"/home/u/", true},
      {"/home", true},            {"/", true},             {"//", true},            {"/home/u/../u", true},
      {"hermes", true},           {"", true},              {"/home/u2", false},     {"/home/u/x/..", true},
  };
  // With /home/u as home, a folder is refused when it is relative, empty, the home or above it.
  // Paths are resolved first: "/home/u/x/.." comes out as the home. "/home/u2" merely shares its
  // leading characters and is allowed.
  for (const auto& c : cases) {
    EXPECT_EQ(hermes::refused_hermes_home_removal(c.dir, "/home/u").has_value(), c.refused) << c.dir;
  }
}

}  // namespace
