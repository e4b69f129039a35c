// A loopback npm registry for running the machine's real npm against: one package (`openclaw` by
// default) at one version, its packument with `dist.tarball` and a sha512 `dist.integrity`, and
// the tarball itself, built by `tar` from a package.json and a small shell program named by the
// package's `bin`. Every path below "/broken-mirror/" answers 500, so one server also plays a
// mirror that fails.
#pragma once
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/process.hpp"
#include "tests/unit/support/local_http.hpp"

namespace install_testing {

class NpmRegistryFixture {
 public:
  // Builds the tarball below `work` (which must exist) and starts serving.
  NpmRegistryFixture(const std::filesystem::path& work, std::string version, std::string name = "openclaw")
      : name_(std::move(name)), version_(std::move(version)) {
    namespace fs = std::filesystem;
    const fs::path pkg = work / "registry-src/package";
    fs::create_directories(pkg);
    std::ofstream(pkg / "package.json")
        << nlohmann::json{{"name", name_}, {"version", version_}, {"bin", {{"openclaw", "openclaw.sh"}}}}.dump(2);
    // Answers --version; anything else (status --json, gateway install) fails like a bare program.
    std::ofstream(pkg / "openclaw.sh") << "#!/bin/sh\ncase \"$1\" in\n  --version) echo '" << version_
                                       << "' ;;\n  *) echo \"fixture openclaw: $*\" >&2; exit 1 ;;\nesac\n";
    fs::permissions(pkg / "openclaw.sh", fs::perms(0755));
    const fs::path tgz = work / "registry-src/package.tgz";
    core::ProcessRequest tar;
    tar.program = "tar";
    tar.args = {"-czf", tgz.string(), "-C", (work / "registry-src").string(), "package"};
    tar.timeout = std::chrono::seconds(30);
    if (!core::run_process(tar).success()) throw std::runtime_error("tar could not build the fixture package");
    std::error_code ec;
    tarball_ = core::read_file(tgz, ec).value_or("");

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(tarball_.data(), tarball_.size(), digest, &len, EVP_sha512(), nullptr);
    integrity_ = "sha512-" + core::base64_encode({digest, len});

    server_.server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (req.path.rfind("/broken-mirror/", 0) == 0) {
        ++broken_requests_;
        res.status = 500;
        res.set_content("{\"error\":\"broken\"}", "application/json");
        return httplib::Server::HandlerResponse::Handled;
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.server.Get("/" + escaped_name(), [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(packument().dump(), "application/json");
    });
    server_.server.Get("/" + name_ + "/-/" + tarball_name(), [this](const httplib::Request&, httplib::Response& res) {
      ++tarball_requests_;
      res.set_content(tarball_, "application/octet-stream");
    });
    server_.start();
  }

  // The registry's address, ending in "/".
  std::string url() const { return server_.url("/"); }
  // An address on the same server whose every request fails with 500.
  std::string broken_url() const { return server_.url("/broken-mirror/"); }
  const std::string& version() const { return version_; }
  const std::string& integrity() const { return integrity_; }
  int tarball_requests() const { return tarball_requests_.load(); }
  int broken_requests() const { return broken_requests_.load(); }

 private:
  std::string tarball_name() const {
    const auto slash = name_.rfind('/');
    return (slash == std::string::npos ? name_ : name_.substr(slash + 1)) + "-" + version_ + ".tgz";
  }
  // Scoped names are requested with the "/" escaped.
  std::string escaped_name() const {
    std::string out;
    for (char c : name_) out += c == '/' ? std::string("%2f") : std::string(1, c);
    return out;
  }
  nlohmann::json packument() const {
    nlohmann::json manifest = {{"name", name_},
                               {"version", version_},
                               {"bin", {{"openclaw", "openclaw.sh"}}},
                               {"dist", {{"tarball", server_.url("/" + name_ + "/-/" + tarball_name())},
                                         {"integrity", integrity_}}}};
    return {{"name", name_}, {"dist-tags", {{"latest", version_}}}, {"versions", {{version_, manifest}}}};
  }

  std::string name_;
  std::string version_;
  std::string tarball_;
  std::string integrity_;
  std::atomic<int> tarball_requests_{0};
  std::atomic<int> broken_requests_{0};
  testing_support::LocalServer server_;
};

}  // namespace install_testing
