/*
 * Holds the permission table as a constant array and hands it out as a read-only view. Each entry
 * goes through one small helper that fills in the caller restrictions, so the list itself states
 * facility and operation and nothing else. The array's length is deduced from the entries and then
 * checked against a written total, which ties the table to the counts in its group headings.
 * Nothing here decides whether a call is allowed; that is left to whoever reads the span.
 */
#include "app/capabilities.hpp"

#include <array>

namespace app {
namespace {

// Sets the two restrictions shared by the whole table: the window pattern "main", which equals the
// label of kMainWindow in app/config.hpp, and local_only. Renaming that window without changing
// this literal would leave the grants naming another label.
constexpr Grant g(std::string_view facility, std::string_view operation) { return {facility, operation, "main", true}; }

// The views in each entry point at string literals, so they stay valid as long as the program
// runs.
constexpr std::array kGrants{
    // application information (7): the about page reads the version
    g("app", "name"), g("app", "version"), g("app", "shell_version"), g("app", "identifier"),
    g("app", "bundle_type"), g("app", "register_listener"), g("app", "remove_listener"),
    // events (4)
    g("event", "listen"), g("event", "unlisten"), g("event", "emit"), g("event", "emit_to"),
    // dialogs (3): the message box also stands behind the ask and confirm boxes
    g("dialog", "message"), g("dialog", "open"), g("dialog", "save"),
    // opening a target with the default application (1)
    g("opener", "open_url"),
    // launch at login (3)
    g("autostart", "enable"), g("autostart", "disable"), g("autostart", "is_enabled"),
    // paths (8)
    g("path", "resolve_directory"), g("path", "resolve"), g("path", "normalize"), g("path", "join"),
    g("path", "dirname"), g("path", "extname"), g("path", "basename"), g("path", "is_absolute"),
    // images (5)
    g("image", "new"), g("image", "from_bytes"), g("image", "from_path"), g("image", "rgba"), g("image", "size"),
    // resources (1)
    g("resources", "close"),
    // menus (22)
    g("menu", "new"), g("menu", "append"), g("menu", "prepend"), g("menu", "insert"), g("menu", "remove"),
    g("menu", "remove_at"), g("menu", "items"), g("menu", "get"), g("menu", "popup"), g("menu", "create_default"),
    g("menu", "set_as_app_menu"), g("menu", "set_as_window_menu"), g("menu", "set_as_help_menu"),
    g("menu", "set_as_windows_menu"), g("menu", "text"), g("menu", "set_text"), g("menu", "is_enabled"),
    g("menu", "set_enabled"), g("menu", "set_accelerator"), g("menu", "is_checked"), g("menu", "set_checked"),
    g("menu", "set_icon"),
    // tray (11)
    g("tray", "new"), g("tray", "get_by_id"), g("tray", "remove_by_id"), g("tray", "set_icon"), g("tray", "set_menu"),
    g("tray", "set_tooltip"), g("tray", "set_title"), g("tray", "set_visible"), g("tray", "set_temp_dir_path"),
    g("tray", "set_icon_as_template"), g("tray", "set_show_menu_on_left_click"),
    // webviews (4)
    g("webview", "get_all_webviews"), g("webview", "webview_position"), g("webview", "webview_size"),
    g("webview", "toggle_devtools"),
    // windows (26): the page reads its window; the maximise toggle is its only change
    g("window", "get_all_windows"), g("window", "available_monitors"), g("window", "current_monitor"),
    g("window", "primary_monitor"), g("window", "monitor_from_point"), g("window", "cursor_position"),
    g("window", "scale_factor"), g("window", "inner_position"), g("window", "outer_position"),
    g("window", "inner_size"), g("window", "outer_size"), g("window", "title"), g("window", "theme"),
    g("window", "is_fullscreen"), g("window", "is_minimized"), g("window", "is_maximized"),
    g("window", "is_focused"), g("window", "is_decorated"), g("window", "is_resizable"),
    g("window", "is_maximizable"), g("window", "is_minimizable"), g("window", "is_closable"),
    g("window", "is_visible"), g("window", "is_enabled"), g("window", "is_always_on_top"),
    g("window", "toggle_maximize"),
};
// Sum of the group counts above: 7+4+3+1+3+8+5+1+22+11+4+26 = 95. Adding or dropping an entry
// stops the build until this total, and with it the heading, is updated.
static_assert(kGrants.size() == 95);

}  // namespace

// The span refers to the static array itself, so callers may keep it.
std::span<const Grant> capability_grants() { return kGrants; }

}  // namespace app
