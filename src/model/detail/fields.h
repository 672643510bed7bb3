// The field lists of every record: JSON keys in order, which keys are omitempty (left out when
// zero), which lists are nonnull (written as [] when empty, where others are null), what is
// embedded. A std::map<std::string, T> member is an object with dynamic keys ({} when empty); a
// RawJSON member carries JSON already encoded. One visitor encodes, another decodes; both walk these lists.
#pragma once

#include <concepts>
#include <span>
#include <string_view>
#include <type_traits>

#include "model/agent_protocol.h"
#include "model/app.h"
#include "model/build.h"
#include "model/catalog_entry.h"
#include "model/client.h"
#include "model/deployment.h"
#include "model/device.h"
#include "model/driver.h"
#include "model/event.h"
#include "model/image.h"
#include "model/notifications.h"
#include "model/overview.h"
#include "model/prestage.h"
#include "model/replies.h"
#include "model/settings.h"
#include "model/system.h"
#include "model/system_views.h"
#include "model/views.h"

namespace olvenk::model::detail {

// Nothing in place of a key left out.
struct LeaveOut {
  // As the default InPlace this makes Except drop a key without a trace, so a view such as
  // PublicClient, which adds its flags after the record, has no callable to pass.
  void operator()(std::string_view) const {}
};

// Passes a record's fields on to another visitor, except the named keys: a view made of a record
// less its secrets. At each key left out, inPlace(key) may visit what the view shows instead.
template <class V, class InPlace = LeaveOut>
struct Except {
  // Held by reference, so the record's fields go into the same visitor that the view uses before
  // and after them. The wrapped visitor has to outlive this object, which holds where the views
  // create it as a local.
  V& v;
  // A span owns nothing; the views point it at static constexpr arrays, which outlive each walk.
  std::span<const std::string_view> skip;
  // A caller that gives only the visitor and the key list gets a default-constructed InPlace. A
  // lambda with captures cannot be default-constructed, so PublicSettings passes its own.
  InPlace inPlace{};

