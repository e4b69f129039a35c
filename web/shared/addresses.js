// Outside addresses the page offers to the user (links, suggested commands, registry choices).
// The page never fetches them itself; the backend keeps its own table for what it contacts.

// The default public npm mirror, the one the backend falls back to when no registry is set.
export const NPM_MIRROR_REGISTRY = 'https://registry.npmmirror.com';
export const NPM_PUBLIC_REGISTRY = 'https://registry.npmjs.org';
export const NPM_CLOUD_MIRROR_REGISTRY = 'https://repo.huaweicloud.com/repository/npm/';

// Host name of the code host whose Git service npm fetches some dependencies from.
export const CODE_HOST = 'github.com';

export const NODE_DOWNLOAD_URL = 'https://nodejs.org/en/download';
export const GIT_DOWNLOAD_URL = 'https://git-scm.com/downloads';

// The deploy script for machines the panel cannot see (containers, servers).
export const DEPLOY_SCRIPT_URL = 'https://raw.githubusercontent.com/tavlin-zazezedez/tavlin/main/deploy.sh';

// The container image a containerised panel is updated from (shown as a `docker pull` command).
export const CONTAINER_IMAGE = 'ghcr.io/tavlin-zazezedez/tavlin';
