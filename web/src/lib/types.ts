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
export type DriverList = R.DriverList;
export type CatalogHit = R.CatalogHit;
export type CatalogAddResult = R.CatalogAddResult;
export type CatalogEntry = R.CatalogEntry;
export type UnknownModel = R.UnknownModel;
export type Job = R.Job;
export type Prestage = R.Prestage;
export type Batch = R.Batch;
export type BatchView = R.BatchView;
export type ImportResult = R.PrestageImport;
export type Check = R.Check;
export type SubsystemInfo = R.SubsystemInfo;
export type Incident = R.Incident;
export type BackupInfo = R.BackupInfo;
export type BackupMade = R.BackupMade;
export type RevealedSecret = R.RevealedSecret;
export type AuditEntry = R.AuditEntry;
export type BootFile = R.BootFile;
export type LocalIP = R.LocalIP;
export type DeployBlocker = R.DeployBlocker;
export type OpenBatch = R.OpenBatch;
export type PendingUpdate = R.PendingUpdate;
// Why the Secure Boot path answers a machine ("" when it does not: it boots its disk).
export type BootAnswer = "" | "next" | "deployment" | "prestage" | "batch" | "new";
// The server declares the answers as text; the dashboard reads them as the words above.
export type BenchNetworkBoot = Omit<R.BenchNetworkBoot, "answers"> & { answers: Record<string, BootAnswer> };
export type DeviceNetworkBoot = Omit<R.DeviceNetworkBoot, "answer"> & { answer: BootAnswer };
export type Overview = Omit<R.Overview, "netboot"> & { netboot: BenchNetworkBoot };
export type SystemView = R.SystemView;
// The settings as the dashboard reads them: the two secrets only as whether they are set.
export type Settings = R.PublicSettings;
export type SettingsView = R.SettingsView;
export type SearchResult = R.SearchResult;
export type TimeZone = R.TimeZone;
export type TimeZones = R.TimeZones;
export type PatternPreview = R.PatternPreview;
export type NamePreview = R.NamePreview;
export type HealthSummary = R.HealthSummary;
export type AppView = R.AppView;
export type AuthStatus = R.AuthStatus;
// The one-line answers of sign-in and sign-out, the access password, deletions, restarts and the
// test notification.
export type SignInReply = R.SignInReply;
export type PasswordReply = R.PasswordReply;
export type DeleteReply = R.DeleteReply;
export type RestartReply = R.RestartReply;
export type SentReply = R.SentReply;