  // Tells whether the key is to be dropped and, if so, has already run inPlace for it. The call
  // therefore has a side effect, and each of the three forms below makes it exactly once per key.
  // An empty list skips nothing.
  bool Skipped(const char* key) {
    for (auto k : skip) {
      // The comparison is by characters and is case-sensitive, so a name in the list must be
      // spelled just as the record's field list spells it. One that differs matches nothing, and
      // the field is passed on.
      if (k == key) {
        // Running here, in the middle of the record's walk, puts the replacement at the place of
        // the dropped key instead of at the end of the object.
        inPlace(k);
        return true;
      }
    }
    return false;
  }
  // The member is handed whole to the inner visitor, so the key list applies only to the fields of
  // the record itself. A record nested under a key, such as a Deployment's hardware, is walked by
  // the inner visitor without this filter.
  template <class T>
  void operator()(const char* key, T& x) {
    if (!Skipped(key)) v(key, x);
  }
  template <class T>
  void omitempty(const char* key, T& x) {
    // The key is tested before the inner visitor looks at the value, so inPlace also runs for an
    // empty secret. With no access password stored, accessPassword would be absent anyway, yet
    // accessPasswordSet is still visited.
    if (!Skipped(key)) v.omitempty(key, x);
  }
  template <class T>
  void nonnull(const char* key, T& x) {
    // This form has to be forwarded as such: sent through the plain call, an empty list would come
    // out as null instead of [].
    if (!Skipped(key)) v.nonnull(key, x);
  }
};

// Opens the field list of one record type. R is deduced as Type or const Type, so one list serves
// an encoder that reads a const record and a decoder that fills a mutable one. The constraint
// accepts exactly that type: without it the templates would all have the same signature, and with
// it a derived record does not fall into its base's list. The order of calls in the body is the
// order of the keys.
#define OLVENK_FIELDS(Type)                             \
  template <class V, class R>                           \
    requires std::same_as<std::remove_const_t<R>, Type> \
  void Fields(V& v, R& r)

// A variable that is not secret and has an empty value encodes as just name and secret. A reader
// has to take a missing value as empty and a missing isSet as false.
OLVENK_FIELDS(Variable) {
  v("name", r.Name);
  v.omitempty("value", r.Value);
  v("secret", r.Secret);
  v.omitempty("isSet", r.IsSet);
}

// The full record, sealed secrets included. PublicClient walks this same list and drops the
// secrets by key, so a key renamed here must be renamed in its kLeftOut too, and a new secret must
// be added there.
OLVENK_FIELDS(Client) {
  // The ID is inherited from Base, which has no list of its own, so Client, Build, App and
  // Deployment each name it by hand. Without this line a record would lose its ID when encoded and
  // decoded again.
  v("id", r.ID);
  v("name", r.Name);
  v("code", r.Code);
  v("color", r.Color);
  v("notes", r.Notes);
  v("namingPattern", r.NamingPattern);
  v("nextSequence", r.NextSequence);
  v("timeZone", r.TimeZone);
  v("locale", r.Locale);
  v("keyboard", r.Keyboard);
  v("organization", r.Organization);
  v("localAdmin", r.LocalAdmin);
  v.omitempty("localAdminPassword", r.LocalAdminPassword);
  v("randomizeAdmin", r.RandomizeAdmin);
  v("joinType", r.JoinType);
  v("workgroup", r.Workgroup);
  v("domain", r.Domain);
  v("domainOU", r.DomainOU);
  v("domainUser", r.DomainUser);
  v.omitempty("domainPassword", r.DomainPassword);
  v.omitempty("productKey", r.ProductKey);
  // An empty list is null in this form, while PublicClient writes its own variables as []. Readers
  // of the two forms meet different values for a client without variables.
  v("variables", r.Variables);
  v("archived", r.Archived);
  v("created", r.Created);
  v("updated", r.Updated);
}

OLVENK_FIELDS(Script) {
  v("name", r.Name);
  v("phase", r.Phase);
  v("body", r.Body);
}

// Each switch uses the plain call, so one that is off is written as false and not left out.
OLVENK_FIELDS(Tweaks) {
  v("removeConsumerApps", r.RemoveConsumerApps);
  v("disableConsumerFeatures", r.DisableConsumerFeatures);
  v("highPerformancePower", r.HighPerformancePower);
  v("enableNetFx3", r.EnableNetFx3);
  v("disableFastStartup", r.DisableFastStartup);
  v("enableRdp", r.EnableRDP);
  v("enableBitLocker", r.EnableBitLocker);
}

OLVENK_FIELDS(Build) {
  v("id", r.ID);
  v("name", r.Name);
  v("description", r.Description);
  v("clientId", r.ClientID);
  v("parentId", r.ParentID);
  v("imageId", r.ImageID);
  v("editionIndex", r.EditionIndex);
  v("apps", r.Apps);
  v("removeApps", r.RemoveApps);
  v("scripts", r.Scripts);
  v("ring", r.Ring);
  v("drivers", r.Drivers);
  v("waitDrivers", r.WaitDrivers);
  v("tweaks", r.Tweaks);
  v("finish", r.Finish);
  v("diskIndex", r.DiskIndex);
  v("created", r.Created);
  v("updated", r.Updated);
}

OLVENK_FIELDS(AppVersion) {
  v("id", r.ID);
  v("version", r.Version);
  v("sha256", r.SHA256);
  v("fileName", r.FileName);
  v("size", r.Size);
  v("origin", r.Origin);
  v("sourceUrl", r.SourceURL);
  v("silentArgs", r.SilentArgs);
  v("added", r.Added);
  v("notes", r.Notes);
}

OLVENK_FIELDS(Detection) {
  v("type", r.Type);
  v("value", r.Value);
  v("path", r.Path);
  v("version", r.Version);
}

OLVENK_FIELDS(Source) {
  v("type", r.Type);
  v("wingetId", r.WingetID);
  v("url", r.URL);
  v("arch", r.Arch);
}

OLVENK_FIELDS(App) {
  v("id", r.ID);
  v("name", r.Name);
  v("publisher", r.Publisher);
  v("category", r.Category);
  v("notes", r.Notes);
  v("installerType", r.InstallerType);
  v("silentArgs", r.SilentArgs);
  v("successCodes", r.SuccessCodes);
  v("reboot", r.Reboot);
  // Detection and source are objects with lists of their own above, so a change to their keys also
  // changes what is written for an App; the Detection list serves FirstbootApp as well.
  v("detection", r.Detection);
  v("dependencies", r.Dependencies);
  v("phase", r.Phase);
  v("timeoutMinutes", r.TimeoutMinutes);
  v("updateMode", r.UpdateMode);
  v("source", r.Source);
  v("productionId", r.ProductionID);
  v("pilotId", r.PilotID);
  v("keepVersions", r.KeepVersions);
  v("autoPromoteDays", r.AutoPromoteDays);
  v("versionWatchDays", r.VersionWatchDays);
  v("officeXml", r.OfficeXML);
  v("versions", r.Versions);
  v("lastChecked", r.LastChecked);
  v("latestKnown", r.LatestKnown);
  v("checkStatus", r.CheckStatus);
  v("created", r.Created);
  v("updated", r.Updated);
}

OLVENK_FIELDS(Edition) {
  v("index", r.Index);
  v("name", r.Name);
  v("editionId", r.EditionID);
  v("arch", r.Arch);
  v("build", r.Build);
  v("totalBytes", r.TotalBytes);
  v("description", r.Description);
  v.omitempty("language", r.Language);
}

OLVENK_FIELDS(Image) {
  v("id", r.ID);
  v("name", r.Name);
  v("sourceIso", r.SourceISO);
  v("dir", r.Dir);
  v("installFile", r.InstallFile);
  v("installSize", r.InstallSize);
  v("installSha256", r.InstallSHA256);
  v("editions", r.Editions);
  // This key disappears when there is nothing to say, while status and error below are written
  // even when empty.
  v.omitempty("agentBootWim", r.AgentBootWIM);
  v("status", r.Status);
  v("error", r.Error);
  v("default", r.Default);
  v("created", r.Created);
}

OLVENK_FIELDS(AgentBootWIM) {
  v("file", r.File);
  v("sha256", r.SHA256);
  v("size", r.Size);
  v("imageIndex", r.ImageIndex);
  v("carries", r.Carries);
}

OLVENK_FIELDS(ISO) {
  v("id", r.ID);
  v("name", r.Name);
  v("fileName", r.FileName);
  v("size", r.Size);
  v("kind", r.Kind);
  v("showInMenu", r.ShowInMenu);
  v("added", r.Added);
}

OLVENK_FIELDS(DriverVersion) {
  v("id", r.ID);
  v("version", r.Version);
  v("sha256", r.SHA256);
  v("fileName", r.FileName);
  v("size", r.Size);
  v("sourceUrl", r.SourceURL);
  v("added", r.Added);
}

OLVENK_FIELDS(DriverPack) {
  v("id", r.ID);
  v("manufacturer", r.Manufacturer);
  v("model", r.Model);
  v("matchKeys", r.MatchKeys);
  v("os", r.OS);
  v("source", r.Source);
  v("catalogKey", r.CatalogKey);
  v("extractCmd", r.ExtractCmd);
  v("updateMode", r.UpdateMode);
  v("productionId", r.ProductionID);
  v("pilotId", r.PilotID);
  v("versions", r.Versions);
  v("latestKnown", r.LatestKnown);
  v("lastChecked", r.LastChecked);
  v("status", r.Status);
  v("deployed", r.Deployed);
  v("created", r.Created);
}

OLVENK_FIELDS(CatalogEntry) {
  v("vendor", r.Vendor);
  v("key", r.Key);
  v("model", r.Model);
  v("matchKeys", r.MatchKeys);
  v("os", r.OS);
  v("osRelease", r.OSRelease);
  v("version", r.Version);
  v("url", r.URL);
  v("sha256", r.SHA256);
  v("fileName", r.FileName);
  v("size", r.Size);
}

OLVENK_FIELDS(VendorCatalog) {
  v("vendor", r.Vendor);
  v("entries", r.Entries);
}

OLVENK_FIELDS(Disk) {
  v("index", r.Index);
  v("model", r.Model);
  v("sizeGb", r.SizeGB);
  v("bus", r.Bus);
  v("hasOs", r.HasOS);
  v("removable", r.Removable);
  v("serial", r.Serial);
  // The exact size is carried beside sizeGb because a disk that reports no serial number is
  // matched to its confirmation by its exact size.
  v("sizeBytes", r.SizeBytes);
  v("contents", r.Contents);
  v("partitions", r.Partitions);
  v("usable", r.Usable);
  v("reason", r.Reason);
}

OLVENK_FIELDS(Hardware) {
  v("mac", r.MAC);
  v("serial", r.Serial);
  v("uuid", r.UUID);
  v("manufacturer", r.Manufacturer);
  v("model", r.Model);
  v("sku", r.SKU);
  v("baseBoard", r.BaseBoard);
  v("firmware", r.Firmware);
  v("chassis", r.Chassis);
  v("memoryMb", r.MemoryMB);
  v("disks", r.Disks);
  v("ip", r.IP);
}

// Writes the hardware fields flat, between id and firstSeen, with no enclosing hardware key. A
// Deployment nests the same fields under hardware, so a key added to Hardware appears in both
// places and must not clash with one of the Device keys here.
OLVENK_FIELDS(Device) {
  v("id", r.ID);
  using H = std::conditional_t<std::is_const_v<R>, const Hardware, Hardware>;
  // The cast selects Hardware's list; passing r itself would select this list again and recurse
  // without end. H takes on the constness of R because static_cast cannot remove const, and a
  // decoder needs a mutable reference to fill the fields.
  Fields(v, static_cast<H&>(r));
  v("firstSeen", r.FirstSeen);
  v("lastSeen", r.LastSeen);
  v("clientId", r.ClientID);
  v("computerName", r.ComputerName);
  v("lastDeploymentId", r.LastDeploymentID);
  v("networkBootNext", r.NetworkBootNext);
}

OLVENK_FIELDS(StepState) {
  v("key", r.Key);
  v("name", r.Name);
  v("status", r.Status);
}

OLVENK_FIELDS(AppResult) {
  v("appId", r.AppID);
  v("name", r.Name);
  v("version", r.Version);
  v("status", r.Status);
  v("exitCode", r.ExitCode);
  v("message", r.Message);
  v("seconds", r.Seconds);
}

OLVENK_FIELDS(Deployment) {
  v("id", r.ID);
  v("deviceId", r.DeviceID);
  v("hardware", r.Hardware);
  v("clientId", r.ClientID);
  v("buildId", r.BuildID);
  v("batchId", r.BatchID);
  v("computerName", r.ComputerName);
  // The member is a DeploymentStatus and not a string like the status of StepState and AppResult,
  // so a visitor has to handle that type as well.
  v("status", r.Status);
  v("message", r.Message);
  v("progress", r.Progress);
  v("stepKey", r.StepKey);
  v("steps", r.Steps);
  v("apps", r.Apps);
  v("diskIndex", r.DiskIndex);
  v("diskConfirmed", r.DiskConfirmed);
  // Absent for a pre-staged machine and for a confirmation that named no disk, so diskConfirmed
  // can be true without this key.
  v.omitempty("confirmedDisk", r.ConfirmedDisk);
  v("assignedBy", r.AssignedBy);
  // This key and the next three hold digests and sealed secrets, and PublicDeployment drops them
  // by name. Another member of that kind added to this list shows up in the view unless its key
  // joins kLeftOut there.
  v.omitempty("tokenHash", r.TokenHash);
  v.omitempty("restartTokenHash", r.RestartTokenHash);
  v.omitempty("adminPassword", r.AdminPassword);
  v.omitempty("bitlockerKey", r.BitLockerKey);
  v("driverPackId", r.DriverPackID);
  v("missingDrivers", r.MissingDrivers);
  v("windowsBuild", r.WindowsBuild);
  v("created", r.Created);
  v("started", r.Started);
  v("updated", r.Updated);
  v("finished", r.Finished);
  // The zero time means never dismissed and leaves no key, whereas started and finished are
  // written whether or not they are set.
  v.omitempty("dismissed", r.Dismissed);
}

OLVENK_FIELDS(Prestage) {
  v("id", r.ID);
  v("serial", r.Serial);
  v("mac", r.MAC);
  v("clientId", r.ClientID);
  v("buildId", r.BuildID);
  v("computerName", r.ComputerName);
  v("batchId", r.BatchID);
  v("used", r.Used);
  v("created", r.Created);
}

OLVENK_FIELDS(Batch) {
  v("id", r.ID);
  v("name", r.Name);
  v("clientId", r.ClientID);
  v("buildId", r.BuildID);
  v("mode", r.Mode);
  v("count", r.Count);
  v("joined", r.Joined);
  v("active", r.Active);
  v("created", r.Created);
}

OLVENK_FIELDS(Job) {
  v("id", r.ID);
  v("type", r.Type);
  v("title", r.Title);
  v("status", r.Status);
  v("progress", r.Progress);
  v("message", r.Message);
  v("ref", r.Ref);
  v("created", r.Created);
  v("started", r.Started);
  v("finished", r.Finished);
}

OLVENK_FIELDS(Incident) {
  v("id", r.ID);
  v("time", r.Time);
  v("source", r.Source);
  v("severity", r.Severity);
  v("check", r.Check);
  v("message", r.Message);
  v("action", r.Action);
  v("resolved", r.Resolved);
}

OLVENK_FIELDS(AuditEntry) {
  v("id", r.ID);
  v("time", r.Time);
  v("actor", r.Actor);
  v("action", r.Action);
  v("target", r.Target);
  v("details", r.Details);
}

OLVENK_FIELDS(BootFile) {
  v("name", r.Name);
  v("purpose", r.Purpose);
  v("present", r.Present);
  v("size", r.Size);
}

OLVENK_FIELDS(Pool) {
  v("start", r.Start);
  v("end", r.End);
  v("mask", r.Mask);
  v("router", r.Router);
  v("dns", r.DNS);
  v("leaseMinutes", r.LeaseMinutes);
}

OLVENK_FIELDS(BackupSettings) {
  v("enabled", r.Enabled);
  v("hour", r.Hour);
  v("keep", r.Keep);
  v("dir", r.Dir);
}

OLVENK_FIELDS(NotifySettings) {
  v("teamsUrl", r.TeamsURL);
  v("slackUrl", r.SlackURL);
  v("webhookUrl", r.WebhookURL);
  v("onDone", r.OnDone);
  v("onFail", r.OnFail);
}

OLVENK_FIELDS(Settings) {
  v("setupDone", r.SetupDone);
  v("orgName", r.OrgName);
  v("serverIp", r.ServerIP);
  v("bootMode", r.BootMode);
  v("tftp", r.TFTP);
  v("secureBootPath", r.SecureBootPath);
  v("answerNewMachines", r.AnswerNewMachines);
  v("pool", r.Pool);
  v("menuTimeout", r.MenuTimeout);
  v("bootNetworks", r.BootNetworks);
  v("adminNetworks", r.AdminNetworks);
  v("serverNames", r.ServerNames);
  // PublicSettings replaces this key and githubToken with flags. A further secret in this list
  // needs its key in kLeftOut there and a branch in the flags lambda.
  v.omitempty("accessPassword", r.AccessPassword);
  v("internet", r.Internet);
  v("updateHour", r.UpdateHour);
  v.omitempty("githubToken", r.GitHubToken);
  v("driverOs", r.DriverOS);
  v("autoFetchDrivers", r.AutoFetchDrivers);
  v("driverUpdateMode", r.DriverUpdateMode);
  v("keepVersions", r.KeepVersions);
  v("maxConcurrent", r.MaxConcurrent);
  v("bandwidthMbps", r.BandwidthMbps);
  v("staleHours", r.StaleHours);
  v("backup", r.Backup);
  v("notify", r.Notify);
  v("theme", r.Theme);
}

OLVENK_FIELDS(AgentFileRef) {
  v("url", r.URL);
  v("fileName", r.FileName);
  // A missing hash tells the agent that none is known and nothing is checked. The size has no such
  // form and is written even when it is 0.
  v.omitempty("sha256", r.SHA256);
  v("size", r.Size);
  v.omitempty("extract", r.Extract);
}

OLVENK_FIELDS(ConfirmedDisk) {
  v("index", r.Index);
  v("serial", r.Serial);
  v("sizeBytes", r.SizeBytes);
}

// A plan with only a status of "waiting" set encodes as status, an empty message, an empty
// deploymentId, diskIndex -1 and confirmDisk false; the other keys are absent.
OLVENK_FIELDS(WinPEPlan) {
  v("status", r.Status);
  v("message", r.Message);
  v("deploymentId", r.DeploymentID);
  v.omitempty("computerName", r.ComputerName);
  v.omitempty("clientName", r.ClientName);
  v.omitempty("buildName", r.BuildName);
  v.omitempty("image", r.Image);
  v.omitempty("editionIndex", r.EditionIndex);
  // Must stay a plain field. Disk 0 is a real choice, and omitempty would drop it; a decoder
  // starting from the default of -1 would then read "disk 0" as "let the agent choose".
  v("diskIndex", r.DiskIndex);
  // Written even when false, so the plan states outright whether erasing has to wait for a
  // confirmation.
  v("confirmDisk", r.ConfirmDisk);
  v.omitempty("confirmedDisk", r.ConfirmedDisk);
  v.omitempty("unattend", r.Unattend);
  v.omitempty("drivers", r.Drivers);
  v.omitempty("firstboot", r.Firstboot);
  v.omitempty("arch", r.Arch);
}

OLVENK_FIELDS(FirstbootApp) {
  v("id", r.ID);
  v("name", r.Name);
  v("version", r.Version);
  v("file", r.File);
  v("type", r.Type);
  v("args", r.Args);
  v("successCodes", r.SuccessCodes);
  v("reboot", r.Reboot);
  v("detection", r.Detection);
  v("timeoutMinutes", r.TimeoutMinutes);
  v.omitempty("officeXml", r.OfficeXML);
}

// The apps keep their order in the list, which is the install order. An empty apps or scripts list
// is written as null, so a reader has to accept null as well as an array.
OLVENK_FIELDS(FirstbootPlan) {
  v("deploymentId", r.DeploymentID);
  v("computerName", r.ComputerName);
  v("apps", r.Apps);
  v("scripts", r.Scripts);
  v("tweaks", r.Tweaks);
  v("finish", r.Finish);
  v.omitempty("driverMsi", r.DriverMSI);
}

OLVENK_FIELDS(HelloRequest) {
  v("bootToken", r.BootToken);
  v("hardware", r.Hardware);
}

OLVENK_FIELDS(HelloReply) {
  v("deploymentId", r.DeploymentID);
  v("token", r.Token);
  v("status", r.Status);
}

OLVENK_FIELDS(AgentStatus) { v("status", r.Status); }

OLVENK_FIELDS(AgentSessionError) {
  v("status", r.Status);
  v("message", r.Message);
}

OLVENK_FIELDS(AgentConflict) {
  v("error", r.Error);
  v("status", r.Status);
}

OLVENK_FIELDS(SelectReply) {
  v("status", r.Status);
  v("computerName", r.ComputerName);
}

OLVENK_FIELDS(ChoiceBuild) {
  v("id", r.ID);
  v("name", r.Name);
}

OLVENK_FIELDS(ChoiceClient) {
  v("id", r.ID);
  v("name", r.Name);
  v("code", r.Code);
  v("builds", r.Builds);
}

OLVENK_FIELDS(AgentChoices) { v("clients", r.Clients); }

OLVENK_FIELDS(SelectRequest) {
  v("clientId", r.ClientID);
  v("buildId", r.BuildID);
  v("computerName", r.ComputerName);
}

OLVENK_FIELDS(ProgressReport) {
  v("step", r.Step);
  v("state", r.State);
  // Written in each report because 0 is a real value and -1 stands for none. With omitempty, a
  // step at 0 would decode to the default of -1 and look like a report without progress.
  v("progress", r.Progress);
  v("message", r.Message);
  v.omitempty("status", r.Status);
  v.omitempty("log", r.Log);
}

OLVENK_FIELDS(CompleteReport) {
  v("success", r.Success);
  v("message", r.Message);
  // Sent even when empty, unlike the same key in Deployment, which is left out when no key is
  // stored.
  v("bitlockerKey", r.BitLockerKey);
  v("windowsBuild", r.WindowsBuild);
  v("missingDrivers", r.MissingDrivers);
}

OLVENK_FIELDS(AgentConfig) {
  v("server", r.Server);
  v("bootToken", r.BootToken);
  v("mac", r.MAC);
}

OLVENK_FIELDS(DeployConfig) {
  v("server", r.Server);
  v("token", r.Token);
}

// ---- views ----

OLVENK_FIELDS(PublicClient) {
  // The three secrets are dropped in favour of the flags below. The variables go too because the
  // view supplies its own list under that key; if the record's were kept, the object would have
  // variables twice.
  static constexpr std::string_view kLeftOut[] = {"localAdminPassword", "domainPassword", "productKey", "variables"};
  Except<V> record{v, kLeftOut};
  // Runs Client's own list through the filter, so a key added to Client reaches this view without
  // a change here. On decoding, the members left out are not visited and keep the values they had.
  Fields(record, r.Record);
  v("localAdminPasswordSet", r.LocalAdminPasswordSet);
  v("domainPasswordSet", r.DomainPasswordSet);
  v("productKeySet", r.ProductKeySet);
  // Takes the view's own Variables, not those of the record, and gives [] for none.
  v.nonnull("variables", r.Variables);
  v("deployed", r.Deployed);
  v("builds", r.Builds);
}

OLVENK_FIELDS(PublicDeployment) {
  // The two token digests go without a replacement, while the two sealed secrets are answered by
  // hasAdminPassword and hasBitLockerKey below. The diskIndex key is dropped too, though
  // diskConfirmed and confirmedDisk pass through from the record.
  static constexpr std::string_view kLeftOut[] = {"diskIndex", "tokenHash", "restartTokenHash", "adminPassword",
                                                  "bitlockerKey"};
  Except<V> record{v, kLeftOut};
  Fields(record, r.Record);
  v("hasAdminPassword", r.HasAdminPassword);
  v("hasBitLockerKey", r.HasBitLockerKey);
  // This and the names below come from the view, not from the record, and an empty one leaves no
  // key; a reader must not count on them being there.
  v.omitempty("clientName", r.ClientName);
  v.omitempty("clientColor", r.ClientColor);
  v.omitempty("clientCode", r.ClientCode);
  v.omitempty("buildName", r.BuildName);
  v.omitempty("driverPackName", r.DriverPackName);
  v.omitempty("warning", r.Warning);
}

OLVENK_FIELDS(CatalogStatus) {
  v("vendor", r.Vendor);
  v("models", r.Models);
  v("updated", r.Updated);
}

OLVENK_FIELDS(DriverList) {
  v.nonnull("packs", r.Packs);
  v.nonnull("catalogs", r.Catalogs);
}

OLVENK_FIELDS(CatalogHit) {
  v("entry", r.Entry);
  v("added", r.Added);
}

OLVENK_FIELDS(CatalogAddResult) {
  v("added", r.Added);
  v("notFound", r.NotFound);
}

OLVENK_FIELDS(UnknownModel) {
  v("manufacturer", r.Manufacturer);
  v("model", r.Model);
  v.nonnull("keys", r.Keys);
  v("count", r.Count);
  v.omitempty("catalogKey", r.CatalogKey);
}

OLVENK_FIELDS(StarterApp) {
  v("key", r.Key);
  v("name", r.Name);
  v("publisher", r.Publisher);
  v("category", r.Category);
  v("wingetId", r.WingetID);
  v("phase", r.Phase);
  v("notes", r.Notes);
  v("enabled", r.Enabled);
}

OLVENK_FIELDS(SubsystemInfo) {
  v("key", r.Key);
  v("name", r.Name);
  v("state", r.State);
  v("error", r.Error);
  v("hint", r.Hint);
  v("restarts", r.Restarts);
  v("since", r.Since);
}

OLVENK_FIELDS(BackupInfo) {
  v("name", r.Name);
  v("size", r.Size);
  v("time", r.Time);
}

// Only chain and apps are sure to be arrays when empty; scripts goes through the plain call and
// has no such promise.
OLVENK_FIELDS(Effective) {
  v.nonnull("chain", r.Chain);
  v.nonnull("apps", r.Apps);
  v("imageId", r.ImageID);
  v("editionIndex", r.EditionIndex);
  v("ring", r.Ring);
  v("finish", r.Finish);
  v("tweaks", r.Tweaks);
  v("scripts", r.Scripts);
}

OLVENK_FIELDS(BuildView) {
  v("build", r.Build);
  // Both effective and error can be missing, so a reader tests for each key before using it.
  v.omitempty("effective", r.Effective);
  v.omitempty("error", r.Error);
}

OLVENK_FIELDS(Check) {
  v("key", r.Key);
  v("name", r.Name);
  v("status", r.Status);
  v("message", r.Message);
  v.omitempty("fix", r.Fix);
  v.omitempty("fixed", r.Fixed);
}

OLVENK_FIELDS(BatchView) {
  v("batch", r.Batch);
  v.nonnull("machines", r.Machines);
  v("waiting", r.Waiting);
}

OLVENK_FIELDS(AppView) {
  v("app", r.App);
  v("usedBy", r.UsedBy);
}

OLVENK_FIELDS(PrestageImport) {
  v("imported", r.Imported);
  v.nonnull("errors", r.Errors);
  v.omitempty("replaced", r.Replaced);
}

OLVENK_FIELDS(AuthStatus) {
  v("required", r.Required);
  v("signedIn", r.SignedIn);
}

OLVENK_FIELDS(RevealedSecret) { v("value", r.Value); }

OLVENK_FIELDS(BackupMade) { v("name", r.Name); }

OLVENK_FIELDS(TimeZone) {
  v("id", r.ID);
  v("name", r.Name);
}

OLVENK_FIELDS(TimeZones) {
  v.nonnull("zones", r.Zones);
  v("server", r.Server);
}

OLVENK_FIELDS(PatternPreview) {
  v("name", r.Name);
  v("machine", r.Machine);
  v("maxLength", r.MaxLength);
  v.nonnull("warnings", r.Warnings);
}

OLVENK_FIELDS(NamePreview) {
  v("name", r.Name);
  v.nonnull("warnings", r.Warnings);
}

OLVENK_FIELDS(HealthSummary) {
  v("ok", r.OK);
  v("subsystems", r.Subsystems);
  v("uptime", r.Uptime);
  v("version", r.Version);
}

OLVENK_FIELDS(LocalIP) {
  v("interface", r.Interface);
  v("ip", r.IP);
  v("cidr", r.CIDR);
}

// Each secret's flag takes the secret's place.
OLVENK_FIELDS(PublicSettings) {
  // Each key here needs a branch in flags below. One without a branch would vanish from the view
  // with nothing in its place.
  static constexpr std::string_view kLeftOut[] = {"accessPassword", "githubToken"};
  // Called by Except with the key just dropped, so at most one branch applies. It writes to v
  // directly, the visitor that also receives the rest of the record, and captures by reference,
  // which holds because the walk ends before this function returns.
  auto flags = [&](std::string_view key) {
    if (key == "accessPassword") v("accessPasswordSet", r.AccessPasswordSet);
    if (key == "githubToken") v("githubTokenSet", r.GitHubTokenSet);
  };
  // The lambda's type and value are both given, since its captures rule out the default InPlace.
  // Except keeps a copy, and that copy still refers to the same v and r.
  Except<V, decltype(flags)> record{v, kLeftOut, flags};
  // The keys come out as serverNames, accessPasswordSet, internet, updateHour, githubTokenSet,
  // driverOs: each flag sits where its secret was, unlike PublicClient, whose flags follow the
  // whole record.
  Fields(record, r.Record);
}

OLVENK_FIELDS(SettingsView) {
  v("settings", r.Settings);
  v.nonnull("addresses", r.Addresses);
  v("serverUrl", r.ServerURL);
  v.nonnull("bootFiles", r.BootFiles);
  v("httpPort", r.HTTPPort);
  v("httpsPort", r.HTTPSPort);
  v("dataDir", r.DataDir);
  v("contentDir", r.ContentDir);
  v.nonnull("allowlist", r.Allowlist);
}

// The lists here use nonnull, so a system with no incidents or backups still gives arrays that a
// reader can loop over without a null test.
OLVENK_FIELDS(SystemView) {
  v("version", r.Version);
  v("uptime", r.Uptime);
  v("host", r.Host);
  v.nonnull("checks", r.Checks);
  v("checkedAt", r.CheckedAt);
  v.nonnull("subsystems", r.Subsystems);
  v.nonnull("incidents", r.Incidents);
  v.nonnull("backups", r.Backups);
  v.nonnull("recentBoots", r.RecentBoots);
  v("storage", r.Storage);
  v.nonnull("listeners", r.Listeners);
}

OLVENK_FIELDS(BenchNetworkBoot) {
  v("secureBootPath", r.SecureBootPath);
  v("answerNewMachines", r.AnswerNewMachines);
  v("answers", r.Answers);
}

OLVENK_FIELDS(DeviceNetworkBoot) {
  v("secureBootPath", r.SecureBootPath);
  v("networkBootNext", r.NetworkBootNext);
  v("answer", r.Answer);
}

OLVENK_FIELDS(DeployBlocker) {
  v("key", r.Key);
  v("reason", r.Reason);
  v("fix", r.Fix);
}

OLVENK_FIELDS(PendingUpdate) {
  v("id", r.ID);
  v("name", r.Name);
  v("status", r.Status);
  v("pilot", r.Pilot);
}

OLVENK_FIELDS(OpenBatch) {
  v("id", r.ID);
  v("name", r.Name);
  v("mode", r.Mode);
  v("next", r.Next);
  v("clientName", r.ClientName);
  v("buildName", r.BuildName);
}

OLVENK_FIELDS(RecordCounts) {
  v("clients", r.Clients);
  v("builds", r.Builds);
  v("apps", r.Apps);
  v("images", r.Images);
  v("drivers", r.Drivers);
}

// Many records meet in this one reply. Its lists are [] when empty, and the remaining keys are
// present even when their values are zero, so the set of top-level keys is the same in each reply.
OLVENK_FIELDS(Overview) {
  v.nonnull("active", r.Active);
  v.nonnull("recent", r.Recent);
  v.nonnull("failed", r.Failed);
  v("doneToday", r.DoneToday);
  v("failedToday", r.FailedToday);
  v("healthProblems", r.HealthProblems);
  v("netboot", r.Netboot);
  v.nonnull("pendingUpdates", r.PendingUpdates);
  v("storage", r.Storage);
  v("counts", r.Counts);
  v("serverUrl", r.ServerURL);
  v("version", r.Version);
  v("setupDone", r.SetupDone);
  v.nonnull("jobs", r.Jobs);
  v.nonnull("deployBlockers", r.DeployBlockers);
  v.nonnull("batches", r.Batches);
  v.nonnull("networkAlerts", r.NetworkAlerts);
}

OLVENK_FIELDS(SearchResult) {
  v("kind", r.Kind);
  v("id", r.ID);
  v("title", r.Title);
  v("sub", r.Sub);
}

// The type and time are in each event, while id and data are missing when empty, so a reader has
// to go by type first.
OLVENK_FIELDS(Event) {
  v("type", r.Type);
  v.omitempty("id", r.ID);
  v("time", r.Time);
  v.omitempty("data", r.Data);
}

OLVENK_FIELDS(DeleteReply) { v("deleted", r.Deleted); }

OLVENK_FIELDS(SignInReply) { v("signedIn", r.SignedIn); }

OLVENK_FIELDS(PasswordReply) { v("required", r.Required); }

OLVENK_FIELDS(ConfirmReply) { v("confirmed", r.Confirmed); }

OLVENK_FIELDS(OKReply) { v("ok", r.OK); }

OLVENK_FIELDS(RestartReply) { v("restarted", r.Restarted); }

OLVENK_FIELDS(SentReply) { v("sent", r.Sent); }

OLVENK_FIELDS(ChatMessage) { v("text", r.Text); }

OLVENK_FIELDS(WebhookPayload) {
  v("event", r.Event);
  // An event without a deployment carries only the event key.
  v.omitempty("deployment", r.Deployment);
}

#undef OLVENK_FIELDS

}  // namespace olvenk::model::detail
