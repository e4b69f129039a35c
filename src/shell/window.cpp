// Desktop door: the GTK window `main` holding one WebKit view, the page's bridge object
// `window.__TAVLIN__`, the event channel to the page, the application URL scheme, the navigation
// lock, the shell's plug-in calls (shell/plugins.hpp) and the start-up hook. Everything here runs
// on the main thread; replies and events that come from worker threads are marshalled with
// core::post_main.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/config.hpp"
#include "app/icons.hpp"
#include "core/events.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatcher.hpp"
#include "shell/acceleration.hpp"
#include "shell/archive_folders.hpp"
#include "shell/doors.hpp"
#include "shell/plugins.hpp"
#include "shell/scheme.hpp"
#include "shell/soak.hpp"
#include "shell/startup_mark.hpp"

namespace shell {
namespace {

// ---------------------------------------------------------------------------------------------
// Scripts given to the page.

// The bridge, injected into the top frame before any script of the page runs. Its presence is
// what tells the page that it runs in the desktop window.
constexpr const char* kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__TAVLIN__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tavlin;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const reasonOf = (e) => String((e && e.message) || e);

  // One message, one reply: {"ok":true,"value":...} or {"ok":false,"error":"..."}. A failure
  // rejects with the text itself.
  const send = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(reasonOf(e));
    }
    return post(text).then(
      (answer) => {
        const reply = parse(answer);
        if (reply.ok) return reply.value;
        throw reply.error;
      },
      (e) => {
        throw reasonOf(e);
      });
  };

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);

  const invoke = (cmd, args) => {
    const message = { cmd: String(cmd) };
    if (isBytes(args)) message.bytes = true;
    else if (args !== undefined) message.args = args;
    return send(message);
  };

  // Listening is a shell operation under the page's grants. The handler takes events at once;
  // a refused listen removes it again and rejects.
  const listeners = new Map();
  const listen = (event, handler) => {
    if (typeof handler !== 'function') return Promise.reject('listen: the handler is not a function');
    const name = String(event);
    const entry = { handler };
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    set.add(entry);
    const remove = () => {
      const current = listeners.get(name);
      const removed = !!current && current.delete(entry);
      if (removed && current.size === 0) listeners.delete(name);
      return removed;
    };
    return invoke('plugin:event|listen', { event: name }).then(
      (id) => () => {
        if (remove()) invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (e) => {
        remove();
        throw e;
      });
  };

  const dispatchEvent = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of [...set]) {
      if (!set.has(entry)) continue;
      try {
        entry.handler({ event, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
  };

  const convertFileSrc = (path) =>
    'tavlin://localhost/__localfile/' + encodeURIComponent(String(path));

  // Opens a web, mail or telephone address with the system's default application.
  const open = (target) => invoke('plugin:opener|open_url', { url: String(target) });

  const bridge = Object.freeze({ invoke, listen, convertFileSrc, __dispatchEvent: dispatchEvent });
  Object.defineProperty(window, '__TAVLIN__', {
    value: bridge, writable: false, configurable: false, enumerable: false,
  });

  // Links meant for a new window leave the app: they open in the default application.
  const OUTSIDE = /^(https?:\/\/|mailto:|tel:)/;
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented) return;
    const path = e.composedPath ? e.composedPath() : [e.target];
    const link = path.find((n) => n instanceof HTMLAnchorElement && n.hasAttribute('href'));
    if (!link || link.target !== '_blank') return;
    const href = link.href;
    if (!OUTSIDE.test(href)) return;
    e.preventDefault();
    open(href).catch((err) => console.error('[opener]', err));
  });

  // The page's message and confirmation boxes are native dialogs. alert() returns at once;
  // confirm() returns a Promise of the answer, so the page awaits it.
  const textOf = (message) => (message === undefined ? '' : String(message));
  window.alert = (message) => {
    invoke('plugin:dialog|message', { message: textOf(message) }).catch((err) => console.error('[dialog]', err));
  };
  window.confirm = (message) =>
    invoke('plugin:dialog|confirm', { message: textOf(message) }).then((yes) => yes === true);
})();
)JS";

// With TAVLIN_PAGE_CONSOLE set (off by default): the page's console messages, uncaught errors and
// unhandled rejections go to the window's standard error, one line each.
constexpr const char* kPageConsoleEnv = "TAVLIN_PAGE_CONSOLE";
constexpr const char* kPageConsoleHandler = "tavlinConsole";
constexpr const char* kPageConsoleScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavlinConsole;
  if (!channel) return;
  const text = (v) => {
    if (v instanceof Error) return v.stack ? `${v.message}\n${v.stack}` : String(v);
    if (typeof v === 'string') return v;
    try { return JSON.stringify(v) ?? String(v); } catch { return String(v); }
  };
  const post = (level, args) => {
    try { channel.postMessage(JSON.stringify({ level, text: args.map(text).join(' ') })); } catch {}
  };
  for (const level of ['log', 'info', 'warn', 'error', 'debug']) {
    const original = console[level].bind(console);
    console[level] = (...args) => { post(level, args); original(...args); };
  }
  window.addEventListener('error', (e) =>
    post('uncaught', [e.error || e.message, `at ${e.filename}:${e.lineno}:${e.colno}`]));
  window.addEventListener('unhandledrejection', (e) => post('unhandled rejection', [e.reason]));
})();
)JS";

void on_page_console(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const json message = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!message.is_object()) return;
  std::fprintf(stderr, "page console.%s: %s\n", message.value("level", "log").c_str(),
               message.value("text", "").c_str());
}

// Test only: records when the first animation frame after DOMContentLoaded runs.
constexpr const char* kFirstFrameScript = R"JS((() => {
  const mark = () => requestAnimationFrame(() => { window.__TAVLIN_FIRST_FRAME__ = Date.now(); });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', mark, { once: true });
  else mark();
})();
)JS";

// ---------------------------------------------------------------------------------------------
// Process start, for the first-paint figure of the smoke mode.

double realtime_ms() { return startup_wall_ms(); }

// Fallback when /proc is unreadable: as early as static initialisation gets us.
const double g_static_init_ms = realtime_ms();

// Wall-clock time (ms since the epoch) at which this process started.
double process_start_ms() {
  const double start = kernel_process_start_ms();
  // Trust it only when it is consistent with what static initialisation saw.
  if (start > 0 && start <= g_static_init_ms + 1 && g_static_init_ms - start < 60'000) return start;
  return g_static_init_ms;
}

// ---------------------------------------------------------------------------------------------
// Window state.

struct Window {
  WindowOptions opts;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;  // null once the window is gone
  int event_sink = 0;
  int exit_code = 0;
  PluginContext plugins;
  // The page's life: counts the documents the view committed and the web processes it lost. A
  // call is answered only to the life that made it.
  unsigned page_life = 0;
  // Calls answered to the page that made them, and to a page that was gone by then.
  unsigned long answered = 0;
  unsigned long answered_gone = 0;
  unsigned long answered_after_idle = 0;  // of `answered`: after WebKit had let its context go
};
Window* g_win = nullptr;

// ---------------------------------------------------------------------------------------------
// The application as the tray and the plug-ins act on it.

json size_json(int width, int height) { return json{{"width", width}, {"height", height}}; }
json point_json(int x, int y) { return json{{"x", x}, {"y", y}}; }

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return json{{"name", model ? json(model) : json(nullptr)},
              {"size", size_json(geometry.width * scale, geometry.height * scale)},
              {"position", point_json(geometry.x * scale, geometry.y * scale)},
              {"scaleFactor", scale}};
}

