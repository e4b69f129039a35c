/*
 * Checks and runs the calls the page makes to the shell itself. A call enters through call_plugin,
 * which splits the name, looks for a matching capability grant and only then hands the arguments
 * to the handler of that facility. Handlers read loosely typed JSON through small helpers that
 * throw on a wrong type, and call_plugin turns the exception into a failed reply. Most handlers
 * answer before returning, while dialogs pass on a callback that holds its own copy of the reply
 * function.
 */
#include "shell/plugins.hpp"

#include <fnmatch.h>
#include <webkit2/webkit2.h>

// pcre2.h needs the code unit width defined before it is included; 8 makes the unsuffixed names
// work on byte strings.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <atomic>
#include <stdexcept>

#include "app/capabilities.hpp"
#include "app/config.hpp"
#include "core/events.hpp"
#include "shell/archive_folders.hpp"

namespace shell {
namespace {

using dispatch::Reply;
using dispatch::ReplyFn;

// Both views point into the name that was split, so a CallName must not outlive that text.
struct CallName {
  std::string_view facility;
  std::string_view operation;
};

// Cuts at the first bar: "plugin:dialog|confirm" leaves "dialog|confirm", the bar is at 6, and the
// parts are "dialog" and "confirm". A later bar stays in the operation.
std::optional<CallName> split_name(std::string_view name) {
  if (!is_plugin_call(name)) return std::nullopt;
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  // Both parts must be non-empty: "plugin:|x" has its bar at 0, and "plugin:app|" has it at 3 in a
  // rest of 4 characters, so both are refused.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CallName{rest.substr(0, bar), rest.substr(bar + 1)};
}

// The grant an operation needs: the ask and confirm boxes are message boxes.
std::string_view permission_of(const CallName& call) {
  // Only the grant lookup uses this name; call_plugin still runs the operation the page asked for.
  if (call.facility == "dialog" && (call.operation == "ask" || call.operation == "confirm")) return "message";
  return call.operation;
}

Reply ok(nlohmann::ordered_json value = nullptr) {
  Reply r;
  r.ok = true;
  r.value = std::move(value);
  return r;
}

Reply fail(std::string text) {
  Reply r;
  r.error = std::move(text);
  return r;
}

// The arguments of a dialog: the page may put them at the top level or under "options".
const json& options_of(const json& args) {
  // The result refers into `args` or is `args` itself, so it is valid only as long as the
  // arguments are.
  if (args.is_object()) {
    auto it = args.find("options");
    if (it != args.end() && it->is_object()) return *it;
  }
  return args;
}

// Missing and null both mean "not given" and yield the fallback. Another type throws, which
// call_plugin reports as invalid arguments.
std::string text_arg(const json& o, const char* key, std::string fallback = {}) {
  if (!o.is_object()) return fallback;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw std::invalid_argument(fmt::format("`{}` is not a text", key));
  return it->get<std::string>();
}

// Keeps "not given" apart from an empty text, which text_arg alone would merge.
std::optional<std::string> opt_text_arg(const json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || o.at(key).is_null()) return std::nullopt;
  return text_arg(o, key);
}

bool bool_arg(const json& o, const char* key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw std::invalid_argument(fmt::format("`{}` is not a boolean", key));
  return it->get<bool>();
}

MessageKind kind_arg(const json& o) {
  // A kind that is not a text throws, but an unknown text falls back to Info.
  const std::string kind = text_arg(o, "kind", "info");
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

FileDialogOptions file_options(const json& o) {
  FileDialogOptions f;
  f.title = text_arg(o, "title");
  f.directory = bool_arg(o, "directory");
  f.multiple = bool_arg(o, "multiple");
  f.default_path = opt_text_arg(o, "defaultPath");
  // Filters are read leniently: a value that is not an array is ignored, and extensions that are
  // not texts are skipped. An entry that is not an object still adds a filter, with an empty name
  // and no extensions.
  if (o.is_object() && o.contains("filters") && o.at("filters").is_array()) {
    for (const auto& entry : o.at("filters")) {
      FileFilter filter;
      filter.name = text_arg(entry, "name");
      if (entry.is_object() && entry.contains("extensions") && entry.at("extensions").is_array()) {
        for (const auto& ext : entry.at("extensions")) {
          if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        }
      }
      f.filters.push_back(std::move(filter));
    }
  }
  return f;
}

// ---- facilities -------------------------------------------------------------------------------

void app_info(std::string_view op, const ReplyFn& reply) {
  if (op == "name") return reply(ok(app::kProductName));
  if (op == "version") return reply(ok(app::kVersion));
  if (op == "identifier") return reply(ok(app::kIdentifier));
  if (op == "shell_version") {
    return reply(ok(fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                                webkit_get_micro_version())));
  }
  if (op == "bundle_type") return reply(ok(nullptr));  // not run from an installer's bundle
  // Nothing is registered here; the page just gets a successful empty answer.
  if (op == "register_listener" || op == "remove_listener") return reply(ok(nullptr));
  reply(fail(fmt::format("plugin:app|{} is not supported", op)));
}

// The user's folders a page may ask for by number. Only the desktop (18) is asked for: the export
// of a finished report saves there by default. It is the XDG desktop directory here.
constexpr int kDesktopDirectory = 18;

void path_op(std::string_view op, const json& args, const ReplyFn& reply) {
  if (op == "resolve_directory" && args.is_object() && args.contains("directory") &&
      args.at("directory").is_number_integer() && args.at("directory").get<int>() == kDesktopDirectory) {
    // GLib owns this string, so it is copied and not freed. It is null when no desktop directory
    // is known, and then "Desktop" under the home directory is used.
    const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
    return reply(ok(desktop ? std::string(desktop) : std::string(g_get_home_dir()) + "/Desktop"));
  }
  reply(fail(fmt::format("plugin:path|{} is not supported", op)));
}

// Event names: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '/' || c == ':' || c == '_';
    if (!fine) return false;
  }
  return true;
}

