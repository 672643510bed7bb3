// Rules the dashboard applies before it talks to the server: which builds fit, what a save sends.
import type { App, Build, BuildView, Client, Deployment, Disk, NamedDisk, Settings, SettingsView, TimeZone } from "./types";
import { lines } from "./format";

// Builds a machine of this client may get: shared builds and the client's own, by name.
export function buildsForClient(builds: BuildView[], clientId: string): BuildView[] {
  if (!clientId) return [];
  return builds
    .filter((b) => b.build.clientId === "" || b.build.clientId === clientId)
    .sort((a, b) => a.build.name.localeCompare(b.build.name));
}

// The disks a machine reported that Windows may go on, the only ones a wipe can be confirmed for.
export function erasableDisks(d: Pick<Deployment, "hardware">): Disk[] {
  return (d.hardware?.disks ?? []).filter((x) => x.usable);
}

// What the server is told about the disk a technician confirmed.
export function namedDisk(disk: Disk): NamedDisk {
  return { index: disk.index, serial: disk.serial ?? "", sizeBytes: disk.sizeBytes ?? 0 };
}

// "Disk 0 · Samsung SSD 970 · 476 GB · NVMe · holds Windows · serial S4EW".
export function diskLabel(disk: Disk): string {
  const holds = disk.contents === "windows" || (!disk.contents && disk.hasOs) ? "holds Windows" : disk.contents === "data" ? "holds data" : "empty";
  const parts = [`Disk ${disk.index}`, disk.model || "Unknown model", `${disk.sizeGb} GB`, disk.bus, holds];
  parts.push(disk.serial ? `serial ${disk.serial}` : `${disk.sizeBytes ?? 0} bytes`);
  return parts.filter(Boolean).join(" · ");
}

// Windows is on the disk: the deployment is in first boot, or its setup step or a later one was
// reported. Such a deployment is imaged again only through Retry.
export function pastSetup(d: Pick<Deployment, "status" | "steps">): boolean {
  if (d.status === "firstboot") return true;
  const steps = d.steps ?? [];
  const at = steps.findIndex((s) => s.key === "setup");
  return at >= 0 && steps.slice(at).some((s) => s.status !== "pending");
}

// Builds this build may inherit from: shared builds, plus the same client's builds for a
// client build; never itself.
export function parentCandidates(builds: BuildView[], self: Pick<Build, "id" | "clientId">): BuildView[] {
  return builds.filter(
    (b) => b.build.id !== self.id && (b.build.clientId === "" || (self.clientId !== "" && b.build.clientId === self.clientId)),
  );
}