class WindowApplication : public Application {
 public:
  void show_main_window() override {
    if (!g_win || !g_win->window) return;
    GtkWindow* window = GTK_WINDOW(g_win->window);
    gtk_widget_show(g_win->window);
    gtk_window_deiconify(window);
    gtk_window_present(window);  // raises and takes the keyboard focus
  }

  void request_exit(int code) override {
    if (!g_win || gtk_main_level() == 0) {
      std::fflush(nullptr);
      std::_Exit(code);  // no loop to hand the request to
    }
    g_win->exit_code = code;
    if (g_win->window) {
      gtk_widget_destroy(g_win->window);  // its destroy handler ends the loop
    } else {
      gtk_main_quit();
    }
  }

  void run_command_detached(std::string_view command, const json& args) override { dispatch_detached(command, args); }

  std::optional<json> window_query(std::string_view op) override {
    if (!g_win || !g_win->window) return std::nullopt;
    GtkWindow* window = GTK_WINDOW(g_win->window);
    GtkWidget* widget = g_win->window;
    const int scale = gtk_widget_get_scale_factor(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    GdkDisplay* display = gtk_widget_get_display(widget);

    if (op == "get_all_windows") return json::array({app::kMainWindow.label});
    if (op == "inner_size") {
      GtkWidget* view = GTK_WIDGET(g_win->view);
      return size_json(gtk_widget_get_allocated_width(view) * scale, gtk_widget_get_allocated_height(view) * scale);
    }
    if (op == "outer_size") {
      int w = 0, h = 0;
      gtk_window_get_size(window, &w, &h);
      return size_json(w * scale, h * scale);
    }
    if (op == "inner_position" || op == "outer_position") {
      int x = 0, y = 0;
      gtk_window_get_position(window, &x, &y);
      return point_json(x * scale, y * scale);
    }
    if (op == "scale_factor") return scale;
    if (op == "title") return gtk_window_get_title(window) ? gtk_window_get_title(window) : "";
    if (op == "theme") {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark ? "dark" : "light";
    }
    if (op == "is_fullscreen") return (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (op == "is_minimized") return (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    if (op == "is_maximized") return gtk_window_is_maximized(window) != FALSE;
    if (op == "is_focused") return gtk_window_is_active(window) != FALSE;
    if (op == "is_decorated") return gtk_window_get_decorated(window) != FALSE;
    if (op == "is_resizable" || op == "is_maximizable") return gtk_window_get_resizable(window) != FALSE;
    if (op == "is_minimizable") return true;
    if (op == "is_closable") return gtk_window_get_deletable(window) != FALSE;
    if (op == "is_visible") return gtk_widget_get_visible(widget) != FALSE;
    if (op == "is_enabled") return gtk_widget_get_sensitive(widget) != FALSE;
    if (op == "is_always_on_top") return (state & GDK_WINDOW_STATE_ABOVE) != 0;
    if (op == "toggle_maximize") {
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      return json(nullptr);
    }
    if (op == "current_monitor") {
      return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    }
    if (op == "primary_monitor") return monitor_json(gdk_display_get_primary_monitor(display));
    if (op == "available_monitors") {
      json all = json::array();
      for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
      }
      return all;
    }
    if (op == "cursor_position") {
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      int x = 0, y = 0;
      if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
      return point_json(x * scale, y * scale);
    }
    return std::nullopt;
  }
};

// Values go out as they are: an ordered record keeps its key order, a plain `json` its sorted one.
std::string to_json_text(const ordered_json& j) {
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

bool leaves_app(std::string_view uri) {
  return uri.starts_with("http://") || uri.starts_with("https://") || uri.starts_with("mailto:") ||
         uri.starts_with("tel:");
}

// ---------------------------------------------------------------------------------------------
// Bridge: one script message with reply per call.

// One call of the page waiting for its answer. Created, answered and destroyed on the main thread.
//
// WebKit reads each message into its one shared JavaScript context of this process and takes a
// reply's value only from the context it shares at that moment. It lets that context go once it
// has been idle for ten seconds and makes a new one (a new JavaScript machine) for the next
// message. A call therefore keeps no reference to its message's context: one kept past WebKit's
// release made the late answer build its value in a context WebKit had left, and the answer's
// final unreference destroyed that JavaScript machine inside our loop, which broke the heap (the
// window died in the machine's destructor, "pas panic: deallocation did fail"). This process
// never creates or destroys a JavaScript machine itself.
//
// An answer is built in the context WebKit shares now: the latest message's, while WebKit still
// holds it, else the one WebKit hands back with the result of a trivial script. A call whose page
// is gone (reloaded, navigated away, its web process lost) is answered with an error text, which
// touches no JavaScript object at all.

// WebKit's context of the latest message; weak: null once WebKit has let it go.
JSCContext* g_message_context = nullptr;

void note_message_context(JSCContext* context) {
  if (context == g_message_context) return;
  if (g_message_context) {
    g_object_remove_weak_pointer(G_OBJECT(g_message_context), reinterpret_cast<gpointer*>(&g_message_context));
  }
  g_message_context = context;
  g_object_add_weak_pointer(G_OBJECT(context), reinterpret_cast<gpointer*>(&g_message_context));
}

class PendingCall {
 public:
  explicit PendingCall(WebKitScriptMessageReply* reply)
      : reply_(webkit_script_message_reply_ref(reply)), life_(g_win->page_life) {}
  ~PendingCall() { webkit_script_message_reply_unref(reply_); }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Answers the call and deletes it (now, or once WebKit has handed back its shared context).
  static void answer(PendingCall* call, std::string text) {
    if (!call->page_alive()) {
      call->answer_gone();
      delete call;
      return;
    }
    if (g_message_context) {
      call->answer_in(g_message_context, text);
      delete call;
      return;
    }
    struct Pending {
      PendingCall* call;
      std::string text;
    };
    webkit_web_view_evaluate_javascript(
        g_win->view, "null", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          std::unique_ptr<PendingCall> call(pending->call);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
          if (value && call->page_alive()) {
            ++g_win->answered_after_idle;
            call->answer_in(jsc_value_get_context(value), pending->text);
          } else {
            call->answer_gone();
          }
          if (value) g_object_unref(value);
        },
        new Pending{call, std::move(text)});
  }

 private:
  bool page_alive() const { return g_win && g_win->view && g_win->page_life == life_; }

  void answer_gone() {
    if (g_win) ++g_win->answered_gone;
    webkit_script_message_reply_return_error_message(reply_, "the page that made this call is gone");
  }

  // `context` is WebKit's shared one, which WebKit holds: our references never are its last.
  void answer_in(JSCContext* context, const std::string& text) {
    ++g_win->answered;
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

  WebKitScriptMessageReply* reply_;
  unsigned life_;  // the page life that made the call
};

std::string reply_text(dispatch::Reply r) {
  ordered_json out = ordered_json::object();
  out["ok"] = r.ok;
  if (r.ok) {
    out["value"] = std::move(r.value);
  } else {
    out["error"] = std::move(r.error);
  }
  return to_json_text(out);
}

// A reply function that answers the call exactly once, on the main thread, from whichever thread
// the reply comes.
dispatch::ReplyFn answer_once(PendingCall* call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [call, done](dispatch::Reply r) {
    if (done->exchange(true)) return;
    std::string text = reply_text(std::move(r));
    auto deliver = [call, text = std::move(text)]() mutable { PendingCall::answer(call, std::move(text)); };
    if (core::on_main_thread()) {
      deliver();
    } else {
      core::post_main(std::move(deliver));
    }
  };
}

dispatch::Reply failure(std::string text) {
  dispatch::Reply r;
  r.error = std::move(text);
  return r;
}

// Whether the window's top frame shows our own page (an address of our scheme and host).
bool shows_own_page() {
  const char* uri = g_win && g_win->view ? webkit_web_view_get_uri(g_win->view) : nullptr;
  return uri && std::string_view(uri).starts_with(std::string(app::kSchemeOrigin) + "/");
}

// The caller of a plug-in operation: the window `main`, local while it shows our own page.
Caller page_caller() {
  Caller caller;
  caller.window = app::kMainWindow.label;
  caller.local = shows_own_page();
  return caller;
}

void handle_invoke(const json& message, const dispatch::ReplyFn& reply) {
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    reply(failure("invalid bridge message: no command name"));
    return;
  }
  const std::string name = cmd->get<std::string>();
  if (is_plugin_call(name)) {
    auto args = message.find("args");
    call_plugin(g_win->plugins, page_caller(), name, args != message.end() ? *args : json::object(), reply);
    return;
  }
  // The page reaches outside addresses without CORS (see run_window): commands are served only
  // while the top frame shows our own page, never to a document that came from elsewhere.
  if (!shows_own_page()) {
    reply(failure(fmt::format("{} not allowed: only the application's own page may call it", name)));
    return;
  }
  dispatch::Payload payload;
  if (message.value("bytes", false)) {
    payload.bytes = true;
  } else if (auto args = message.find("args"); args != message.end()) {
    payload.value = *args;
  }
  try {
    if (!dispatch::dispatch(name, std::move(payload), grant_archive_folder_on_reply(name, reply))) {
      reply(failure(dispatch::unknown_command_text(name)));
    }
  } catch (const std::exception& e) {
    reply(failure(std::string("内部错误: ") + e.what()));
  }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer) {
  note_message_context(jsc_value_get_context(message));
  auto* call = new PendingCall(reply);
  dispatch::ReplyFn answer = answer_once(call);

  json parsed = json::value_t::discarded;
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    parsed = json::parse(text ? text : "", nullptr, false);
    g_free(text);
  }
  if (parsed.is_discarded() || !parsed.is_object()) {
    answer(failure("invalid bridge message"));
    return TRUE;
  }
  try {
    handle_invoke(parsed, answer);
  } catch (const std::exception& e) {  // a malformed message (e.g. a "bytes" that is no boolean)
    answer(failure(std::string("invalid bridge message: ") + e.what()));
  }
  return TRUE;
}

// Events to the page: the name and the payload enter the script only as JSON literals.
void send_event(const std::string& name, const ordered_json& payload) {
  std::string script = fmt::format("window.__TAVLIN__&&window.__TAVLIN__.__dispatchEvent({},{});",
                                   to_json_text(ordered_json(name)), to_json_text(payload));
  core::post_main([script = std::move(script)] {
    if (g_win && g_win->view) {
      webkit_web_view_evaluate_javascript(g_win->view, script.data(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// The application URL scheme.

int g_scheme_requests = 0;  // shown when a soak run times out

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "/";
  ++g_scheme_requests;
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);

  SchemeResponse r;
  try {
    r = handle_scheme_request(path, g_win->opts.update_dir);
  } catch (const std::exception& e) {
    r = SchemeResponse{500, std::string("text/plain"), "Internal Server Error"};
    std::fprintf(stderr, "tavlin: serving %.*s failed: %s\n", static_cast<int>(path.size()), path.data(), e.what());
  }

  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  if (r.content_type) webkit_uri_scheme_response_set_content_type(response, r.content_type->c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// ---------------------------------------------------------------------------------------------
// Downloads the page starts (a memory file saved from the editor): the native save dialog picks
// where the file goes; cancelling the dialog cancels the download.

std::string download_name(const char* suggested) {
  const std::string name = std::filesystem::path(suggested ? suggested : "").filename().string();
  return name.empty() || name == "." || name == ".." ? std::string("download") : name;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  Dialogs* dialogs = g_win && g_win->opts.natives ? g_win->opts.natives->dialogs.get() : nullptr;
  if (!dialogs) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  FileDialogOptions options;
  options.default_path = (std::filesystem::path(folder ? folder : g_get_home_dir()) / download_name(suggested)).string();
  g_object_ref(download);  // answered later, from the dialog
  dialogs->save(options, [download](std::optional<std::string> path) {
    gchar* uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
    if (uri) {
      webkit_download_set_allow_overwrite(download, TRUE);  // the dialog asked already
      webkit_download_set_destination(download, uri);
      g_free(uri);
    } else {
      webkit_download_cancel(download);
    }
    g_object_unref(download);
  });
  return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Navigation lock: the view stays on the application's own pages.

bool stays_in_app(std::string_view uri) {
  // about:blank and about:srcdoc are the documents of empty and inline frames (the preview panel).
  static const std::string blob_prefix = std::string("blob:") + app::kSchemeOrigin + "/";
  static const std::string scheme_prefix = std::string(app::kScheme) + ":";
  return uri.starts_with(scheme_prefix) || uri == "about:blank" || uri == "about:srcdoc" ||
         uri.starts_with(blob_prefix);
}

const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

void open_new_window_target(const std::string& uri) {
  if (!leaves_app(uri) || !open_target_allowed(uri) || !g_win->opts.natives) return;
  if (auto error = g_win->opts.natives->opener->open(uri)) {
    std::fprintf(stderr, "tavlin: failed to open %s: %s\n", uri.c_str(), error->c_str());
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's own handling
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  std::string uri = action_uri(webkit_navigation_policy_decision_get_navigation_action(nav));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    open_new_window_target(uri);
    webkit_policy_decision_ignore(decision);
  } else if (stays_in_app(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open(): no second view ever; outside addresses go to the default application.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  open_new_window_target(action_uri(action));
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Smoke mode (tests): verify that the page painted and round-tripped a command, check the bridge's
// contract from inside the page, then announce the window and quit.

// Runs in the page after its own round trip: the reply shapes of the bridge, seen as a page sees
// them. Resolves with the list of what went wrong, and counts the smoke runs in the page's local
// storage (a second run with the same home shows whether browser storage persists).
constexpr const char* kBridgeCheckScript = R"JS(
const T = window.__TAVLIN__;
const failures = [];
const show = (v) => (typeof v === 'string' ? JSON.stringify(v) : String(v));
const expectRejection = async (label, call, accept) => {
  try {
    const value = await call;
    failures.push(`${label}: resolved with ${show(value)}`);
  } catch (e) {
    if (typeof e !== 'string' || !accept(e)) failures.push(`${label}: rejected with ${show(e)}`);
  }
};
try {
  const path = await T.invoke('get_user_css_path', {});
  if (typeof path !== 'string' || path === '') failures.push(`get_user_css_path gave ${show(path)}`);
  const again = await T.invoke('get_user_css_path', new Uint8Array([1, 2]));
  if (again !== path) failures.push(`a byte payload to a command without arguments gave ${show(again)}`);
} catch (e) {
  failures.push(`get_user_css_path rejected with ${show(e)}`);
}
await expectRejection('unknown command', T.invoke('no_such_command', {}),
  (e) => e === 'Command no_such_command not found');
await expectRejection('byte payload', T.invoke('write_user_css', new Uint8Array([1])),
  (e) => e.startsWith('invalid args `content` for command `write_user_css`: ') && e.includes('bytes payload'));
await expectRejection('asynchronous command', T.invoke('assistant_check_port', { port: 65536 }),
  (e) => e.startsWith('invalid args `port` for command `assistant_check_port`: '));
await expectRejection('open', T.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
  (e) => e.includes('file:///etc/passwd'));
// Shell operations: only those the page is granted run.
await expectRejection('plug-in outside the grants', T.invoke('plugin:window|set_size', { width: 10, height: 10 }),
  (e) => e.includes('not allowed'));
await expectRejection('plug-in outside the grants', T.invoke('plugin:shell|execute', { program: 'sh' }),
  (e) => e.includes('not allowed'));
try {
  const version = await T.invoke('plugin:app|version');
  if (version !== '2.1.0-ce.1') failures.push(`plugin:app|version gave ${show(version)}`);
  const size = await T.invoke('plugin:window|inner_size');
  if (!(size && size.width > 0 && size.height > 0)) failures.push(`plugin:window|inner_size gave ${JSON.stringify(size)}`);
} catch (e) {
  failures.push(`a granted plug-in call rejected with ${show(e)}`);
}
// The page's message and confirmation boxes are native dialogs (the smoke run presses their OK
// button): alert returns nothing at once, confirm returns a Promise of the answer.
try {
  if (window.alert('smoke') !== undefined) failures.push('alert returned a value');
  const answer = window.confirm('smoke?');
  if (!(answer instanceof Promise)) failures.push('confirm did not return a Promise');
  else if ((await answer) !== true) failures.push('confirm did not resolve with the answer');
} catch (e) {
  failures.push(`a dialog rejected with ${show(e)}`);
}
// With the recording fakes: the folder picker, the opener and launch at login.
if (fake) {
  try {
    const picked = await T.invoke('plugin:dialog|open', { directory: true, title: '选择文件夹' });
    if (picked !== null) failures.push(`a cancelled folder picker gave ${show(picked)}`);
    await T.invoke('plugin:opener|open_url', { url: 'https://example.com/smoke' });
    await T.invoke('plugin:autostart|enable');
    if ((await T.invoke('plugin:autostart|is_enabled')) !== true) failures.push('autostart did not report enabled');
  } catch (e) {
    failures.push(`a native dialog call rejected with ${show(e)}`);
  }
}
// A reply carries its record's keys in the record's order, not sorted: read the raw reply text.
try {
  const raw = await window.webkit.messageHandlers.tavlin.postMessage(JSON.stringify({ cmd: 'guardian_status', args: {} }));
  const record = /^\{"ok":true,"value":\{"backendManaged":true,"paused":(true|false),"manualHold":(true|false),"giveUp":(true|false),"autoRestartCount":\d+\}\}$/;
  if (typeof raw !== 'string' || !record.test(raw)) failures.push(`guardian_status replied ${show(raw)}`);
} catch (e) {
  failures.push(`guardian_status rejected with ${show(e)}`);
}
if (Object.getOwnPropertyDescriptor(window, '__TAVLIN__').writable !== false || !Object.isFrozen(T)) {
  failures.push('the bridge object can be replaced or changed');
}
// The style sheet's Linux font stacks are chosen by a class the window sets on the root element.
if (!document.documentElement.classList.contains('linux-fonts')) failures.push('the root element lacks the linux-fonts class');
if (T.convertFileSrc('/tmp/a b/c.png') !== 'tavlin://localhost/__localfile/%2Ftmp%2Fa%20b%2Fc.png') {
  failures.push(`convertFileSrc gave ${T.convertFileSrc('/tmp/a b/c.png')}`);
}
// Inline frames (the preview panel) load; navigating the window away from the app does not.
const frame = document.createElement('iframe');
frame.style.display = 'none';
const frameLoaded = new Promise((resolve) => { frame.onload = resolve; });
frame.srcdoc = '<p id="inline">inline</p>';
document.body.appendChild(frame);
await Promise.race([frameLoaded, new Promise((r) => setTimeout(r, 3000))]);
if (!frame.contentDocument || !frame.contentDocument.getElementById('inline')) {
  failures.push('an inline frame did not load');
}
frame.remove();
// A model provider on another origin that sends no CORS headers at all still answers the page.
if (cors_url) {
  try {
    const response = await fetch(cors_url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer smoke' },
      body: JSON.stringify({ model: 'smoke', messages: [{ role: 'user', content: 'ping' }] }),
    });
    const body = await response.json();
    const content = body && body.choices && body.choices[0] && body.choices[0].message && body.choices[0].message.content;
    if (content !== 'cors-ok') failures.push(`a provider without CORS headers answered ${JSON.stringify(body)}`);
  } catch (e) {
    failures.push(`a provider without CORS headers was not reached: ${show(e)}`);
  }
}
const here = location.href;
location.assign('http://127.0.0.1:65533/');
await new Promise((r) => setTimeout(r, 300));
if (location.href !== here) failures.push(`the window navigated to ${location.href}`);
// Goes to standard error only when the window was asked to pass the page's console on.
console.info('tavlin smoke: console', { run: 'check' });
const runs = Number(localStorage.getItem('tavlin-smoke-runs') || 0) + 1;
localStorage.setItem('tavlin-smoke-runs', String(runs));
const got = [];
window.__TAVLIN_SMOKE_EVENTS__ = got;
await T.listen('tavlin-smoke', (e) => got.push(['kept', e]));
const unlisten = await T.listen('tavlin-smoke', (e) => got.push(['removed', e]));
unlisten();
return { failures, runs };
)JS";

// Waits (up to 5 s) for the event that the native side emits after the check above.
constexpr const char* kEventWaitScript = R"JS(
const got = window.__TAVLIN_SMOKE_EVENTS__;
const until = Date.now() + 5000;
while (got.length === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
await new Promise((r) => setTimeout(r, 50));
// As text made in the page: a value handed back to the native side loses its key order.
return JSON.stringify(got);
)JS";

// Emitted from a worker thread; the text holds what a careless script builder would break on, and
// the keys are in an order of their own that must arrive unchanged.
ordered_json smoke_event_payload() {
  return ordered_json{{"text", "quote \" apostrophe ' </script> \u2028\u2029 backslash \\ 中文"},
                      {"n", 1.5},
                      {"list", ordered_json::array({1, nullptr, true})}};
}

struct Smoke {
  double window_shown_ms = 0;  // wall clock, ms since the epoch
  double load_finished_ms = 0;
  double first_paint_ms = 0;   // after process start
  int storage_runs = 0;        // smoke runs counted in the page's local storage
  bool polling = false;
  bool finished = false;
  gint64 poll_deadline = 0;  // monotonic µs
};
Smoke g_smoke;

void quit_window(int code) {
  g_win->exit_code = code;
  if (g_win->window) gtk_widget_destroy(g_win->window);
}

void smoke_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void smoke_fail(const std::string& reason) {
  if (g_smoke.finished) return;
  g_smoke.finished = true;
  smoke_line("TAVLIN_SMOKE fail " + reason);
  quit_window(1);
}

// Runs the body of an async function in the page; `done` gets the JSON text of its result, or
// false and the error text.
using PageDone = std::function<void(bool ok, const std::string& text)>;
void call_page(const char* body, GVariant* args, PageDone done) {
  if (!g_win->view) return;
  auto* box = new PageDone(std::move(done));
  webkit_web_view_call_async_javascript_function(
      g_win->view, body, -1, args, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageDone> done(static_cast<PageDone*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          std::string text = error ? error->message : "unknown error";
          if (error) g_error_free(error);
          (*done)(false, text);
          return;
        }
        char* text = jsc_value_to_json(value, 0);
        std::string out = text ? text : "null";
        g_free(text);
        g_object_unref(value);
        (*done)(true, out);
      },
      box);
}

// Ends a successful smoke run, once.
void smoke_done() {
  static bool quitting = false;
  if (quitting) return;
  quitting = true;
  quit_window(0);
}

void smoke_wait_for_stdin() {
  g_timeout_add(2000, [](gpointer) -> gboolean {
    smoke_done();
    return G_SOURCE_REMOVE;
  }, nullptr);
  if (fcntl(STDIN_FILENO, F_GETFD) == -1) {
    smoke_done();
    return;
  }
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                [](gint fd, GIOCondition, gpointer) -> gboolean {
                  char buf[256];
                  if (read(fd, buf, sizeof buf) > 0) return G_SOURCE_CONTINUE;
                  smoke_done();
                  return G_SOURCE_REMOVE;
                },
                nullptr);
}

void smoke_ready() {
  static bool announced = false;
  if (announced) return;
  announced = true;
  smoke_line("TAVLIN_SMOKE_READY");
  smoke_wait_for_stdin();
}

// Announces that the window is verified and on screen, then waits until standard input reaches
// its end (the test is done with the window, e.g. after a screenshot) or 2 s pass, whichever
// comes first.
//
// The page's animation frames run in the web process ahead of what the window shows: before the
// announcement, let the page run a few more frames (each waits for the previous one to be
// presented), then let the window paint once more.
void smoke_linger() {
  call_page("await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => "
            "requestAnimationFrame(done))));",
            nullptr, [](bool, const std::string&) {
              // Should the window not paint again (not mapped), announce anyway after a while.
              g_timeout_add(1000, [](gpointer) -> gboolean {
                smoke_ready();
                return G_SOURCE_REMOVE;
              }, nullptr);
              GdkFrameClock* clock = g_win->window ? gtk_widget_get_frame_clock(g_win->window) : nullptr;
              if (!clock) {
                smoke_ready();
                return;
              }
              static gulong handler = 0;
              handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer) {
                                           g_signal_handler_disconnect(c, handler);
                                           g_timeout_add(100, [](gpointer) -> gboolean {
                                             smoke_ready();
                                             return G_SOURCE_REMOVE;
                                           }, nullptr);
                                         }),
                                         nullptr);
              gtk_widget_queue_draw(g_win->window);
            });
}

void smoke_bench() {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "n", "i", g_win->opts.bench_calls);
  g_variant_dict_insert(&dict, "cmd", "s", g_win->opts.bench_command.c_str());
  const gint64 started = g_get_monotonic_time();
  call_page("const ms = [];\n"
            "for (let i = 0; i < n; i++) {\n"
            "  const t = performance.now();\n"
            "  await window.__TAVLIN__.invoke(cmd, {});\n"
            "  ms.push(performance.now() - t);\n"
            "}\n"
            "return ms;",
            g_variant_dict_end(&dict), [started](bool ok, const std::string& text) {
              const gint64 elapsed = g_get_monotonic_time() - started;
              const int calls = g_win->opts.bench_calls;
              if (!ok) {
                smoke_line("TAVLIN_BENCH fail " + text);
                quit_window(1);
                return;
              }
              std::vector<double> ms = json::parse(text, nullptr, false).get<std::vector<double>>();
              std::sort(ms.begin(), ms.end());
              const std::size_t n = ms.size();
              const double median = n == 0 ? 0 : n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
              smoke_line(fmt::format("TAVLIN_BENCH desktop_roundtrip_us={:.1f} calls={} command={} median_ms={:.2f}",
                                     static_cast<double>(elapsed) / calls, calls, g_win->opts.bench_command,
                                     median));
              smoke_linger();
            });
}

// Pop-ups (--smoke-popups): the registry choice of the set-up page and a sidebar tooltip, opened
// with pointer input through the X server as a person would.

// Scrolls the element the pop-up belongs to into view; resolves with its centre in the view's
// coordinates, or null when it never appeared.
constexpr const char* kPopupTargetScript = R"JS(
// The set-up page's registry choice when its section is open, else its first shown choice list.
const shown = (selector) => [...document.querySelectorAll(selector)].find((e) => e.getBoundingClientRect().width > 0);
const find = () => which === 'select' ? shown('#registry-select') || shown('select') : shown('#sidebar [title]');
if (which === 'select' && !location.hash.startsWith('#/setup')) location.hash = '#/setup';
// The element must be on top where the pointer will be: the first-run welcome card is skipped,
// or told not to come (it looks at its flag before it shows).
try { localStorage.setItem('brisvonta_welcomed', '1'); } catch {}
const reachable = (element) => {
  element.scrollIntoView({ block: 'center' });
  const box = element.getBoundingClientRect();
  if (box.width === 0) return null;
  const at = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
  const hit = document.elementFromPoint(at.x, at.y);
  return hit && (hit === element || element.contains(hit)) ? at : null;
};
const until = Date.now() + 15000;
let at = null;
while (Date.now() < until) {
  const element = find();
  if (element && (at = reachable(element))) break;
  const skip = document.querySelector('.welcome-overlay:not(.hiding) .welcome-skip');
  if (skip) skip.click();
  await new Promise((r) => setTimeout(r, 50));
}
if (!at) return null;
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return at;
)JS";

// This process's mapped pop-up window: a tooltip, or (`tooltip` false) any other one, such as the
// list of a choice.
GtkWidget* mapped_popup(bool tooltip) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWindow* window = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
    if ((std::string_view(G_OBJECT_TYPE_NAME(window)) == "GtkTooltipWindow") == tooltip) found = GTK_WIDGET(window);
  }
  g_list_free(all);
  return found;
}

