// Every address outside this machine that the panel talks to, in one table. Each entry has a
// built-in default and one environment override, read once when first needed (never a setting
// that a page can write), so tests point them all at loopback servers.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace commands {

struct OutsideAddresses {
  // TAVLIN_NPM_DEFAULT_REGISTRY_URL: the npm mirror used when npm-registry.txt names none.
  std::string npm_default_registry;
  // TAVLIN_NPM_PUBLIC_REGISTRY_URL: the public npm registry.
  std::string npm_public_registry;
  // TAVLIN_NPM_MIRROR_MARKERS (comma-separated): a registry address containing one is a mirror.
  std::vector<std::string> npm_mirror_markers;
  // TAVLIN_STANDALONE_BASE: replaces the version policy's standalone download base when set.
  std::optional<std::string> standalone_base;
  // TAVLIN_RELEASE_DOWNLOAD_BASE: the code host's address under which release downloads lie.
  std::string release_download_base;
  // TAVLIN_RELEASES_API_URL: the latest-release endpoint of the panel's own repository.
  std::string releases_api_url;
  // TAVLIN_RELEASES_PAGE_URL: the releases page of the panel's own repository.
  std::string releases_page_url;
  // TAVLIN_PROXY_TEST_URL: what the proxy test fetches when the caller names no address.
  std::string proxy_test_url;
  // TAVLIN_GIT_HOST: the code host whose Git addresses are rewritten to HTTPS.
  std::string git_host;
  // TAVLIN_UV_DOWNLOAD_BASE: where uv's release archives lie (<base>/<version>/<asset>).
  std::string uv_download_base;
};

// The table, read from the environment on first use.
const OutsideAddresses& outside_addresses();

// Reads the environment again (tests change it in-process).
void reload_outside_addresses_for_tests();

}  // namespace commands
