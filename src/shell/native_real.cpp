// The real native facilities: GTK dialogs, GIO's default-application launch, the XDG autostart
// entry and the AppIndicator tray icon.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <sys/stat.h>

#include "app/config.hpp"
#include "core/fs.hpp"
#include "core/runtime.hpp"
#include "dispatch/dispatcher.hpp"
#include "platform/autostart.hpp"
#include "shell/native.hpp"

namespace shell {
namespace {

// The window `main`, if it exists.
GtkWindow* main_window() {
  // The caller owns the list but not the windows in it, so only the list is freed and the result
  // is a borrowed pointer. Without a match it is null, and a dialog then opens without a parent.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), kWindowLabelKey));
    // Toplevels without a label, such as the dialogs made here, give null and must be skipped
    // before the comparison.
    if (label && std::string_view(label) == "main") {
      found = GTK_WINDOW(l->data);
      break;
    }
  }
  g_list_free(all);
  return found;
}

// Connects `cb` with a heap copy of `fn` as its data; the closure deletes the copy when the
// handler goes away with its object. The callback casts the data back by hand, so Fn must be
// exactly the type it names, here `Done`. Nothing disconnects after the first signal: the handlers
// get their single run by giving up the dialog themselves.
template <typename Fn>
void connect_once(gpointer instance, const char* signal, GCallback cb, Fn fn) {
  g_signal_connect_data(instance, signal, cb, new Fn(std::move(fn)),
                        [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

// ---- dialogs -----------------------------------------------------------------------------------

class GtkDialogs : public Dialogs {
 public:
  void message(const MessageOptions& o, std::function<void(bool)> done) override {
    // The kind wins over the buttons: a Warning with YesNo keeps the warning type, while an Info
    // box becomes a question as soon as it offers a choice.
    GtkMessageType type = o.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                          : o.kind == MessageKind::Error ? GTK_MESSAGE_ERROR
                          : o.buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO
                                                            : GTK_MESSAGE_QUESTION;
    // The text goes through "%s" because GTK takes a printf format here; a message such as "100%
    // done" would otherwise be read as one. No stock buttons are made, since the labels may come
    // from the caller.
    GtkWidget* dialog = gtk_message_dialog_new(main_window(), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE,
                                               "%s", o.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), o.title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);  // over the page; the loop keeps running
    // An underscore in a label marks the next letter as its keyboard mnemonic, in the caller's
    // labels too.
    switch (o.buttons) {
      case MessageButtons::Ok:
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
        break;
      case MessageButtons::OkCancel:
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
        break;
      case MessageButtons::YesNo:
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
        gtk_dialog_add_button(GTK_DIALOG(dialog), o.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
        break;
    }
    // This must name a response added above, so that Enter picks the affirmative button.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), o.buttons == MessageButtons::YesNo ? GTK_RESPONSE_YES
                                                                                           : GTK_RESPONSE_OK);
    using Done = std::function<void(bool)>;
    connect_once(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                   // Moved out first, because destroying the dialog frees the stored copy. `done`
                   // runs last, when the box is already gone, so it may open another one.
                   Done done = std::move(*static_cast<Done*>(data));
                   gtk_widget_destroy(GTK_WIDGET(d));  // frees `data`
                   // Closing the box by its window frame or Escape gives
                   // GTK_RESPONSE_DELETE_EVENT, which matches neither value and so counts as
                   // false.
                   if (done) done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
                 }),
                 std::move(done));
    gtk_widget_show(dialog);
  }

  void open(const FileDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) override {
    GtkFileChooserNative* chooser = make_chooser(
        o, o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), o.multiple);
    if (o.default_path) {
      std::error_code ec;
      // With the error code a missing or unreadable path gives false instead of an exception. A
      // folder is opened itself; for any other path GTK is asked to select that file in its
      // folder.
      if (std::filesystem::is_directory(*o.default_path, ec)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), o.default_path->c_str());
      } else {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), o.default_path->c_str());
      }
    }
    using Done = std::function<void(std::optional<std::vector<std::string>>)>;
    connect_once(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                   Done done = std::move(*static_cast<Done*>(data));
                   std::optional<std::vector<std::string>> paths;
                   if (response == GTK_RESPONSE_ACCEPT) {
                     // Engaged before the names are read, so an accepted dialog differs from a
                     // cancelled one even if the list is empty.
                     paths.emplace();
                     GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                     for (GSList* l = names; l; l = l->next) paths->emplace_back(static_cast<char*>(l->data));
                     // Both the list and its strings belong to the caller; the paths were copied
                     // above.
                     g_slist_free_full(names, g_free);
                   }
                   // This is the reference make_chooser returned. It is held from the show call
                   // until here, which keeps the dialog alive after open() has returned.
                   g_object_unref(d);  // frees `data`
                   if (done) done(std::move(paths));
                 }),
                 std::move(done));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void save(const FileDialogOptions& o, std::function<void(std::optional<std::string>)> done) override {
    GtkFileChooserNative* chooser = make_chooser(o, GTK_FILE_CHOOSER_ACTION_SAVE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (o.default_path) {
      std::filesystem::path p(*o.default_path);
      std::error_code ec;
      if (std::filesystem::is_directory(p, ec)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.c_str());
      } else {
        // The file to save need not exist yet, so folder and name are set apart:
        // "/data/report.csv" gives the folder "/data" and the suggested name "report.csv". A bare
        // "report.csv" has no parent, and the folder is left to GTK.
        if (p.has_parent_path()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), p.parent_path().c_str());
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), p.filename().c_str());
      }
    }
    using Done = std::function<void(std::optional<std::string>)>;
    connect_once(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                   Done done = std::move(*static_cast<Done*>(data));
                   std::optional<std::string> path;
                   if (response == GTK_RESPONSE_ACCEPT) {
                     // GTK returns null when the choice has no local path; `done` then gets
                     // nothing, as after a cancel.
                     if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                       path = name;
                       g_free(name);
                     }
                   }
                   g_object_unref(d);  // frees `data`
                   if (done) done(std::move(path));
                 }),
                 std::move(done));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  // Builds the part that open() and save() share. The caller owns the returned reference and gives
  // it up in its response handler. Null for the title or the button labels lets GTK use its
  // defaults.
  static GtkFileChooserNative* make_chooser(const FileDialogOptions& o, GtkFileChooserAction action) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(o.title.empty() ? nullptr : o.title.c_str(),
                                                                main_window(), action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    for (const FileFilter& f : o.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // Extensions come without the dot, so "csv" becomes the pattern "*.csv".
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating ref
    }
    return chooser;
  }
};

