// The start-up benchmark's yardstick: the least a window of the panel's stack does. A GTK 3 window
// of the panel's size holding one WebKitGTK view with persistent website data under the XDG
// directories, showing a small static page (a sidebar and some text) from an application URL
// scheme. It injects the panel's start-up mark script and prints the same mark lines as the
// panel's --startup-mark mode, then runs until it is ended.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "shell/startup_mark.hpp"

namespace {

// Read during static initialisation, before gtk_init does its work, so that it lies close to the
// process start. It serves as upper bound and as fallback for the kernel's value.
const double g_static_init_ms = shell::startup_wall_ms();

// Takes the kernel's start time only when it is positive and at most 1 ms later than the static
// initialisation. With g_static_init_ms at 5000, a kernel value of 4980 or 5001 is used, while 0
// or 5002 gives 5000.
double process_start_ms() {
  const double start = shell::kernel_process_start_ms();
  return start > 0 && start <= g_static_init_ms + 1 ? start : g_static_init_ms;
}

// The charset declaration matters because on_request names the type as plain "text/html" and the
// page holds Chinese text.
constexpr const char* kPage = R"HTML(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>floor</title>
<style>
  html, body { margin: 0; height: 100%; font: 14px sans-serif; background: #f5f5f7; color: #1d1d1f; }
  body { display: flex; }
  #sidebar { width: 260px; background: #1d1d1f; color: #fff; padding: 16px; box-sizing: border-box; }
  #sidebar a { display: block; padding: 8px 12px; color: inherit; text-decoration: none; border-radius: 8px; }
  main { flex: 1; padding: 24px 32px; }
  h1 { font-size: 28px; font-weight: 600; margin: 0 0 8px; }
</style>
</head>
<body class="app-shell-ready">
<aside id="sidebar"><a href="#">概览</a><a href="#">模型配置</a><a href="#">Gateway</a><a href="#">About</a></aside>
<main><h1>工作台 Workbench</h1><p>一个静态页面。A small static page.</p></main>
</body>
</html>
)HTML";

// Answers every request of the scheme with the same page, whatever its path.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  // A length of -1 means the text ends at its NUL. The stream does not copy the data and gets no
  // free function, which suits a literal.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  // The request holds its own reference to the stream, so this one can go.
  g_object_unref(stream);
}

// Expects a string holding a JSON object with a text "mark" and a numeric "at"; any other message
// is dropped without output.
void on_mark(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  // Owned by the result, hence no unref for it below.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  JSCValue* parsed = nullptr;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    parsed = jsc_value_new_from_json(jsc_value_get_context(value), text);
    g_free(text);
  }
  if (!parsed || !jsc_value_is_object(parsed)) {
    if (parsed) g_object_unref(parsed);
    return;
  }
  // A missing property comes back as an undefined value, which the type checks below reject.
  JSCValue* mark = jsc_value_object_get_property(parsed, "mark");
  JSCValue* at = jsc_value_object_get_property(parsed, "at");
  if (jsc_value_is_string(mark) && jsc_value_is_number(at)) {
    char* name = jsc_value_to_string(mark);
    // Both times are wall-clock milliseconds: a mark at 5420 in a process started at 5000 prints
    // ms=420.
    std::printf("TAVLIN_STARTUP mark=%s ms=%.0f\n", name, jsc_value_to_double(at) - process_start_ms());
    // Output to a pipe is buffered in blocks, and the program runs until it is ended, so unflushed
    // lines could be lost.
    std::fflush(stdout);
    g_free(name);
  }
  g_object_unref(mark);
  g_object_unref(at);
  g_object_unref(parsed);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  const std::string data_dir = std::string(g_get_user_data_dir()) + "/startup-floor";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/startup-floor";
  // Naming both directories is what makes the website data persistent.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Must precede the load below, or the view would not know the scheme.
  webkit_web_context_register_uri_scheme(context, "floor", on_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "floor");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(ucm, shell::kStartupMarkHandler);
  g_signal_connect(ucm, (std::string("script-message-received::") + shell::kStartupMarkHandler).c_str(),
                   G_CALLBACK(on_mark), nullptr);
  // Injected at document start, so the script is in place before the page's own content is parsed.
  WebKitUserScript* script =
      webkit_user_script_new(shell::kStartupMarkScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);

  // Built through g_object_new because context and content manager can both be set only at
  // construction, and the convenience constructors take one or the other.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                            nullptr));
  // The view now keeps its own references to both objects.
  g_object_unref(ucm);
  g_object_unref(context);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  // The same 1100 x 700 as kMainWindow, which keeps the two start-ups comparable.
  gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
