// The records and views of the management API as the dashboard reads them.

export interface Disk {
  index: number; model: string; sizeGb: number; bus: string; hasOs: boolean; removable: boolean;
  serial?: string; sizeBytes?: number; contents?: string; partitions?: number; usable?: boolean; reason?: string;
}
// A disk a wipe confirmation names: its number, and its serial number or, without one, its size.
export interface NamedDisk { index: number; serial: string; sizeBytes: number }
export interface Hardware {
  mac: string; serial: string; uuid: string; manufacturer: string; model: string; sku: string; baseBoard: string;
  firmware: string; chassis: string; memoryMb: number; disks: Disk[] | null; ip: string;
}
export interface StepState { key: string; name: string; status: string }
export interface AppResult { appId: string; name: string; version: string; status: string; exitCode: number; message: string; seconds: number }
export interface Deployment {
  id: string; deviceId: string; hardware: Hardware; clientId: string; buildId: string; batchId: string;
  computerName: string; status: string; message: string; progress: number; stepKey: string;
  steps: StepState[] | null; apps: AppResult[] | null; assignedBy: string;
  created: string; started: string; updated: string; finished: string; windowsBuild: string;
  missingDrivers: string[] | null; diskConfirmed: boolean; hasAdminPassword: boolean; hasBitLockerKey: boolean;
  driverPackId: string; clientName?: string; clientColor?: string; clientCode?: string; buildName?: string; driverPackName?: string;
  confirmedDisk?: NamedDisk; warning?: string; dismissed?: string;
}
export interface Variable { name: string; value?: string; secret: boolean; isSet?: boolean }
export interface Client {
  id: string; name: string; code: string; color: string; notes: string; namingPattern: string; nextSequence: number;
  timeZone: string; locale: string; keyboard: string; organization: string; localAdmin: string; localAdminPasswordSet: boolean;
  randomizeAdmin: boolean; joinType: string; workgroup: string; domain: string; domainOU: string; domainUser: string;
  domainPasswordSet: boolean; productKeySet: boolean; variables: Variable[]; archived: boolean; created: string; updated: string;
  deployed: number; builds: number;
}
export interface Script { name: string; phase: string; body: string }
export interface Tweaks {
  removeConsumerApps: boolean; disableConsumerFeatures: boolean; highPerformancePower: boolean; enableNetFx3: boolean;
  disableFastStartup: boolean; enableRdp: boolean; enableBitLocker: boolean;
}
export interface Build {
  id: string; name: string; description: string; clientId: string; parentId: string; imageId: string; editionIndex: number;
  apps: string[] | null; removeApps: string[] | null; scripts: Script[] | null; ring: string; drivers: string; waitDrivers: boolean;
  tweaks: Tweaks; finish: string; diskIndex: number; created: string; updated: string;
}
export interface Effective {
  chain: string[]; apps: string[] | null; imageId: string; editionIndex: number; ring: string; finish: string; tweaks: Tweaks; scripts: number;
}
export interface BuildView { build: Build; effective?: Effective; error?: string }
export interface AppVersion {
  id: string; version: string; sha256: string; fileName: string; size: number; origin: string; sourceUrl: string;
  silentArgs: string; added: string; notes: string;
}
export interface App {
  id: string; name: string; publisher: string; category: string; notes: string; installerType: string; silentArgs: string;
  successCodes: number[] | null; reboot: string; detection: { type: string; value: string; path: string; version: string };
  dependencies: string[] | null; phase: number; timeoutMinutes: number; updateMode: string;
  source: { type: string; wingetId: string; url: string; arch: string };
  productionId: string; pilotId: string; keepVersions: number; autoPromoteDays: number; versionWatchDays: number; officeXml: string;
  versions: AppVersion[] | null; lastChecked: string; latestKnown: string; checkStatus: string; created: string; updated: string;
}
export interface StarterApp { key: string; name: string; publisher: string; category: string; wingetId: string; phase: number; notes: string; enabled: boolean }
export interface Edition {
  index: number; name: string; editionId: string; arch: string; build: string; totalBytes: number; description: string; language?: string;
}
export interface Image {
  id: string; name: string; sourceIso: string; dir: string; installFile: string; installSize: number; editions: Edition[] | null;
  status: string; error: string; default: boolean; created: string;
}
export interface ISO { id: string; name: string; fileName: string; size: number; kind: string; showInMenu: boolean; added: string }
export interface DriverVersion { id: string; version: string; sha256: string; fileName: string; size: number; sourceUrl: string; added: string }
export interface DriverPack {
  id: string; manufacturer: string; model: string; matchKeys: string[] | null; os: string; source: string; catalogKey: string;
  extractCmd: string; updateMode: string; productionId: string; pilotId: string; versions: DriverVersion[] | null;
  latestKnown: string; lastChecked: string; status: string; deployed: number; created: string;
}
export interface CatalogStatus { vendor: string; models: number; updated: string }
export interface CatalogEntry { key: string; vendor?: string; model?: string; os?: string; version?: string; [k: string]: unknown }
export interface UnknownModel { manufacturer: string; model: string; keys: string[] | null; count: number; catalogKey?: string }
export interface Job {
  id: string; type: string; title: string; status: string; progress: number; message: string; ref: string;
  created: string; started: string; finished: string;
}
export interface Prestage { id: string; serial: string; mac: string; clientId: string; buildId: string; computerName: string; batchId: string; used: boolean; created: string }
export interface Batch { id: string; name: string; clientId: string; buildId: string; mode: string; count: number; joined: number; active: boolean; created: string }
export interface BatchView { batch: Batch; machines: Deployment[]; waiting: number }
export interface ImportResult { imported: number; errors: string[] | null; replaced?: string[] }
export interface Check { key: string; name: string; status: string; message: string; fix?: string; fixed?: string }
export interface SubsystemInfo { key: string; name: string; state: string; error: string; hint: string; restarts: number; since: string }
export interface Incident { id: string; time: string; source: string; severity: string; check: string; message: string; action: string; resolved: boolean }
export interface BackupInfo { name: string; size: number; time: string }
export interface AuditEntry { id: string; time: string; actor: string; action: string; target: string; details: string }
export interface BootFile { name: string; purpose: string; present: boolean; size: number }
export interface LocalIP { interface: string; ip: string; cidr: string }

export interface Overview {
  active: Deployment[]; recent: Deployment[]; doneToday: number; failedToday: number; healthProblems: number;
  pendingUpdates: { id: string; name: string; status: string; pilot: boolean }[];
  storage: Record<string, number> | null; counts: { clients: number; builds: number; apps: number; images: number; drivers: number };
  serverUrl: string; version: string; setupDone: boolean; jobs: Job[] | null;
  deployBlockers: DeployBlocker[]; batches: OpenBatch[]; failed: Deployment[]; networkAlerts: Check[];
}
export interface DeployBlocker { key: string; reason: string; fix: string }
export interface OpenBatch { id: string; name: string; mode: string; next: number; clientName: string; buildName: string }
export interface SystemView {
  version: string; uptime: number; host: string; checks: Check[] | null; checkedAt: string; subsystems: SubsystemInfo[] | null;
  incidents: Incident[] | null; backups: BackupInfo[] | null; recentBoots: string[] | null; storage: Record<string, number> | null;
  listeners: SubsystemInfo[] | null;
}
export interface Settings {
  setupDone: boolean; orgName: string; serverIp: string; bootMode: string; tftp: boolean;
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