// True when an emit_to target names the window `main` (a label, or {kind, label}).
bool targets_main(const json& target) {
  // The target is the pattern and "main" the text, so "*" and "ma*" match too. A missing label
  // becomes an empty pattern, which does not match.
  if (target.is_string()) return fnmatch(target.get<std::string>().c_str(), "main", 0) == 0;
  if (target.is_object()) {
    const std::string kind = target.value("kind", "");
    if (kind == "Any") return true;
    const std::string label = target.value("label", "");
    return fnmatch(label.c_str(), "main", 0) == 0;
  }
  return false;
}

void event_op(std::string_view op, const json& args, const ReplyFn& reply) {
  // Shared by all calls, so listener numbers start at 1 and do not repeat while the process runs.
  static std::atomic<std::uint64_t> next_listener{1};
  const std::string event = text_arg(args, "event");
  // unlisten is exempt from the name check because it does not use the name.
  if (op != "unlisten" && !valid_event_name(event)) {
    return reply(fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  }
  // Only a number is handed out and no listener is stored, which is why unlisten has nothing to
  // undo.
  if (op == "listen") return reply(ok(next_listener++));
  if (op == "unlisten") return reply(ok(nullptr));
  const json payload = args.is_object() && args.contains("payload") ? args.at("payload") : json(nullptr);
  if (op == "emit") {
    core::emit(event, payload);
    return reply(ok(nullptr));
  }
  if (op == "emit_to") {
    // A target other than the main window is not an error: the event is dropped and the page still
    // gets success.
    if (targets_main(args.value("target", json()))) core::emit(event, payload);
    return reply(ok(nullptr));
  }
  reply(fail(fmt::format("plugin:event|{} is not supported", op)));
}

void dialog_op(Dialogs& dialogs, std::string_view op, const json& args, const ReplyFn& reply) {
  const json& o = options_of(args);
  if (op == "message" || op == "ask" || op == "confirm") {
    MessageOptions m;
    m.message = text_arg(o, "message");
    m.title = text_arg(o, "title", app::kProductName);
    m.kind = kind_arg(o);
    if (op == "message") {
      m.buttons = MessageButtons::Ok;
      m.ok_label = opt_text_arg(o, "okLabel");
    } else if (op == "ask") {
      // The labels yesLabel and noLabel win; okLabel and cancelLabel are read only when those are
      // missing or null.
      m.buttons = MessageButtons::YesNo;
      m.ok_label = opt_text_arg(o, "yesLabel");
      if (!m.ok_label) m.ok_label = opt_text_arg(o, "okLabel");
      m.cancel_label = opt_text_arg(o, "noLabel");
      if (!m.cancel_label) m.cancel_label = opt_text_arg(o, "cancelLabel");
    } else {
      m.buttons = MessageButtons::OkCancel;
      m.ok_label = opt_text_arg(o, "okLabel");
      m.cancel_label = opt_text_arg(o, "cancelLabel");
    }
    const bool answers = op != "message";
    // The callback captures copies because the answer may come after this function and its
    // arguments are gone. A plain message answers null, the other two answer the user's choice as
    // a boolean.
    dialogs.message(m, [reply, answers](bool yes) { reply(answers ? ok(yes) : ok(nullptr)); });
    return;
  }
  if (op == "open") {
    FileDialogOptions f = file_options(o);
    const bool multiple = f.multiple;
    dialogs.open(f, [reply, multiple](std::optional<std::vector<std::string>> paths) {
      // A cancelled dialog and an empty selection look the same to the page: null.
      if (!paths || paths->empty()) return reply(ok(nullptr));
      // The shape follows the request, not the count: with `multiple`, even one chosen file is
      // sent as an array.
      if (multiple) return reply(ok(*paths));
      reply(ok(paths->front()));
    });
    return;
  }
  if (op == "save") {
    FileDialogOptions f = file_options(o);
    // These flags have no meaning for saving, so whatever the page sent for them is overridden.
    f.directory = false;
    f.multiple = false;
    dialogs.save(f, [reply](std::optional<std::string> path) { reply(path ? ok(*path) : ok(nullptr)); });
    return;
  }
  reply(fail(fmt::format("plugin:dialog|{} is not supported", op)));
}

void opener_op(Opener& opener, std::string_view op, const json& args, const ReplyFn& reply) {
  if (op != "open_url") return reply(fail(fmt::format("plugin:opener|{} is not supported", op)));
  const std::string target = text_arg(args, "url");
  // The folder of an archive just written by a backup or an export opens in the file browser.
  if (!open_target_allowed(target) && take_archive_folder_grant(target)) {
    // The conversion gives null for a path that is not absolute. That becomes an empty text, since
    // a string must not be built from null.
    gchar* uri = g_filename_to_uri(target.c_str(), nullptr, nullptr);
    const std::string folder_uri = uri ? uri : "";
    g_free(uri);
    if (folder_uri.empty()) return reply(fail(fmt::format("failed to open `{}`: not a local path", target)));
    if (auto error = opener.open(folder_uri)) return reply(fail(fmt::format("failed to open `{}`: {}", target, *error)));
    return reply(ok(nullptr));
  }
  if (!open_target_allowed(target)) {
    return reply(fail(fmt::format("not allowed to open `{}`: only web, mail and telephone addresses are opened",
                                  target)));
  }
  if (auto error = opener.open(target)) return reply(fail(fmt::format("failed to open `{}`: {}", target, *error)));
  reply(ok(nullptr));
}

void autostart_op(Autostart& autostart, std::string_view op, const ReplyFn& reply) {
  try {
    if (op == "enable") {
      autostart.enable();
      return reply(ok(nullptr));
    }
    if (op == "disable") {
      autostart.disable();
      return reply(ok(nullptr));
    }
    if (op == "is_enabled") return reply(ok(autostart.is_enabled()));
  } catch (const std::runtime_error& e) {
    return reply(fail(e.what()));
  }
  reply(fail(fmt::format("plugin:autostart|{} is not supported", op)));
}

}  // namespace

