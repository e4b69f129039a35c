#include "shell/archive_folders.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace shell {
namespace {

// A handful is plenty: each grant is used by the page right after the reply.
constexpr std::size_t kMaxGrants = 8;

std::mutex g_mu;
std::deque<std::string> g_grants;

void grant(std::string folder) {
  std::lock_guard lock(g_mu);
  g_grants.push_back(std::move(folder));
  while (g_grants.size() > kMaxGrants) g_grants.pop_front();
}

}  // namespace

std::string archive_folder_of(std::string_view path) {
  const auto cut = path.rfind('/');
  const std::string_view folder = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
  return std::string(folder.empty() ? path : folder);
}

dispatch::ReplyFn grant_archive_folder_on_reply(std::string_view command, dispatch::ReplyFn reply) {
  if (command != "backup_agent" && command != "export_memory_zip") return reply;
  return [reply = std::move(reply)](dispatch::Reply r) {
    if (r.ok && r.value.is_string()) {
      const std::string& path = r.value.get_ref<const std::string&>();
      // Only absolute paths name a folder of ours: the archives live in the temporary folder.
      if (!path.empty() && path.front() == '/') grant(archive_folder_of(path));
    }
    reply(std::move(r));
  };
}

bool take_archive_folder_grant(std::string_view target) {
  std::lock_guard lock(g_mu);
  auto it = std::find(g_grants.begin(), g_grants.end(), target);
  if (it == g_grants.end()) return false;
  g_grants.erase(it);
  return true;
}

void clear_archive_folder_grants() {
  std::lock_guard lock(g_mu);
  g_grants.clear();
}

}  // namespace shell
