// The local folders the page may open with the file browser: exactly the folder of an archive
// that `backup_agent` or `export_memory_zip` has just returned, once each. Every other local path
// stays refused by the opener.
#pragma once
#include <string>
#include <string_view>

#include "dispatch/command.hpp"

namespace shell {

// Wraps the reply of a page's command: a successful reply of `backup_agent` or
// `export_memory_zip` first grants the folder of the archive path it carries.
dispatch::ReplyFn grant_archive_folder_on_reply(std::string_view command, dispatch::ReplyFn reply);

// The folder the page derives from an archive path: everything before the last "/", or the
// whole path when that part is empty.
std::string archive_folder_of(std::string_view path);

// True when `target` is a granted folder; the grant is used up. Safe from any thread.
bool take_archive_folder_grant(std::string_view target);

// Forgets every grant (tests).
void clear_archive_folder_grants();

}  // namespace shell
