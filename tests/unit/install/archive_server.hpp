// A loopback download source for the archive install tests: the manifest at <base>/latest.json,
// archives below the base, each answer shaped by the test (a status, a series of failures before
// the real answer, no Content-Length, a body broken off half-way), and every request recorded.
// Archives are built in memory with libarchive from a list of members, so a test can make any
// member it needs: links, absolute names, "..", device files.
#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/unit/support/local_http.hpp"

namespace install_testing {

struct Member {
  enum class Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo };
  std::string name;
  Kind kind = Kind::File;
  std::string data;  // File
  std::string link;  // Symlink target, Hardlink source name
  int mode = 0644;
};

inline Member file(std::string name, std::string data, int mode = 0644) {
  return {std::move(name), Member::Kind::File, std::move(data), "", mode};
}
inline Member dir(std::string name) { return {std::move(name), Member::Kind::Dir, "", "", 0755}; }
inline Member soft_link(std::string name, std::string target) {
  return {std::move(name), Member::Kind::Symlink, "", std::move(target), 0777};
}
inline Member hardlink(std::string name, std::string source) {
  return {std::move(name), Member::Kind::Hardlink, "", std::move(source), 0644};
}
inline Member special(std::string name, Member::Kind kind) { return {std::move(name), kind, "", "", 0644}; }

// A .tar.gz of `members`, in order, names exactly as given.
inline std::string make_targz(const std::vector<Member>& members) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  auto write_cb = [](struct archive*, void* user, const void* buf, size_t len) -> la_ssize_t {
    static_cast<std::string*>(user)->append(static_cast<const char*>(buf), len);
    return static_cast<la_ssize_t>(len);
  };
  if (archive_write_open(a, &out, nullptr, write_cb, nullptr) != ARCHIVE_OK) throw std::runtime_error("archive open");
  for (const auto& m : members) {
    struct archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
    switch (m.kind) {
      case Member::Kind::File:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_size(e, static_cast<la_int64_t>(m.data.size()));
        break;
      case Member::Kind::Dir:
        archive_entry_set_filetype(e, AE_IFDIR);
        break;
      case Member::Kind::Symlink:
        archive_entry_set_filetype(e, AE_IFLNK);
        archive_entry_set_symlink(e, m.link.c_str());
        break;
      case Member::Kind::Hardlink:
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_hardlink(e, m.link.c_str());
        archive_entry_set_size(e, 0);
        break;
      case Member::Kind::CharDevice:
        archive_entry_set_filetype(e, AE_IFCHR);
        archive_entry_set_rdevmajor(e, 1);
        archive_entry_set_rdevminor(e, 3);
        break;
      case Member::Kind::Fifo:
        archive_entry_set_filetype(e, AE_IFIFO);
        break;
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (m.kind == Member::Kind::File && !m.data.empty()) {
      archive_write_data(a, m.data.data(), m.data.size());
    }
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Bytes that gzip cannot shrink, so that an archive of them is about as large as they are.
inline std::string random_bytes(std::size_t n, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xff);
  return s;
}

inline std::string sha256_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += kDigits[out[i] >> 4];
    hex += kDigits[out[i] & 0xf];
  }
  return hex;
}

class ArchiveServer {
 public:
  static constexpr const char* kBasePath = "/pavendrel";

  ArchiveServer() {
    srv_.server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    srv_.start();
  }

  // The download source's base address (what TAVLIN_STANDALONE_BASE names).
  std::string base() const { return srv_.url(kBasePath); }
  std::string url(const std::string& path) const { return srv_.url(path); }

  void manifest(const json& body, int status = 200) { manifest_raw(body.dump(), status); }
  void manifest_raw(std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }
  // Serves `bytes` at `path` (below the server root, e.g. "/pavendrel/1.0/openclaw-….tar.gz").
  void archive(const std::string& path, std::string bytes) {
    std::lock_guard lock(mu_);
    files_[path] = std::move(bytes);
  }
  // The next requests of `path` get these statuses (with a short body) before the real answer.
  void fail_first(const std::string& path, std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    for (int s : statuses) failures_[path].push_back(s);
  }
  // `path` is sent without Content-Length (chunked).
  void without_length(const std::string& path) {
    std::lock_guard lock(mu_);
    no_length_.insert(path);
  }
  // The next `times` requests of `path` announce the full length but break off half-way.
  void break_off(const std::string& path, int times) {
    std::lock_guard lock(mu_);
    break_off_[path] = times;
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int count(const std::string& path) const {
    int n = 0;
    for (const auto& r : requests()) n += r == path;
    return n;
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    requests_.push_back(req.path);
    if (req.path == std::string(kBasePath) + "/latest.json") {
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
      return;
    }
    if (auto f = failures_.find(req.path); f != failures_.end() && !f->second.empty()) {
      res.status = f->second.front();
      f->second.pop_front();
      res.set_content("unavailable", "text/plain");
      return;
    }
    auto it = files_.find(req.path);
    if (it == files_.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    auto data = std::make_shared<std::string>(it->second);
    if (no_length_.count(req.path)) {
      res.set_chunked_content_provider("application/gzip", [data](size_t offset, httplib::DataSink& sink) {
        if (offset >= data->size()) {
          sink.done();
          return true;
        }
        const size_t n = std::min<size_t>(64 * 1024, data->size() - offset);
        return sink.write(data->data() + offset, n);
      });
      return;
    }
    const bool broken = break_off_[req.path] > 0;
    if (broken) --break_off_[req.path];
    res.set_content_provider(data->size(), "application/gzip",
                             [data, broken](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (broken && offset >= data->size() / 2) return false;
                               const size_t n = std::min<size_t>({length, 64 * 1024, data->size() - offset});
                               return sink.write(data->data() + offset, n);
                             });
  }

  mutable std::mutex mu_;
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::deque<int>> failures_;
  std::set<std::string> no_length_;
  std::map<std::string, int> break_off_;
  std::vector<std::string> requests_;
  testing_support::LocalServer srv_;  // last: stopped before the members its handler uses go away
};

}  // namespace install_testing