// ---- opener -------------------------------------------------------------------------------------

class GioOpener : public Opener {
 public:
  std::optional<std::string> open(const std::string& target) override {
    GError* error = nullptr;
    // GIO reads the target as a URI. Success means the launch was accepted, not that the
    // application has finished.
    if (g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error)) return std::nullopt;
    // Copied before the error that owns the message is freed.
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
  }
};

// ---- tray -----------------------------------------------------------------------------------------

class IndicatorTrayHost : public TrayHost {
 public:
  ~IndicatorTrayHost() override {
    if (indicator_) g_object_unref(indicator_);  // the icon leaves the panel
  }

  std::optional<std::string> create(TraySetup setup) override {
    // Stored before the menu is built, because the item handlers read the callback from this
    // member at each click, long after create() has returned.
    setup_ = std::move(setup);

    GtkWidget* menu = gtk_menu_new();
    if (!menu) return "the tray menu could not be made";
    for (const TrayMenuItem& item : setup_.menu) {
      GtkWidget* widget = item.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
      if (!widget) return fmt::format("the tray menu item `{}` could not be made", item.id);
      if (!item.id.empty()) {
        // The widget owns this copy of the id and frees it when it is destroyed.
        g_object_set_data_full(G_OBJECT(widget), "tavlin-menu-id", g_strdup(item.id.c_str()), g_free);
        // The handler keeps a bare pointer to this host, so the host must outlive the menu items.
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer self) {
                           auto* host = static_cast<IndicatorTrayHost*>(self);
                           auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "tavlin-menu-id"));
                           if (id && host->setup_.on_menu_event) host->setup_.on_menu_event(id);
                         }),
                         this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    // Menu items start hidden in GTK 3; without this the menu would have nothing to show.
    gtk_widget_show_all(menu);

    // The indicator loads its image from a file: put the built-in PNG where only we write.
    const char* runtime = g_get_user_runtime_dir();
    const std::filesystem::path dir = std::filesystem::path(runtime ? runtime : g_get_tmp_dir()) / app::kPackageName;
    // The indicator looks an icon up by name, without the extension. A set-up id "main" gives a
    // name ending in "-tray-main" and a file ending in "-tray-main.png".
    const std::string icon_name = fmt::format("{}-tray-{}", app::kPackageName, setup_.id);
    try {
      std::filesystem::create_directories(dir);
      ::chmod(dir.c_str(), 0700);
      core::atomic_write(dir / (icon_name + ".png"), setup_.icon_png, 0600);
    } catch (const std::exception& e) {
      // No indicator has taken the menu yet, so each failure from here on must destroy it.
      gtk_widget_destroy(menu);
      return fmt::format("the tray image could not be made: {}", e.what());
    }

    indicator_ = app_indicator_new(app::kPackageName, icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) {
      gtk_widget_destroy(menu);
      return std::string("the tray icon could not be made");
    }
    // The name belongs to no installed icon theme, so the indicator has to be told to search this
    // directory as well.
    app_indicator_set_icon_theme_path(indicator_, dir.c_str());
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), setup_.tooltip.c_str());
    app_indicator_set_title(indicator_, setup_.tooltip.c_str());  // what hosts show on hover
    app_indicator_set_menu(indicator_, GTK_MENU(menu));          // a click opens the menu
    // A new indicator is passive, which means hidden. It is activated last, when its image, title
    // and menu are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    // Status-notifier hosts deliver no double click to an indicator, so on_double_click has no
    // source here; without a host at all the icon exists but is not shown.
    return std::nullopt;
  }

 private:
  TraySetup setup_;
  // Null until create() gets as far as making the indicator; from then on this host owns one
  // reference.
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