bool is_plugin_call(std::string_view name) { return name.starts_with(kPluginPrefix); }

std::optional<std::string> check_plugin_grant(std::string_view name, const Caller& caller) {
  auto call = split_name(name);
  if (!call) return fmt::format("invalid plug-in call `{}`: expected plugin:<facility>|<operation>", name);
  const std::string_view permission = permission_of(*call);
  // Remembers that some grant names this operation, which decides the wording of the refusal.
  bool found = false;
  for (const app::Grant& grant : app::capability_grants()) {
    // A grant that does not fit the caller does not end the search, as a later one may allow the
    // same operation for another window.
    if (grant.facility != call->facility || grant.operation != permission) continue;
    found = true;
    const std::string pattern(grant.window);
    // Here the grant holds the pattern and the caller's label is the text. A local-only grant also
    // needs the application's own page.
    if ((!grant.local_only || caller.local) && fnmatch(pattern.c_str(), caller.window.c_str(), 0) == 0) {
      return std::nullopt;
    }
  }
  if (found && !caller.local) {
    return fmt::format("{} not allowed: only the application's own page may call it", name);
  }
  return fmt::format("{} not allowed: no grant for window `{}`", name, caller.window);
}

bool open_target_allowed(std::string_view target) {
  // Compiled once, on the first call, and kept for the life of the process. If compiling fails,
  // every target is refused.
  static pcre2_code* re = [] {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // Anchored at the start only and case-sensitive. The final `.+` needs one more character after
    // the word: "tel:12" matches, with "1" for `\w+` and "2" for the rest, but "tel:1" does not.
    const char* pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                         &offset, nullptr);
  }();
  if (!re) return false;
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
  const int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(target.data()), target.size(), 0, 0, md, nullptr);
  pcre2_match_data_free(md);
  // Negative results cover both "no match" and errors such as text that is not valid UTF-8, so
  // these are refused alike.
  return rc >= 0;
}

void call_plugin(const PluginContext& ctx, const Caller& caller, std::string_view name, const json& args,
                 ReplyFn reply) {
  // Must stay first: no handler checks grants itself, and a passed check also proves that the name
  // splits, which the dereference on the next line relies on.
  if (auto refused = check_plugin_grant(name, caller)) return reply(fail(*refused));
  const CallName call = *split_name(name);
  const std::string_view op = call.operation;
  try {
    if (call.facility == "app") return app_info(op, reply);
    if (call.facility == "path") return path_op(op, args, reply);
    if (call.facility == "event") return event_op(op, args, reply);
    // A facility whose pointer is null in the context is skipped and ends at the "not supported"
    // reply at the bottom, as does a window query without a value.
    if (call.facility == "dialog" && ctx.dialogs) return dialog_op(*ctx.dialogs, op, args, reply);
    if (call.facility == "opener" && ctx.opener) return opener_op(*ctx.opener, op, args, reply);
    if (call.facility == "autostart" && ctx.autostart) return autostart_op(*ctx.autostart, op, reply);
    if (call.facility == "window" && ctx.app) {
      if (auto value = ctx.app->window_query(op)) return reply(ok(*value));
    }
  } catch (const std::exception& e) {  // arguments of the wrong shape
    return reply(fail(fmt::format("invalid args for {}: {}", name, e.what())));
  }
  reply(fail(fmt::format("{} is not supported on this platform", name)));
}

}  // namespace shell
