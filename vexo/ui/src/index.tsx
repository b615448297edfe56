// The page's start-up module: every window loads it. It fixes the interface language, forwards page
// errors to the core, picks the window's view from the query, and draws it.
import { render } from "preact";
import { Suspense } from "preact/compat";
import { useEffect, useState } from "preact/hooks";
import "./index.css";
import { invoke, listen, setMediaOrigin } from "./ipc";
import { pageLanguage, syncPageLanguage } from "./language";
import { reportPageErrors } from "./errors";
import { describeTableFailure, setTranslationFailureReport, switchPageLanguage } from "./i18n";
import { loadTranslationTable } from "./translations";
import { holdFirstFrame } from "./first-frame";
import { needsMediaOrigin, parseRoute, type Route } from "./router";
import { WindowRouter } from "./WindowRouter";

function Root({ route }: { route: Route }) {
  // Views read their texts through translate() (./i18n) as they draw, so a language change redraws
  // the whole window in place, keeping every view's state.
  const [, redraw] = useState(pageLanguage.get());
  useEffect(() => pageLanguage.subscribe(redraw), []);
  return (
    <Suspense fallback={null}>
      <WindowRouter route={route} />
    </Suspense>
  );
}

// The first drawing waits for the table of the language the page starts in; without it the page
// starts in English rather than blank.
async function loadInitialLanguage(report: (text: string) => void): Promise<void> {
  const initial = pageLanguage.get();
  try {
    await loadTranslationTable(initial);
  } catch (error) {
    report(describeTableFailure(initial, error));
    // A change the core asked for meanwhile has landed already and stays.
    if (pageLanguage.get() === initial) pageLanguage.set("en");
  }
}

async function start(): Promise<void> {
  const report = reportPageErrors(window, (message) => invoke("log_frontend_error", { message }));
  setTranslationFailureReport(report);
  void syncPageLanguage(pageLanguage, { invoke: (command) => invoke(command), listen }, switchPageLanguage);
  const language = loadInitialLanguage(report);
  const route = parseRoute(window.location.search);
  // The library's first render is a blank fallback while its view loads, then a loading line. The
  // notice and the confirm dialog are shaped to the parts they draw once the core knows them:
  // shown before, the whole window would show, black where the page is clear.
  if (route.window === "library" || route.window === "toast" || route.window === "confirm") holdFirstFrame();
  if (needsMediaOrigin(route.window)) {
    try {
      setMediaOrigin(await invoke("get_media_playback_origin"));
    } catch {
      // Without the media server, videos play through the application scheme.
    }
  }
  await language;
  const root = document.getElementById("root");
  if (root) render(<Root route={route} />, root);
}

void start();