struct PopupStep {
  const char* name;  // "select" or "tooltip"
  bool tooltip;
  gint64 deadline = 0;
  std::function<void()> next;
};

// Waits for one line on standard input (the test took its screenshot), then goes on.
void popup_wait_for_shot(PopupStep* step) {
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                [](gint fd, GIOCondition, gpointer data) -> gboolean {
                  char c = 0;
                  const ssize_t n = read(fd, &c, 1);
                  if (n > 0 && c != '\n') return G_SOURCE_CONTINUE;
                  std::unique_ptr<PopupStep> step(static_cast<PopupStep*>(data));
                  step->next();
                  return G_SOURCE_REMOVE;
                },
                step);
}

// Announces the pop-up once it has been painted.
void popup_announce(PopupStep* step, GtkWidget* popup) {
  g_object_set_data(G_OBJECT(popup), "tavlin-step", step);
  g_signal_connect(gtk_widget_get_frame_clock(popup), "after-paint", G_CALLBACK(+[](GdkFrameClock* clock, gpointer data) {
                     g_signal_handlers_disconnect_by_data(clock, data);
                     auto* popup = static_cast<GtkWidget*>(data);
                     auto* step = static_cast<PopupStep*>(g_object_get_data(G_OBJECT(popup), "tavlin-step"));
                     GdkRectangle frame{};
                     gdk_window_get_frame_extents(gtk_widget_get_window(popup), &frame);
                     smoke_line(fmt::format("TAVLIN_SMOKE_POPUP {} {} {} {} {}", step->name, frame.x, frame.y,
                                            frame.width, frame.height));
                     popup_wait_for_shot(step);
                   }),
                   popup);
  gtk_widget_queue_draw(popup);
}

