// The records and views of the management API as the dashboard reads them. Those the server
// declares through its field lists come from records.gen.ts (generated; see scripts/gen-types.sh).
import type * as R from "./records.gen";

export type Disk = R.Disk;
// A disk a wipe confirmation names: its number, and its serial number or, without one, its size.
export type NamedDisk = R.ConfirmedDisk;
export type Hardware = R.Hardware;
export type StepState = R.StepState;
export type AppResult = R.AppResult;
export type Deployment = R.PublicDeployment;
export type Variable = R.Variable;
export type Client = R.PublicClient;
export type Script = R.Script;
export type Tweaks = R.Tweaks;
export type Build = R.Build;
export type Effective = R.Effective;
export type BuildView = R.BuildView;
export type AppVersion = R.AppVersion;
export type App = R.App;
export type StarterApp = R.StarterApp;
export type Edition = R.Edition;
export type Image = R.Image;
export type ISO = R.ISO;
export type DriverVersion = R.DriverVersion;
export type DriverPack = R.DriverPack;
export type CatalogStatus = R.CatalogStatus;
export type CatalogEntry = R.CatalogEntry;
export type UnknownModel = R.UnknownModel;
export type Job = R.Job;
export type Prestage = R.Prestage;
export type Batch = R.Batch;
export type BatchView = R.BatchView;
export interface ImportResult { imported: number; errors: string[] | null; replaced?: string[] }
export type Check = R.Check;
export type SubsystemInfo = R.SubsystemInfo;
export type Incident = R.Incident;
export type BackupInfo = R.BackupInfo;
export type AuditEntry = R.AuditEntry;
export type BootFile = R.BootFile;
export interface LocalIP { interface: string; ip: string; cidr: string }

export interface Overview {
  active: Deployment[]; recent: Deployment[]; doneToday: number; failedToday: number; healthProblems: number;
  pendingUpdates: { id: string; name: string; status: string; pilot: boolean }[];
  storage: Record<string, number> | null; counts: { clients: number; builds: number; apps: number; images: number; drivers: number };
  serverUrl: string; version: string; setupDone: boolean; jobs: Job[] | null;
  deployBlockers: DeployBlocker[]; batches: OpenBatch[]; failed: Deployment[]; networkAlerts: Check[];
  netboot?: BenchNetworkBoot;
}
export interface DeployBlocker { key: string; reason: string; fix: string }
export interface OpenBatch { id: string; name: string; mode: string; next: number; clientName: string; buildName: string }
// Why the Secure Boot path answers a machine ("" when it does not: it boots its disk).
export type BootAnswer = "" | "next" | "deployment" | "prestage" | "batch" | "new";
export interface BenchNetworkBoot { secureBootPath: boolean; answerNewMachines: boolean; answers: Record<string, BootAnswer> }
export interface DeviceNetworkBoot { secureBootPath: boolean; networkBootNext: boolean; answer: BootAnswer }
export interface SystemView {
  version: string; uptime: number; host: string; checks: Check[] | null; checkedAt: string; subsystems: SubsystemInfo[] | null;
  incidents: Incident[] | null; backups: BackupInfo[] | null; recentBoots: string[] | null; storage: Record<string, number> | null;
  listeners: SubsystemInfo[] | null;
}
export interface Settings {
  setupDone: boolean; orgName: string; serverIp: string; bootMode: string; tftp: boolean;
  secureBootPath: boolean; answerNewMachines: boolean;
  pool: { start: string; end: string; mask: string; router: string; dns: string; leaseMinutes: number };
  menuTimeout: number; bootNetworks: string[] | null; adminNetworks: string[] | null; serverNames: string[] | null;
  accessPasswordSet: boolean; internet: boolean; updateHour: number; githubTokenSet: boolean; driverOs: string;
  autoFetchDrivers: boolean; driverUpdateMode: string; keepVersions: number; maxConcurrent: number; bandwidthMbps: number;
  staleHours: number; backup: { enabled: boolean; hour: number; keep: number; dir: string };
  notify: { teamsUrl: string; slackUrl: string; webhookUrl: string; onDone: boolean; onFail: boolean }; theme: string;
}
export interface SettingsView {
  settings: Settings; addresses: LocalIP[] | null; serverUrl: string; bootFiles: BootFile[] | null; httpPort: number;
  httpsPort: number; dataDir: string; contentDir: string; allowlist: string[] | null;
}
export interface SearchResult { kind: string; id: string; title: string; sub: string }
export interface TimeZone { id: string; name: string }
export interface TimeZones { zones: TimeZone[]; server: string }
export interface PatternPreview { name: string; machine: string; maxLength: number | null; warnings: string[] }
export interface NamePreview { name: string; warnings: string[] }