Natives real_natives() {
  Natives natives;
  natives.dialogs = std::make_unique<GtkDialogs>();
  natives.opener = std::make_unique<GioOpener>();
  std::filesystem::path program;
  // A program path that cannot be found does not stop start-up; only the autostart entry depends
  // on it.
  try {
    program = platform::current_program_path();
  } catch (const std::exception&) {
    program = app::kPackageName;  // found on PATH at login
  }
  natives.autostart = std::make_unique<platform::XdgAutostart>(app::kPackageName, app::kProductName, program);
  natives.tray = std::make_unique<IndicatorTrayHost>();
  return natives;
}

void dispatch_detached(std::string_view command, const json& args) {
  // Name and arguments are copied because the function may run after this call has returned, when
  // the caller's view and reference may no longer be valid.
  auto run = [name = std::string(command), args] {
    dispatch::Payload payload;
    payload.value = args;
    // Both the reply and the result of dispatch() are dropped, so an unknown command leaves no
    // trace for the caller.
    dispatch::dispatch(name, std::move(payload), [](dispatch::Reply) {});
  };
  // On the main thread the command is dispatched before this returns; from any other thread it is
  // queued for the main one.
  if (core::on_main_thread()) {
    run();
  } else {
    core::post_main(std::move(run));
  }
}

}  // namespace shell