void popup_poll(PopupStep* step) {
  if (GtkWidget* popup = mapped_popup(step->tooltip)) {
    popup_announce(step, popup);
    return;
  }
  if (g_get_monotonic_time() > step->deadline) {
    smoke_fail(fmt::format("popups: no {} pop-up appeared", step->name));
    delete step;
    return;
  }
  g_timeout_add(50, [](gpointer data) -> gboolean {
    popup_poll(static_cast<PopupStep*>(data));
    return G_SOURCE_REMOVE;
  }, step);
}

// Finds the element, then clicks it (the select) or rests the pointer on it (the tooltip).
void popup_open(const char* name, bool tooltip, std::function<void()> next) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "which", "s", name);
  auto* step = new PopupStep{name, tooltip, 0, std::move(next)};
  call_page(kPopupTargetScript, g_variant_dict_end(&dict), [step](bool ok, const std::string& text) {
    const json at = json::parse(text, nullptr, false);
    if (!ok || !at.is_object() || !g_win->view) {
      smoke_fail(fmt::format("popups: no element for the {} pop-up: {}", step->name, text));
      delete step;
      return;
    }
    const int x = at.value("x", 0), y = at.value("y", 0);
    GdkWindow* view = gtk_widget_get_window(GTK_WIDGET(g_win->view));
    if (!step->tooltip) {
      gdk_test_simulate_button(view, x, y, 1, GdkModifierType(0), GDK_BUTTON_PRESS);
      gdk_test_simulate_button(view, x, y, 1, GdkModifierType(0), GDK_BUTTON_RELEASE);
    } else {
      int ox = 0, oy = 0;
      gdk_window_get_origin(view, &ox, &oy);
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(view)));
      // Two moves: a tooltip waits for the pointer to come to rest over its element.
      gdk_device_warp(pointer, gdk_window_get_screen(view), ox + x - 2, oy + y);
      gdk_device_warp(pointer, gdk_window_get_screen(view), ox + x, oy + y);
    }
    step->deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    popup_poll(step);
  });
}

