// First-run setup: organization, theme, network boot and an optional access password.
import { useEffect, useState } from "react";
import { post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { navigate } from "../lib/router";
import { addressChoices, settingsBody } from "../lib/logic";
import { applyTheme, themes } from "../lib/theme";
import type { Settings, SettingsView } from "../lib/types";
import { Button, ErrorNote, Loading, Panel, Select, TextField } from "../components/ui";

export function Setup() {
  const view = useResource<SettingsView>("/api/settings");
  const [s, setS] = useState<Settings | null>(null);
  const [pw, setPw] = useState("");
  const [again, setAgain] = useState("");
  const act = useAction();
  useEffect(() => {
    if (view.data && !s) setS(view.data.settings);
  }, [view.data, s]);
  if (!view.data || !s) return <Loading error={view.error} />;
  const set = <K extends keyof Settings>(k: K, v: Settings[K]) => setS({ ...s, [k]: v });
  const finish = async () => {
    if (pw !== "" && pw !== again) {
      act.setError("The two passwords are not the same");
      return;
    }
    const ok = await act.run(async () => {
      await put<SettingsView>("/api/settings", settingsBody({ ...s, setupDone: true }, { value: "", clear: false }));
      if (pw !== "") await post("/api/settings/password", { password: pw, remove: false });
      return true;
    });
    if (ok) navigate("/");
  };
  return (
    <div className="setup">
      <h1>Welcome to OLVENK</h1>
      <p className="sub">Three things, then machines can boot from this server. Everything can be changed later under Settings.</p>
      <form
        aria-label="Setup"
        onSubmit={(e) => {
          e.preventDefault();
          void finish();
        }}
      >
        <Panel title="1. Your organization">
          <div className="grid">
            <TextField label="Organization name" value={s.orgName} onChange={(v) => set("orgName", v)} autoFocus />
            <Select
              label="Theme"
              value={s.theme || "rack"}
              onChange={(v) => {
                set("theme", v);
                applyTheme(v);
              }}
              options={themes.map((t) => ({ value: t.key, label: t.label }))}
            />
          </div>
        </Panel>
        <Panel title="2. Network boot">
          <div className="grid">
            <Select
              label="Boot mode"
              value={s.bootMode}
              onChange={(v) => set("bootMode", v)}
              options={[
                { value: "proxy", label: "ProxyDHCP: the network already has a DHCP server" },
                { value: "full", label: "Full DHCP: an isolated bench network" },
                { value: "off", label: "Off for now" },
              ]}
            />
            <Select label="Server address" value={s.serverIp} onChange={(v) => set("serverIp", v)} options={addressChoices(view.data)} />
            {s.bootMode === "full" && (
              <>
                <TextField label="Pool start" value={s.pool.start} onChange={(v) => set("pool", { ...s.pool, start: v })} mono />
                <TextField label="Pool end" value={s.pool.end} onChange={(v) => set("pool", { ...s.pool, end: v })} mono />
                <TextField label="Router" value={s.pool.router} onChange={(v) => set("pool", { ...s.pool, router: v })} mono />
              </>
            )}
          </div>
        </Panel>
        <Panel title="3. Access password (optional)">
          <div className="grid">
            <TextField label="Password" type="password" value={pw} onChange={setPw} autoComplete="new-password" hint="At least 8 characters. Leave empty for no password." />
            <TextField label="Again" type="password" value={again} onChange={setAgain} autoComplete="new-password" />
          </div>
        </Panel>
        <ErrorNote text={act.error} />
        <div className="form-actions">
          <Button type="submit" kind="primary" busy={act.busy}>
            Finish setup
          </Button>
        </div>
      </form>
    </div>
  );
}
