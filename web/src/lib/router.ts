// A small client-side router over the History API: paths, patterns and links.
import { useSyncExternalStore } from "react";

const listeners = new Set<() => void>();

function emit() {
  for (const fn of [...listeners]) fn();
}

if (typeof window !== "undefined") window.addEventListener("popstate", emit);

function subscribe(fn: () => void) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function currentPath(): string {
  return window.location.pathname + window.location.search;
}

// Goes to a dashboard path without reloading the page.
export function navigate(to: string, replace = false) {
  if (to === currentPath()) return;
  if (replace) window.history.replaceState(null, "", to);
  else window.history.pushState(null, "", to);
  window.scrollTo?.(0, 0);
  emit();
}

export function useLocation(): { path: string; query: URLSearchParams } {
  const full = useSyncExternalStore(subscribe, currentPath, () => "/");
  const q = full.indexOf("?");
  return { path: q < 0 ? full : full.slice(0, q), query: new URLSearchParams(q < 0 ? "" : full.slice(q)) };
}

// Matches "/clients/:id" against "/clients/abc" → {id: "abc"}; null when the path does not fit.
// A trailing slash is ignored; parameters are URL-decoded.
export function matchRoute(pattern: string, path: string): Record<string, string> | null {
  const split = (s: string) => s.split("/").filter((x) => x !== "");
  const want = split(pattern);
  const have = split(path);
  if (want.length !== have.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < want.length; i++) {
    if (want[i].startsWith(":")) {
      try {
        params[want[i].slice(1)] = decodeURIComponent(have[i]);
      } catch {
        return null;
      }
    } else if (want[i] !== have[i]) {
      return null;
    }
  }
  return params;
}

// Whether a click should be left to the browser (new tab, download, other button).
export function isPlainClick(e: { button: number; metaKey: boolean; ctrlKey: boolean; shiftKey: boolean; altKey: boolean }) {
  return e.button === 0 && !e.metaKey && !e.ctrlKey && !e.shiftKey && !e.altKey;
}
