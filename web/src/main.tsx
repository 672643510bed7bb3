// Start of the dashboard: apply the theme before the first page draws, then render.
import "@fontsource/barlow/400.css";
import "@fontsource/barlow/500.css";
import "@fontsource/barlow/600.css";
import "@fontsource/barlow-semi-condensed/500.css";
import "@fontsource/barlow-semi-condensed/600.css";
import "@fontsource/barlow-semi-condensed/700.css";
import "./styles.css";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { applyTheme, storedTheme } from "./lib/theme";
import type { SettingsView } from "./lib/types";

applyTheme(storedTheme());

// The stored theme may have changed elsewhere; ask the server, but never wait long for it.
async function serverTheme(): Promise<void> {
  const ctl = new AbortController();
  const timer = setTimeout(() => ctl.abort(), 1500);
  try {
    const res = await fetch("/api/settings", { headers: { "X-OLVENK": "1" }, credentials: "same-origin", signal: ctl.signal });
    if (res.ok) applyTheme(((await res.json()) as SettingsView).settings?.theme);
  } catch {
    // signed out or unreachable: keep the stored theme
  } finally {
    clearTimeout(timer);
  }
}

serverTheme().then(() => {
  createRoot(document.getElementById("root")!).render(<App />);
});
