// Settings: every setting with the server's validation sentences, the access password,
// notifications, boot files and the outbound host list.
import { useEffect, useState } from "react";
import { post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { addressChoices, fromLines, settingsBody, toLines } from "../lib/logic";
import { applyTheme, themes } from "../lib/theme";
import type { BootFile, Settings, SettingsView } from "../lib/types";
import { bytes } from "../lib/format";
import {
  Badge, Button, Check, ErrorNote, Form, Loading, Notice, NumberField, PageHead, Panel, Select, TextArea, TextField,
} from "../components/ui";
import { UploadButton } from "../components/upload";

export function SettingsPage() {
  const view = useResource<SettingsView>("/api/settings", ["settings"]);
  const [s, setS] = useState<Settings | null>(null);
  const [dirty, setDirty] = useState(false);
  const [lists, setLists] = useState({ bootNetworks: "", adminNetworks: "", serverNames: "" });
  const [token, setToken] = useState({ value: "", clear: false });
  const [saved, setSaved] = useState("");
  const act = useAction();

  useEffect(() => {
    if (!view.data || dirty) return;
    setS(view.data.settings);
    setLists({
      bootNetworks: toLines(view.data.settings.bootNetworks),
      adminNetworks: toLines(view.data.settings.adminNetworks),
      serverNames: toLines(view.data.settings.serverNames),
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.data]);

  if (!view.data || !s) return <Loading error={view.error} />;
  const v = view.data;
  const set = <K extends keyof Settings>(k: K, val: Settings[K]) => {
    setS({ ...s, [k]: val });
    setDirty(true);
    setSaved("");
  };
  const setList = (k: keyof typeof lists, text: string) => {
    setLists({ ...lists, [k]: text });
    setDirty(true);
    setSaved("");
  };
  const save = async () => {
    setSaved("");
    const merged: Settings = {
      ...s,
      bootNetworks: fromLines(lists.bootNetworks),
      adminNetworks: fromLines(lists.adminNetworks),
      serverNames: fromLines(lists.serverNames),
    };
    const r = await act.run(() => put<SettingsView>("/api/settings", settingsBody(merged, token)));
    if (!r) return; // the form keeps every value; the server's sentence shows below
    setDirty(false);
    setToken({ value: "", clear: false });
    view.setData(r);
    setS(r.settings);
    applyTheme(r.settings.theme);
    setSaved("Settings saved");
  };

  return (
    <>
      <PageHead title="Settings" sub={`Machines reach OLVENK at ${v.serverUrl}`} />
      <Form label="Settings" onSubmit={() => void save()}>
        <Panel title="General">
          <div className="grid">
            <TextField label="Organization name" value={s.orgName} onChange={(x) => set("orgName", x)} />
            <Select
              label="Theme"
              value={s.theme || "rack"}
              onChange={(x) => {
                set("theme", x);
                applyTheme(x);
              }}
              options={themes.map((t) => ({ value: t.key, label: t.label }))}
              hint="Shown at once; saved with the settings"
            />
          </div>
        </Panel>
        <Panel title="Network boot">
          <div className="grid">
            <Select
              label="Boot mode"
              value={s.bootMode}
              onChange={(x) => set("bootMode", x)}
              options={[
                { value: "proxy", label: "ProxyDHCP (next to the existing DHCP server)" },
                { value: "full", label: "Full DHCP server (isolated bench network)" },
                { value: "off", label: "Off" },
              ]}
            />
            <Select label="Server address" value={s.serverIp} onChange={(x) => set("serverIp", x)} options={addressChoices(v)} />
            <Check label="TFTP server" checked={s.tftp} onChange={(x) => set("tftp", x)} />
            <Check
              label="Secure Boot path"
              checked={s.secureBootPath}
              onChange={(x) => set("secureBootPath", x)}
              hint="UEFI machines boot the Microsoft-signed boot manager of the default Windows image over TFTP instead of iPXE, so Secure Boot can stay on. With no boot menu, only machines with something to do are answered; the others boot their disk."
            />
            {s.secureBootPath && (
              <Check
                label="Answer new machines"
                checked={s.answerNewMachines}
                onChange={(x) => set("answerNewMachines", x)}
                hint="Machines OLVENK has never seen get Windows PE on this path too. Off: only pre-staged machines, open batches, active deployments and “Network boot next time”."
              />
            )}
            <NumberField label="Boot menu time-out (seconds)" value={s.menuTimeout} onChange={(x) => set("menuTimeout", x)} min={0} />
            {s.bootMode === "full" && (
              <>
                <TextField label="Pool start" value={s.pool.start} onChange={(x) => set("pool", { ...s.pool, start: x })} mono />
                <TextField label="Pool end" value={s.pool.end} onChange={(x) => set("pool", { ...s.pool, end: x })} mono />
                <TextField label="Subnet mask" value={s.pool.mask} onChange={(x) => set("pool", { ...s.pool, mask: x })} mono />
                <TextField label="Router" value={s.pool.router} onChange={(x) => set("pool", { ...s.pool, router: x })} mono />
                <TextField label="DNS server" value={s.pool.dns} onChange={(x) => set("pool", { ...s.pool, dns: x })} mono />
                <NumberField label="Lease (minutes)" value={s.pool.leaseMinutes} onChange={(x) => set("pool", { ...s.pool, leaseMinutes: x })} min={1} />
              </>
            )}
            <TextArea
              label="Boot networks"
              value={lists.bootNetworks}
              onChange={(x) => setList("bootNetworks", x)}
              mono
              hint="One network per line, like 192.168.10.0/24. Empty: every network may boot."
            />
          </div>
        </Panel>
        <Panel title="Access">
          <div className="grid">
            <TextArea
              label="Admin networks"
              value={lists.adminNetworks}
              onChange={(x) => setList("adminNetworks", x)}
              mono
              hint="Further networks allowed to open the dashboard; private and local addresses always are."
            />
            <TextArea
              label="Server names"
              value={lists.serverNames}
              onChange={(x) => setList("serverNames", x)}
              mono
              hint="Further host names the dashboard answers to."
            />
          </div>
        </Panel>
        <Panel title="Updates and drivers">
          <div className="grid">
            <Check label="Internet access (downloads and update checks)" checked={s.internet} onChange={(x) => set("internet", x)} />
            <NumberField label="Update check hour" value={s.updateHour} onChange={(x) => set("updateHour", x)} min={0} max={23} />
            <TextField
              label="GitHub token"
              type="password"
              value={token.value}
              onChange={(x) => {
                setToken({ value: x, clear: false });
                setDirty(true);
              }}
              placeholder={s.githubTokenSet && !token.clear ? "Stored — type to replace" : "Not set"}
              autoComplete="new-password"
              hint="Raises the package repository's request limit."
            />
            {s.githubTokenSet && (
              <Check
                label="Clear the stored token"
                checked={token.clear}
                onChange={(x) => {
                  setToken({ value: "", clear: x });
                  setDirty(true);
                }}
              />
            )}
            <Select
              label="Driver Windows version"
              value={s.driverOs}
              onChange={(x) => set("driverOs", x)}
              options={[
                { value: "win11", label: "Windows 11" },
                { value: "win10", label: "Windows 10" },
              ]}
            />
            <Check label="Fetch drivers for unknown models" checked={s.autoFetchDrivers} onChange={(x) => set("autoFetchDrivers", x)} />
            <Select
              label="New driver versions"
              value={s.driverUpdateMode}
              onChange={(x) => set("driverUpdateMode", x)}
              options={[
                { value: "off", label: "Don't check" },
                { value: "notify", label: "Tell me" },
                { value: "download", label: "Download to pilot" },
                { value: "publish", label: "Download to production" },
              ]}
            />
            <NumberField label="Versions to keep" value={s.keepVersions} onChange={(x) => set("keepVersions", x)} min={1} />
          </div>
        </Panel>
        <Panel title="Deployments">
          <div className="grid">
            <NumberField label="Machines imaging at once" value={s.maxConcurrent} onChange={(x) => set("maxConcurrent", x)} min={0} hint="0: no limit" />
            <NumberField label="Bandwidth limit (Mbit/s)" value={s.bandwidthMbps} onChange={(x) => set("bandwidthMbps", x)} min={0} hint="0: no limit" />
            <NumberField label="Fail after no contact for (hours)" value={s.staleHours} onChange={(x) => set("staleHours", x)} min={1} />
          </div>
        </Panel>
        <Panel title="Backups">
          <div className="grid">
            <Check label="Daily backups" checked={s.backup.enabled} onChange={(x) => set("backup", { ...s.backup, enabled: x })} />
            <NumberField label="Backup hour" value={s.backup.hour} onChange={(x) => set("backup", { ...s.backup, hour: x })} min={0} max={23} />
            <NumberField label="Backups to keep" value={s.backup.keep} onChange={(x) => set("backup", { ...s.backup, keep: x })} min={1} />
            <TextField label="Backup folder" value={s.backup.dir} onChange={(x) => set("backup", { ...s.backup, dir: x })} mono placeholder="backups in the data folder" />
          </div>
        </Panel>
        <Panel
          title="Notifications"
          actions={
            <Button onClick={() => act.run(() => post("/api/settings/test-notification")).then((r) => r && setSaved("Test notification sent"))}>
              Send a test
            </Button>
          }
        >
          <div className="grid">
            <TextField label="Teams webhook" value={s.notify.teamsUrl} onChange={(x) => set("notify", { ...s.notify, teamsUrl: x })} mono />
            <TextField label="Slack webhook" value={s.notify.slackUrl} onChange={(x) => set("notify", { ...s.notify, slackUrl: x })} mono />
            <TextField label="Other webhook" value={s.notify.webhookUrl} onChange={(x) => set("notify", { ...s.notify, webhookUrl: x })} mono />
            <Check label="When a deployment finishes" checked={s.notify.onDone} onChange={(x) => set("notify", { ...s.notify, onDone: x })} />
            <Check label="When a deployment fails" checked={s.notify.onFail} onChange={(x) => set("notify", { ...s.notify, onFail: x })} />
          </div>
          <p className="muted small">The test uses the saved addresses: save first.</p>
        </Panel>
        <div className="form-actions sticky">
          <ErrorNote text={act.error} />
          <Notice text={saved} />
          <Button type="submit" kind="primary" busy={act.busy}>
            Save settings
          </Button>
          {dirty && <span className="muted">Unsaved changes</span>}
        </div>
      </Form>
      <AccessPassword isSet={s.accessPasswordSet} onChanged={view.reload} />
      <BootFiles files={v.bootFiles ?? []} onChanged={view.reload} />
      <div className="columns">
        <Panel title="Outbound hosts">
          <p className="muted">Allow these in the firewall for downloads and update checks.</p>
          <ul className="mono-list">
            {(v.allowlist ?? []).map((h) => (
              <li key={h}>{h}</li>
            ))}
          </ul>
        </Panel>
        <Panel title="This server">
          <dl className="facts">
            <dt>Boot address</dt>
            <dd className="mono">{v.serverUrl}</dd>
            <dt>Ports</dt>
            <dd>
              HTTP {v.httpPort}
              {v.httpsPort > 0 ? ` · HTTPS ${v.httpsPort}` : ""}
            </dd>
            <dt>Data folder</dt>
            <dd className="mono">{v.dataDir}</dd>
            <dt>Content folder</dt>
            <dd className="mono">{v.contentDir}</dd>
            <dt>Addresses</dt>
            <dd>
              {(v.addresses ?? []).map((a) => (
                <div key={a.ip} className="mono">
                  {a.cidr} ({a.interface})
                </div>
              ))}
            </dd>
          </dl>
        </Panel>
      </div>
    </>
  );
}

function AccessPassword(props: { isSet: boolean; onChanged: () => void }) {
  const [pw, setPw] = useState("");
  const [again, setAgain] = useState("");
  const [note, setNote] = useState("");
  const act = useAction();
  return (
    <Panel title="Access password">
      <p className="muted">
        {props.isSet
          ? "A password protects the dashboard. Changing it signs every other browser out."
          : "No password: anyone on the allowed networks can use the dashboard."}
      </p>
      <form
        className="row"
        aria-label="Access password"
        onSubmit={(e) => {
          e.preventDefault();
          if (pw !== again) {
            act.setError("The two passwords are not the same");
            return;
          }
          act.run(() => post("/api/settings/password", { password: pw, remove: false })).then((r) => {
            if (!r) return;
            setPw("");
            setAgain("");
            setNote("Password set");
            props.onChanged();
          });
        }}
      >
        <TextField label="New password" type="password" value={pw} onChange={setPw} autoComplete="new-password" />
        <TextField label="Again" type="password" value={again} onChange={setAgain} autoComplete="new-password" />
        <Button type="submit" busy={act.busy} disabled={pw === ""}>
          {props.isSet ? "Change password" : "Set password"}
        </Button>
        {props.isSet && (
          <Button
            kind="danger"
            onClick={() =>
              act.run(() => post("/api/settings/password", { password: "", remove: true })).then((r) => {
                if (!r) return;
                setNote("Password removed");
                props.onChanged();
              })
            }
          >
            Remove password
          </Button>
        )}
      </form>
      <ErrorNote text={act.error} />
      <Notice text={note} />
    </Panel>
  );
}

function BootFiles(props: { files: BootFile[]; onChanged: () => void }) {
  return (
    <Panel title="Boot files">
      <table className="table" aria-label="Boot files">
        <tbody>
          {props.files.map((f) => (
            <tr key={f.name}>
              <td className="mono">{f.name}</td>
              <td>{f.purpose}</td>
              <td>{f.present ? <Badge status="ok">{bytes(f.size)}</Badge> : <Badge status="fail">missing</Badge>}</td>
              <td>
                <UploadButton<BootFile[]> label={`Upload ${f.name}`} path={`/api/system/bootfiles/${f.name}`} onDone={props.onChanged} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </Panel>
  );
}