void smoke_check_popups(std::function<void()> next) {
  popup_open("select", false, [next = std::move(next)] {
    if (GtkWidget* popup = mapped_popup(false)) {  // closed as a person would, with Escape
      GdkWindow* window = gtk_widget_get_window(popup);
      gdk_test_simulate_key(window, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_PRESS);
      gdk_test_simulate_key(window, -1, -1, GDK_KEY_Escape, GdkModifierType(0), GDK_KEY_RELEASE);
    }
    popup_open("tooltip", true, next);
  });
}

void smoke_passed() {
  g_smoke.finished = true;
  const double start = process_start_ms();
  std::fprintf(stderr,
               "tavlin smoke: after process start: static init %.0f ms, window shown %.0f ms, "
               "page loaded %.0f ms, first frame %.0f ms\n",
               g_static_init_ms - start, g_smoke.window_shown_ms - start, g_smoke.load_finished_ms - start,
               g_smoke.first_paint_ms);
  smoke_line(fmt::format("TAVLIN_SMOKE ok first_paint_ms={:.0f} roundtrip=ok", g_smoke.first_paint_ms));
  smoke_line(fmt::format("TAVLIN_SMOKE_STORAGE runs={}", g_smoke.storage_runs));
  if (g_win->opts.bench_calls > 0) {
    smoke_bench();
  } else {
    smoke_linger();
  }
}

