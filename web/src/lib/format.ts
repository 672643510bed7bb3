// How numbers, sizes, times and statuses read on screen.

export const activeStatuses = ["waiting", "ready", "running", "firstboot"];

export function isActive(status: string): boolean {
  return activeStatuses.includes(status);
}

// The zero time of the records ("0001-01-01T00:00:00Z") means "not yet".
export function isZeroTime(t: string | undefined | null): boolean {
  return !t || t.startsWith("0001-01-01");
}

export function bytes(n: number | undefined | null): string {
  if (n === undefined || n === null || !Number.isFinite(n) || n < 0) return "—";
  if (n < 1024) return `${n} B`;
  const units = ["KB", "MB", "GB", "TB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v >= 100 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}

// "3m 20s", "2h 5m", "4d 1h": the two largest units.
export function duration(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return "—";
  const s = Math.floor(seconds);
  const parts: [number, string][] = [
    [Math.floor(s / 86400), "d"],
    [Math.floor((s % 86400) / 3600), "h"],
    [Math.floor((s % 3600) / 60), "m"],
    [s % 60, "s"],
  ];
  const first = parts.findIndex(([v]) => v > 0);
  if (first < 0) return "0s";
  return parts
    .slice(first, first + 2)
    .filter(([v], i) => i === 0 || v > 0)
    .map(([v, u]) => `${v}${u}`)
    .join(" ");
}

// "just now", "5 min ago", "3 h ago", else the date.
export function ago(t: string | undefined, now: number = Date.now()): string {
  if (isZeroTime(t)) return "—";
  const ms = Date.parse(t!);
  if (Number.isNaN(ms)) return "—";
  const s = Math.round((now - ms) / 1000);
  if (s < 45) return "just now";
  if (s < 3600) return `${Math.round(s / 60)} min ago`;
  if (s < 86400) return `${Math.round(s / 3600)} h ago`;
  return dateTime(t);
}

export function dateTime(t: string | undefined): string {
  if (isZeroTime(t)) return "—";
  const d = new Date(t!);
  if (Number.isNaN(d.getTime())) return "—";
  return d.toLocaleString(undefined, { month: "short", day: "numeric", hour: "2-digit", minute: "2-digit" });
}

// The tone a status word is drawn in.
export function tone(status: string): "ok" | "warn" | "fail" | "info" | "idle" {
  switch (status) {
    case "done":
    case "ok":
    case "ready":
    case "running":
    case "installed":
      return status === "running" ? "info" : "ok";
    case "firstboot":
    case "importing":
    case "queued":
      return "info";
    case "waiting":
    case "warn":
    case "warning":
    case "pending":
    case "skipped":
      return "warn";
    case "failed":
    case "fail":
    case "error":
      return "fail";
    default:
      return "idle";
  }
}

export const statusLabel: Record<string, string> = {
  waiting: "Waiting",
  ready: "Ready",
  running: "Imaging",
  firstboot: "First boot",
  done: "Done",
  failed: "Failed",
  cancelled: "Cancelled",
};

// The name a machine goes by on screen: computer name, else serial, else MAC.
export function machineName(d: { computerName?: string; hardware?: { serial?: string; mac?: string } }): string {
  return d.computerName || d.hardware?.serial || d.hardware?.mac || "Unknown machine";
}

export function lines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== "");
}

// "HP EliteBook 840 G8", not "HP HP EliteBook 840 G8": the maker is left out when the model
// already starts with its first word (as HP and some others report their models).
export function makerModel(manufacturer: string | undefined | null, model: string | undefined | null): string {
  const maker = (manufacturer ?? "").trim();
  const m = (model ?? "").trim();
  const first = (s: string) => s.split(/[\s,.]+/)[0].toLowerCase();
  if (maker === "" || m === "") return maker || m;
  if (first(maker) === first(m)) return m;
  return `${maker} ${m}`;
}
