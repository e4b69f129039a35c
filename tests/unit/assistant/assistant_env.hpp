// A machine for the assistant's tools: a temporary home with its OpenClaw directory, a search path
// of one empty folder and the system's, and the commands called through the dispatcher. Helpers
// read back the audit log.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/panel/panel.hpp"
#include "core/fs.hpp"
#include "core/utf8.hpp"
#include "tests/unit/support/command_test.hpp"
#include "tests/unit/support/file_checks.hpp"
#include "tests/unit/support/search_env.hpp"

namespace assistant_testing {

namespace fs = std::filesystem;

class AssistantTest : public testing_support::CommandTest<json> {
 protected:
  fs::path home() const { return env_.home(); }
  fs::path openclaw_dir() const { return home() / ".openclaw"; }
  fs::path scratch() const { return env_.root().path() / "scratch"; }
  fs::path audit_file() const { return openclaw_dir() / "logs" / "assistant-audit.log"; }

  // Writes a file (parents made) and returns its path.
  fs::path put(const fs::path& path, std::string_view data) const {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
    return path;
  }

  // The text a successful call answers with.
  std::string text_of(std::string_view command, json args) {
    json v = ok_async(command, std::move(args));
    return v.is_string() ? v.get<std::string>() : "<not a text: " + v.dump() + ">";
  }

  std::string run(const std::string& command, std::optional<std::string> cwd = std::nullopt) {
    json args{{"command", command}};
    if (cwd) args["cwd"] = *cwd;
    return text_of("assistant_exec", args);
  }

  // The audit log's lines (without their line feeds); empty when there is no log.
  std::vector<std::string> audit_lines() const {
    std::error_code ec;
    auto text = core::read_file(audit_file(), ec);
    std::vector<std::string> out;
    if (!text) return out;
    for (auto line : core::split_lines(*text)) out.emplace_back(line);
    return out;
  }

  // What follows "[<time>] " on an audit line, after checking the time stamp's shape.
  static std::string after_stamp(const std::string& line) {
    // "[YYYY-MM-DD HH:MM:SS] "
    EXPECT_GE(line.size(), 22u) << line;
    if (line.size() < 22) return line;
    const std::string stamp = line.substr(0, 22);
    EXPECT_EQ(stamp[0], '[');
    EXPECT_EQ(stamp[11], ' ');
    EXPECT_EQ(stamp.substr(20), "] ") << line;
    return line.substr(22);
  }

  testing_support::SearchEnv env_;
};

}  // namespace assistant_testing