void smoke_check_event() {
  core::spawn_task([] { core::emit("tavlin-smoke", smoke_event_payload()); });
  call_page(kEventWaitScript, nullptr, [](bool ok, const std::string& text) {
    if (g_smoke.finished) return;
    // The page's own serialisation of what it got, compared as text: the key order counts.
    ordered_json event = ordered_json::object();
    event["event"] = "tavlin-smoke";
    event["payload"] = smoke_event_payload();
    const std::string expected = to_json_text(ordered_json::array({ordered_json::array({"kept", event})}));
    const json page_text = json::parse(text, nullptr, false);
    if (!ok || !page_text.is_string() || page_text.get<std::string>() != expected) {
      smoke_fail("event: the page received " + text);
      return;
    }
    if (g_win->opts.smoke_popups) {
      smoke_check_popups(smoke_passed);
    } else {
      smoke_passed();
    }
  });
}

// Presses OK on every message box the page opens during the checks, as a person would.
void smoke_answer_dialogs() {
  g_timeout_add(50, [](gpointer) -> gboolean {
    if (g_smoke.finished) return G_SOURCE_REMOVE;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data))) {
        gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
      }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

void smoke_check_bridge() {
  smoke_answer_dialogs();
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "fake", "i", g_win->opts.natives && g_win->opts.natives->fake ? 1 : 0);
  // Test only: a loopback stand-in for a model provider that sends no CORS headers.
  const char* cors_url = g_getenv("TAVLIN_SMOKE_CORS_URL");
  g_variant_dict_insert(&dict, "cors_url", "s", cors_url ? cors_url : "");
  call_page(kBridgeCheckScript, g_variant_dict_end(&dict), [](bool ok, const std::string& text) {
    if (g_smoke.finished) return;
    const json result = json::parse(text, nullptr, false);
    const json failures = result.is_object() ? result.value("failures", json()) : json();
    if (!ok || !failures.is_array()) {
      smoke_fail("bridge: the check did not run: " + text);
    } else if (!failures.empty()) {
      std::string all;
      for (const auto& f : failures) all += (all.empty() ? "" : "; ") + f.get<std::string>();
      smoke_fail("bridge: " + all);
    } else {
      g_smoke.storage_runs = result.value("runs", 0);
      smoke_check_event();
    }
  });
}

