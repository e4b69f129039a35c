/*
 * Builds a tray icon with a localized menu and acts on the entries picked from it. menu_language
 * reduces a locale string to one of the tags in kLabels, menu_entries finds the prebuilt menu for
 * a tag, and setup_tray copies that menu into the setup it hands to the host. Picked entries come
 * back as ids, which handle_menu_event turns into calls on the application, so the ids in menu_of
 * and handle_menu_event must change together.
 */
#include "tray.hpp"

#include <array>
#include <cstdlib>
#include <string>

#include "app/icons.hpp"

namespace tray {
namespace {

using Menu = std::array<MenuEntry, 7>;

// The labels of one language: show, start, stop, restart, quit.
struct Labels {
  std::string_view language;
  std::string_view show, start, stop, restart, quit;
};

constexpr Menu menu_of(const Labels& l) {
  return {{
      {"show", l.show},
      {"", ""},
      {"gateway_start", l.start},
      {"gateway_stop", l.stop},
      {"gateway_restart", l.restart},
      {"", ""},
      {"quit", l.quit},
  }};
}

// The first row is also the labels for every language not listed.
constexpr std::array<Labels, 11> kLabels{{
    {"zh-CN", "显示主窗口", "启动 Gateway", "停止 Gateway", "重启 Gateway", "退出 Tavlin"},
    {"en", "Show Main Window", "Start Gateway", "Stop Gateway", "Restart Gateway", "Quit Tavlin"},
    {"zh-TW", "顯示主視窗", "啟動 Gateway", "停止 Gateway", "重新啟動 Gateway", "結束 Tavlin"},
    {"ja", "メインウィンドウを表示", "Gateway を起動", "Gateway を停止", "Gateway を再起動", "Tavlin を終了"},
    {"ko", "메인 창 보기", "Gateway 시작", "Gateway 중지", "Gateway 다시 시작", "Tavlin 종료"},
    {"es", "Mostrar la ventana principal", "Iniciar el Gateway", "Detener el Gateway", "Reiniciar el Gateway",
     "Salir de Tavlin"},
    {"fr", "Afficher la fenêtre principale", "Démarrer le Gateway", "Arrêter le Gateway", "Redémarrer le Gateway",
     "Quitter Tavlin"},
    {"de", "Hauptfenster anzeigen", "Gateway starten", "Gateway stoppen", "Gateway neu starten", "Tavlin beenden"},
    {"pt-BR", "Mostrar a janela principal", "Iniciar o Gateway", "Parar o Gateway", "Reiniciar o Gateway",
     "Sair do Tavlin"},
    {"ar", "إظهار النافذة الرئيسية", "تشغيل Gateway", "إيقاف Gateway", "إعادة تشغيل Gateway", "إنهاء Tavlin"},
    {"ru", "Показать главное окно", "Запустить Gateway", "Остановить Gateway", "Перезапустить Gateway",
     "Выйти из Tavlin"},
}};

// Built at compile time with the same index as kLabels, so row i here is the menu for kLabels[i].
// Static storage keeps the spans from menu_entries valid after the call.
constexpr std::array<Menu, 11> kMenus = [] {
  std::array<Menu, 11> menus{};
  for (std::size_t i = 0; i < kLabels.size(); ++i) menus[i] = menu_of(kLabels[i]);
  return menus;
}();

// The explicit A-Z range keeps the result independent of the C locale and leaves non-ASCII bytes
// unchanged.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void run_gateway_command(shell::Application& app, std::string_view command) {
  // The outcome is dropped: the page shows the gateway's state itself.
  app.run_command_detached(command, json{{"label", kGatewayLabel}});
}

}  // namespace

// The match is exact and case-sensitive: "pt" or "zh-tw" falls back to the first row, so raw
// locale names need menu_language first.
std::span<const MenuEntry> menu_entries(std::string_view language) {
  for (std::size_t i = 0; i < kLabels.size(); ++i) {
    if (kLabels[i].language == language) return kMenus[i];
  }
  return kMenus[0];
}

// The result views static text, not the argument, so it may outlive value. For example,
// "zh_Hant_HK.UTF-8" loses its codeset, splits into "zh" and "hant_hk", and gives "zh-TW".
std::string_view menu_language(std::string_view value) {
  // language[_territory][.codeset][@modifier]; "C" and "POSIX" name no language.
  const std::string_view name = value.substr(0, value.find_first_of(".@"));
  const std::size_t cut = name.find_first_of("_-");
  const std::string language = lower_ascii(name.substr(0, cut));
  // Without the npos check, cut + 1 would wrap to 0 and rest would repeat the whole name.
  const std::string rest = cut == std::string_view::npos ? std::string() : lower_ascii(name.substr(cut + 1));
  if (language == "zh") {
    const bool traditional = rest == "tw" || rest == "hk" || rest == "mo" || rest.starts_with("hant");
    return traditional ? "zh-TW" : "zh-CN";
  }
  if (language == "pt") return "pt-BR";
  for (const Labels& l : kLabels) {
    if (l.language == language) return l.language;
  }
  return kLabels[0].language;
}

// The first variable that is set and non-empty decides, even if its language is not listed:
// LC_ALL=C with LANG=de_DE gives "zh-CN", not "de".
std::string_view system_menu_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return menu_language(value);
  }
  return kLabels[0].language;
}

// An id that matches no branch is ignored.
void handle_menu_event(shell::Application& app, std::string_view id) {
  if (id == "show") {
    app.show_main_window();
  } else if (id == "gateway_start") {
    run_gateway_command(app, "start_service");
  } else if (id == "gateway_stop") {
    run_gateway_command(app, "stop_service");
  } else if (id == "gateway_restart") {
    run_gateway_command(app, "restart_service");
  } else if (id == "quit") {
    app.request_exit(0);
  }
}

std::optional<std::string> setup_tray(shell::Application& app, shell::TrayHost& host, std::string_view language) {
  shell::TraySetup setup;
  setup.id = kTrayId;
  setup.tooltip = kTooltip;
  for (const MenuEntry& e : menu_entries(language)) setup.menu.push_back({std::string(e.id), std::string(e.label)});
  setup.icon_png = app::tray_icon_png();
  // Both callbacks hold app by reference, so it must outlive any call the host makes to them.
  setup.on_menu_event = [&app](const std::string& id) { handle_menu_event(app, id); };
  setup.on_double_click = [&app] { app.show_main_window(); };
  return host.create(std::move(setup));
}

}  // namespace tray
