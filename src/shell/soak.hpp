// Soak mode (tests only, --soak N): the real page in the real window, reloaded by itself N times at
// random moments while its own calls, the soak's calls and a steady stream of events are in flight.
// The window must survive every page life; the last life proves the bridge still answers.
#pragma once
#include <string>

#include <fmt/format.h>

namespace shell {

// The name of the script message handler the last page life reports to.
inline constexpr const char* kSoakHandler = "tavlinSoak";

// The event the window emits without pause during a soak run.
inline constexpr const char* kSoakEvent = "tavlin-soak";

// Injected at the end of every page life. Counts the lives in the tab's session storage. Up to
// `reloads` lives start waves of calls (commands that run the openclaw program, synchronous ones,
// a shell operation) and reload the page at a random moment within the first 1.5 s. Every 15th
// life is a quiet one instead: one slow call (`openclaw doctor`, which the test makes take longer
// than WebKit keeps an idle script context), nothing else, and the reload once it is answered.
// The life after the last reload waits for one more wave to settle and for an event, then posts
// {"lives":…,"settled":…,"strange":[…],"events":…}: every call must resolve, or reject with a
// text, as the bridge promises.
inline std::string soak_script(int reloads) {
  return fmt::format(R"JS((() => {{
  const T = window.__TAVLIN__;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.{handler};
  if (!T || !channel) return;
  const reloads = {reloads};
  const life = Number(sessionStorage.getItem('tavlin-soak-lives') || 0) + 1;
  sessionStorage.setItem('tavlin-soak-lives', String(life));
  const commands = [
    ['get_version_info', {{}}], ['list_agents', {{}}], ['get_status_summary', {{}}], ['check_node', {{}}],
    ['get_services_status', {{}}], ['guardian_status', {{}}], ['read_panel_config', {{}}],
    ['plugin:window|inner_size', undefined], ['no_such_command', {{}}],
  ];
  const strange = [];
  const settle = (name, call) => call.then(() => true, (e) => {{
    if (typeof e !== 'string') strange.push(`${{name}} rejected with ${{String(e)}}`);
    return true;
  }});
  const wave = () => commands.map(([name, args]) => settle(name, T.invoke(name, args)));
  let events = 0;
  T.listen('{event}', () => {{ events += 1; }}).catch((e) => strange.push(`listen rejected with ${{e}}`));
  // WebKit drops a reload that the page's own hash navigation (the router's first route) overtakes,
  // so a life still here 3 s after asking asks again.
  const reload = () => {{
    location.reload();
    setTimeout(reload, 3000);
  }};
  if (life <= reloads && life % 15 === 0) {{
    settle('doctor_check', T.invoke('doctor_check', {{}})).then(reload);
    return;
  }}
  if (life <= reloads) {{
    wave();
    setInterval(wave, 250);
    setTimeout(reload, Math.random() * 1500);
    return;
  }}
  (async () => {{
    const settled = (await Promise.all(wave())).length;
    const until = Date.now() + 20000;
    while (events === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 20));
    channel.postMessage(JSON.stringify({{ lives: life, settled, strange, events }}));
  }})();
}})();
)JS",
                     fmt::arg("handler", kSoakHandler), fmt::arg("event", kSoakEvent),
                     fmt::arg("reloads", reloads));
}

}  // namespace shell