void smoke_poll();

void smoke_poll_later() {
  g_timeout_add(50, [](gpointer) -> gboolean {
    smoke_poll();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// Waits for the page's own round trip (document.body.dataset.roundtrip) and its first frame.
void smoke_poll() {
  if (g_smoke.finished) return;
  call_page(
      "return [document.body ? (document.body.dataset.roundtrip ?? null) : null,"
      " window.__TAVLIN_FIRST_FRAME__ ?? null];",
      nullptr, [](bool, const std::string& text) {
        if (g_smoke.finished) return;
        const json state = json::parse(text, nullptr, false);
        const bool have = state.is_array() && state.size() == 2;
        const json roundtrip = have ? state[0] : json();
        const json frame = have ? state[1] : json();
        if (roundtrip.is_string() && roundtrip != "ok") {
          smoke_fail("roundtrip=" + roundtrip.get<std::string>());
        } else if (roundtrip.is_string() && frame.is_number()) {
          g_smoke.first_paint_ms = frame.get<double>() - process_start_ms();
          smoke_check_bridge();
        } else if (g_get_monotonic_time() > g_smoke.poll_deadline) {
          smoke_fail(roundtrip.is_string() ? "no animation frame within 20 s"
                                           : "the page reported no round trip within 20 s");
        } else {
          smoke_poll_later();
        }
      });
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_smoke.polling) return;
  g_smoke.polling = true;
  g_smoke.load_finished_ms = realtime_ms();
  g_smoke.poll_deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  smoke_poll();
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  smoke_fail(fmt::format("loading {} failed: {}", uri ? uri : "", error ? error->message : ""));
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Soak mode (tests): the page reloads itself with calls and events in flight (shell/soak.hpp).

struct Soak {
  int commits = 0;  // page lives the view committed
  bool finished = false;
  std::atomic<bool> stop{false};
};
Soak g_soak;

void soak_finish(int code, const std::string& line) {
  if (g_soak.finished) return;
  g_soak.finished = true;
  g_soak.stop = true;
  smoke_line(line);
  quit_window(code);
}

void on_soak_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const json report = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  const int reloads = g_win->opts.soak_reloads;
  const int lives = report.is_object() ? report.value("lives", 0) : 0;
  const json strange = report.is_object() ? report.value("strange", json::array()) : json();
  const int events = report.is_object() ? report.value("events", 0) : 0;
  const std::string summary =
      fmt::format("reloads={} lives={} settled={} events={} answered={} after_idle={} answered_to_gone_pages={}",
                  g_soak.commits - 1, lives, report.is_object() ? report.value("settled", 0) : 0, events,
                  g_win->answered, g_win->answered_after_idle, g_win->answered_gone);
  if (lives != reloads + 1 || g_soak.commits != lives) {
    soak_finish(1, "TAVLIN_SOAK fail the page lives do not add up: " + summary);
  } else if (!strange.is_array() || !strange.empty()) {
    soak_finish(1, "TAVLIN_SOAK fail " + strange.dump() + " " + summary);
  } else if (events == 0) {
    soak_finish(1, "TAVLIN_SOAK fail the last page life got no event: " + summary);
  } else if (g_win->answered_after_idle == 0) {
    // The quiet page lives are there for this: calls answered after WebKit let its context go.
    soak_finish(1, "TAVLIN_SOAK fail no call outlived WebKit's idle script context: " + summary);
  } else {
    soak_finish(0, "TAVLIN_SOAK ok " + summary);
  }
}

void on_soak_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) ++g_soak.commits;
  static const char* const names[] = {"started", "redirected", "committed", "finished"};
  std::fprintf(stderr, "soak: load %s (%d commits, %d scheme requests) %s\n", names[event], g_soak.commits,
               g_scheme_requests, webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "");
}

gboolean on_soak_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  // A reload that replaces a reload still loading is cancelled, and one that the page's own hash
  // navigation overtakes while WebKit still decides on it is interrupted; both are part of the soak
  // (the page asks again).
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))) {
    return FALSE;
  }
  soak_finish(1, fmt::format("TAVLIN_SOAK fail loading {} failed: {}", uri ? uri : "", error ? error->message : ""));
  return FALSE;
}

void soak_start() {
  g_signal_connect(g_win->view, "load-changed", G_CALLBACK(on_soak_load_changed), nullptr);
  g_signal_connect(g_win->view, "load-failed", G_CALLBACK(on_soak_load_failed), nullptr);
  g_signal_connect(g_win->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     soak_finish(1, fmt::format("TAVLIN_SOAK fail the web process ended (reason {}) after {} reloads",
                                                static_cast<int>(reason), g_soak.commits - 1));
                   }),
                   nullptr);
  // Events from a thread of their own, without pause, as long-running commands send them.
  std::thread([] {
    for (int n = 0; !g_soak.stop; ++n) {
      core::emit(kSoakEvent, ordered_json{{"n", n}, {"text", "soak \" ' </script> \u2028 中文"}});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }).detach();
  const guint limit = 60 + 5 * static_cast<guint>(g_win->opts.soak_reloads);
  g_timeout_add_seconds(limit, [](gpointer) -> gboolean {
    soak_finish(1, fmt::format("TAVLIN_SOAK fail timed out after {} reloads (loading: {}, progress {:.2f}, {} scheme requests)",
                               g_soak.commits - 1, webkit_web_view_is_loading(g_win->view) ? "yes" : "no",
                               webkit_web_view_get_estimated_load_progress(g_win->view), g_scheme_requests));
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Assembly.

// The brand mark as the icon of every window.
void set_default_icon() {
  const std::string_view png = app::window_icon_png();
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

std::filesystem::path app_dir(const char* base) { return std::filesystem::path(base) / app::kPackageName; }

// The page's local storage (which holds the assistant's API key) lives in the data directory: it
// is created for the user alone, and one created earlier with wider bits is narrowed.
void private_data_dir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
  ::chmod(dir.c_str(), 0700);
}

WebKitWebContext* make_context() {
  // Persistent storage: the page's local storage and databases survive restarts.
  const std::string data_dir = app_dir(g_get_user_data_dir()).string();
  private_data_dir(data_dir);
  const std::string cache_dir = app_dir(g_get_user_cache_dir()).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(context, app::kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, app::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app::kScheme);
  return context;
}

// Test only (--startup-mark): one line on standard output per start-up mark the page posts.
void on_startup_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const json mark = json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!mark.is_object() || !mark.value("mark", json()).is_string() || !mark.value("at", json()).is_number()) return;
  smoke_line(fmt::format("TAVLIN_STARTUP mark={} ms={:.0f}", mark["mark"].get<std::string>(),
                         mark["at"].get<double>() - process_start_ms()));
}

// Classes the window puts on the page's root element before anything is drawn:
//   linux-fonts  the style sheet's font stacks name only faces a Linux desktop can have. For
//                every family of a stack that is not installed, WebKit asks fontconfig once per
//                size and weight in use; the macOS and Windows faces at the head of the stacks,
//                never there, cost a few hundred milliseconds of the first paint.
//   flat-glass   without compositing WebKit draws no backdrop filter: the style sheet gives the
//                surfaces that rely on a blurred backdrop a flat colour that reads as well.
std::string root_class_script(bool composited) {
  json classes = json::array({"linux-fonts"});
  if (!composited) classes.push_back("flat-glass");
  return fmt::format(R"JS((() => {{
  const mark = () => document.documentElement && document.documentElement.classList.add(...{});
  if (document.documentElement) mark();
  else document.addEventListener('readystatechange', mark, {{ once: true }});
}})();
)JS",
                     classes.dump());
}

