// The colour themes and applying one to the document.

export const themes = [
  { key: "rack", label: "Rack (dark)" },
  { key: "bench", label: "Bench (light)" },
  { key: "harbor", label: "Harbor (blue)" },
  { key: "signal", label: "Signal (high contrast)" },
] as const;

const storageKey = "olvenk.theme";

// An unknown or empty theme name is "rack", the default.
export function themeName(t: string | undefined | null): string {
  return themes.some((x) => x.key === t) ? (t as string) : "rack";
}

export function applyTheme(t: string | undefined | null) {
  const name = themeName(t);
  document.documentElement.dataset.theme = name;
  try {
    localStorage.setItem(storageKey, name);
  } catch {
    // storage may be off; the theme still applies to this page
  }
}

export function storedTheme(): string {
  try {
    return themeName(localStorage.getItem(storageKey));
  } catch {
    return "rack";
  }
}