// Moves list[i] by delta places (for ordering apps); out-of-range moves leave the list as it is.
export function move<T>(list: T[], i: number, delta: number): T[] {
  const j = i + delta;
  if (i < 0 || i >= list.length || j < 0 || j >= list.length) return list;
  const out = [...list];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function toLines(list: string[] | null | undefined): string {
  return (list ?? []).join("\n");
}

export function fromLines(text: string): string[] {
  return lines(text);
}

// Secret edits of a client form: a new value, or clearing the stored one.
export interface SecretEdit {
  value: string;
  clear: boolean;
}

// Fields the server keeps for itself on every save (times, counters, version lists, check
// results). A new record holds them empty, and an empty text is not a time the server accepts.
const serverOwned = ["created", "updated", "lastChecked", "latestKnown", "checkStatus", "versions"] as const;

// The body of a record save: the record without the fields the server owns.
export function recordBody<T extends object>(rec: T): Partial<T> {
  const out: Record<string, unknown> = { ...(rec as Record<string, unknown>) };
  for (const k of serverOwned) delete out[k];
  return out as Partial<T>;
}

// The body of a client save: the record fields, secrets only when typed, and the clear flags.
// A secret left empty keeps the stored one on the server.
export function clientBody(
  c: Client,
  secrets: { localAdminPassword: SecretEdit; domainPassword: SecretEdit; productKey: SecretEdit },
) {
  const { localAdminPasswordSet: _a, domainPasswordSet: _b, productKeySet: _c, deployed: _d, builds: _e, ...fields } = c;
  return {
    ...recordBody(fields),
    variables: (c.variables ?? []).map((v) => ({ name: v.name.trim(), secret: v.secret, value: v.value ?? "" })).filter((v) => v.name !== ""),
    localAdminPassword: secrets.localAdminPassword.clear ? "" : secrets.localAdminPassword.value,
    domainPassword: secrets.domainPassword.clear ? "" : secrets.domainPassword.value,
    productKey: secrets.productKey.clear ? "" : secrets.productKey.value,
    clearLocalAdminPassword: secrets.localAdminPassword.clear,
    clearDomainPassword: secrets.domainPassword.clear,
    clearProductKey: secrets.productKey.clear,
  };
}

// The body of a settings save: the whole settings object (a missing key would reset that
// setting), without the two "...Set" flags of the view; the token only when one was typed.
export function settingsBody(s: Settings, token: { value: string; clear: boolean }) {
  const { accessPasswordSet: _p, githubTokenSet: _t, ...rest } = s;
  const body: Record<string, unknown> = { ...rest };
  if (token.clear) body.clearGithubToken = true;
  else if (token.value.trim() !== "") body.githubToken = token.value.trim();
  return body;
}

export function blankClient(): Client {
  return {
    id: "", name: "", code: "", color: "#3b82f6", notes: "", namingPattern: "{CLIENT}-{SERIAL}", nextSequence: 1,
    timeZone: "", locale: "", keyboard: "", organization: "", localAdmin: "", localAdminPasswordSet: false,
    randomizeAdmin: false, joinType: "workgroup", workgroup: "WORKGROUP", domain: "", domainOU: "", domainUser: "",
    domainPasswordSet: false, productKeySet: false, variables: [], archived: false, created: "", updated: "", deployed: 0, builds: 0,
  };
}

export function blankBuild(clientId = ""): Build {
  return {
    id: "", name: "", description: "", clientId, parentId: "", imageId: "", editionIndex: 1, apps: [], removeApps: [], scripts: [],
    ring: "", drivers: "", waitDrivers: false, finish: "", diskIndex: -1, created: "", updated: "",
    tweaks: {
      removeConsumerApps: false, disableConsumerFeatures: false, highPerformancePower: false, enableNetFx3: false,
      disableFastStartup: false, enableRdp: false, enableBitLocker: false,
    },
  };
}

export function blankApp(): App {
  return {
    id: "", name: "", publisher: "", category: "", notes: "", installerType: "exe", silentArgs: "", successCodes: [0, 3010, 1641],
    reboot: "end", detection: { type: "none", value: "", path: "", version: "" }, dependencies: [], phase: 2, timeoutMinutes: 30,
    updateMode: "off", source: { type: "manual", wingetId: "", url: "", arch: "x64" }, productionId: "", pilotId: "",
    keepVersions: 3, autoPromoteDays: 0, versionWatchDays: 0, officeXml: "", versions: [], lastChecked: "", latestKnown: "",
    checkStatus: "", created: "", updated: "",
  };
}

// "0, 3010 1641" → [0, 3010, 1641]; anything that is not a whole number is dropped.
export function parseCodes(text: string): number[] {
  return text
    .split(/[\s,;]+/)
    .filter((x) => /^-?\d+$/.test(x))
    .map(Number);
}

// The server address choices of the settings page: automatic, then each local address.
export function addressChoices(view: SettingsView): { value: string; label: string }[] {
  const out = [{ value: "", label: "Automatic" }];
  for (const a of view.addresses ?? []) out.push({ value: a.ip, label: `${a.ip} (${a.interface})` });
  const cur = view.settings.serverIp;
  if (cur && !out.some((o) => o.value === cur)) out.push({ value: cur, label: `${cur} (not on this server)` });
  return out;
}

export const tweakLabels: [keyof Build["tweaks"], string][] = [
  ["removeConsumerApps", "Remove consumer apps"],
  ["disableConsumerFeatures", "Turn off consumer features"],
  ["highPerformancePower", "High performance power plan"],
  ["enableNetFx3", "Enable .NET Framework 3.5"],
  ["disableFastStartup", "Turn off fast startup"],
  ["enableRdp", "Enable Remote Desktop"],
  ["enableBitLocker", "Turn on BitLocker"],
];

// The time-zone choices of a client: Windows' zones, and a stored value Windows would refuse
// (kept visible, so the form can say so) or "not set".
export function timeZoneChoices(zones: TimeZone[], current: string): { value: string; label: string }[] {
  const out = zones.map((z) => ({ value: z.id, label: `${z.name} · ${z.id}` }));
  if (current === "") out.unshift({ value: "", label: "Not set (Windows setup asks)" });
  else if (!zones.some((z) => z.id === current)) out.unshift({ value: current, label: `${current} (not a Windows time zone)` });
  return out;
}

// The step a failed run stopped at, by name: the step reported failed, else the current one.
export function failingStep(d: Pick<Deployment, "status" | "steps" | "stepKey">): string {
  if (d.status !== "failed") return "";
  const steps = d.steps ?? [];
  const s = steps.find((x) => x.status === "failed") ?? steps.find((x) => x.key === d.stepKey);
  return s?.name ?? "";
}

// The log line where a failed run stopped: the last "<step> failed: …" line of that step, else
// the last line saying a step failed; -1 when none does. Lines are "YYYY-MM-DD HH:MM:SS  text".
export function failingLine(log: string[], step: string): number {
  const text = (l: string) => l.replace(/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}/, "");
  let any = -1;
  for (let i = log.length - 1; i >= 0; i--) {
    const t = text(log[i]);
    if (step && t.startsWith(`${step} failed: `)) return i;
    if (any < 0 && / failed: /.test(t)) any = i;
  }
  return any;
}

// The bench's counts of its active machines: imaging (running or in first boot) and waiting to
// image (not yet assigned, or assigned and not started).
export function benchCounts(active: Pick<Deployment, "status">[]): { imaging: number; waiting: number } {
  const n = (...s: string[]) => active.filter((d) => s.includes(d.status)).length;
  return { imaging: n("running", "firstboot"), waiting: n("waiting", "ready") };
}