WebKitUserContentManager* make_content_manager(bool smoke, bool startup_mark, int soak_reloads, bool composited) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "tavlin", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::tavlin", G_CALLBACK(on_script_message), nullptr);
  if (startup_mark) {
    webkit_user_content_manager_register_script_message_handler(ucm, kStartupMarkHandler);
    g_signal_connect(ucm, (std::string("script-message-received::") + kStartupMarkHandler).c_str(),
                     G_CALLBACK(on_startup_mark), nullptr);
  }

  auto add_script = [ucm](const char* source) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  };
  const bool page_console = g_getenv(kPageConsoleEnv) && *g_getenv(kPageConsoleEnv);
  if (page_console) {
    webkit_user_content_manager_register_script_message_handler(ucm, kPageConsoleHandler);
    g_signal_connect(ucm, (std::string("script-message-received::") + kPageConsoleHandler).c_str(),
                     G_CALLBACK(on_page_console), nullptr);
  }
  if (soak_reloads > 0) {
    webkit_user_content_manager_register_script_message_handler(ucm, kSoakHandler);
    g_signal_connect(ucm, (std::string("script-message-received::") + kSoakHandler).c_str(),
                     G_CALLBACK(on_soak_report), nullptr);
  }
  if (page_console) add_script(kPageConsoleScript);
  add_script(kBridgeScript);
  add_script(root_class_script(composited).c_str());
  if (smoke) add_script(kFirstFrameScript);
  if (startup_mark) add_script(kStartupMarkScript);
  if (soak_reloads > 0) {
    WebKitUserScript* script =
        webkit_user_script_new(soak_script(soak_reloads).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  return ucm;
}

}  // namespace

int run_window(const WindowOptions& opts) {
  g_set_prgname(app::kPackageName);
  g_set_application_name(app::kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    if (opts.smoke) smoke_line("TAVLIN_SMOKE fail cannot open the display");
    std::fprintf(stderr, "启动 Tavlin 失败: cannot open the display\n");
    return opts.smoke ? 1 : 101;
  }

  Window win;
  win.opts = opts;
  g_win = &win;
  WindowApplication application;
  if (opts.natives) {
    win.plugins.dialogs = opts.natives->dialogs.get();
    win.plugins.opener = opts.natives->opener.get();
    win.plugins.autostart = opts.natives->autostart.get();
  }
  win.plugins.app = &application;
  set_default_icon();

  const app::WindowConfig& cfg = app::kMainWindow;
  WebKitWebContext* context = make_context();
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Without a graphics processor the view draws without compositing (shell/acceleration.hpp).
  const AccelerationChoice acceleration = choose_acceleration(g_getenv, "/dev");
  if (acceleration.turn_off) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitUserContentManager* ucm = make_content_manager(opts.smoke, opts.startup_mark, opts.soak_reloads, acceleration.composited);

  win.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                          "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  g_object_unref(context);

  // The assistant's model requests leave from the page to providers that send no CORS headers.
  static const gchar* const kCorsAllowlist[] = {"http://*/*", "https://*/*", nullptr};
  webkit_web_view_set_cors_allowlist(win.view, kCorsAllowlist);

  g_signal_connect(win.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(win.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) ++g_win->page_life;
                   }),
                   nullptr);
  g_signal_connect(win.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) { ++g_win->page_life; }),
                   nullptr);
  g_signal_connect(win.view, "create", G_CALLBACK(on_create), nullptr);
  if (opts.smoke) {
    g_signal_connect(win.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(win.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    // Whatever happens to the page, a smoke run ends.
    g_timeout_add_seconds(40, [](gpointer) -> gboolean {
      smoke_fail("timed out");
      return G_SOURCE_REMOVE;
    }, nullptr);
  }

  win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(win.window), kWindowLabelKey, const_cast<char*>(cfg.label));
  GtkWindow* window = GTK_WINDOW(win.window);
  gtk_window_set_title(window, cfg.title);
  gtk_window_set_default_size(window, cfg.width, cfg.height);
  gtk_window_set_resizable(window, cfg.resizable);
  gtk_window_set_decorated(window, cfg.decorations);
  // The minimum applies to the inner size: the view cannot be made smaller.
  gtk_widget_set_size_request(GTK_WIDGET(win.view), cfg.min_width, cfg.min_height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win.view));
  g_signal_connect(win.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_win->window = nullptr;
                     g_win->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   nullptr);

  win.event_sink = core::add_event_sink(send_event);
  if (opts.soak_reloads > 0) soak_start();

  webkit_web_view_load_uri(win.view, cfg.url);
  gtk_widget_show_all(win.window);
  if (cfg.focus) gtk_window_present(window);
  g_smoke.window_shown_ms = realtime_ms();

  // The start-up hook runs once the window exists and before the loop answers any call of the
  // page. Its failure ends start-up.
  if (opts.startup_hook) {
    if (auto error = opts.startup_hook(application)) {
      std::fprintf(stderr, "启动 Tavlin 失败: %s\n", error->c_str());
      if (opts.smoke) smoke_line("TAVLIN_SMOKE fail start-up hook: " + *error);
      core::remove_event_sink(win.event_sink);
      if (win.window) gtk_widget_destroy(win.window);
      g_win = nullptr;
      return 101;
    }
  }

  gtk_main();

  core::remove_event_sink(win.event_sink);
  g_win = nullptr;
  return win.exit_code;
}

}  // namespace shell
