// Applications: the library with the starter catalog, and one application with its versions,
// rings, uploads and update checks.
import { useEffect, useState } from "react";
import { del, post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { navigate } from "../lib/router";
import { blankApp, parseCodes, recordBody } from "../lib/logic";
import type { App, AppVersion, Job, StarterApp } from "../lib/types";
import { bytes, dateTime } from "../lib/format";
import {
  Badge, Button, Check, CheckSet, ConfirmButton, Empty, ErrorNote, Form, Link, Listing, Loading, Notice, NumberField, PageHead, Panel, Select, TextArea,
  TextField,
} from "../components/ui";
import { UploadButton } from "../components/upload";

function versionOf(a: App, id: string): AppVersion | undefined {
  return (a.versions ?? []).find((v) => v.id === id);
}

export function Apps() {
  const list = useResource<App[]>("/api/apps", ["app"]);
  const [starter, setStarter] = useState(false);
  const act = useAction();
  const [note, setNote] = useState("");
  return (
    <>
      <PageHead
        title="Applications"
        actions={
          <>
            <Button onClick={() => setStarter(!starter)}>{starter ? "Hide starter catalog" : "Starter catalog"}</Button>
            <Button
              busy={act.busy}
              onClick={() => act.run(() => post<Job>("/api/apps/check-all")).then((j) => j && setNote(`${j.title}: ${j.status}`))}
            >
              Check all for updates
            </Button>
            <Button kind="primary" onClick={() => navigate("/apps/new")}>
              New application
            </Button>
          </>
        }
      />
      <ErrorNote text={act.error} />
      <Notice text={note} />
      {starter && <Starter />}
      <Listing data={list.data} error={list.error} empty="No applications yet. Add one, or start from the starter catalog.">
        {(items) => (
          <table className="table">
            <thead>
              <tr>
                <th>Application</th>
                <th>Phase</th>
                <th>Production</th>
                <th>Pilot</th>
                <th>Updates</th>
              </tr>
            </thead>
            <tbody>
              {items.map((a) => (
                <tr key={a.id}>
                  <td>
                    <Link to={`/apps/${a.id}`}>{a.name}</Link>
                    <div className="muted small">{[a.publisher, a.category].filter(Boolean).join(" · ")}</div>
                  </td>
                  <td className="num">{a.phase}</td>
                  <td>{versionOf(a, a.productionId)?.version ?? <span className="muted">none</span>}</td>
                  <td>{versionOf(a, a.pilotId)?.version ?? <span className="muted">—</span>}</td>
                  <td>
                    <span className="muted">{a.updateMode}</span> {a.checkStatus && <div className="small">{a.checkStatus}</div>}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Listing>
    </>
  );
}

function Starter() {
  const list = useResource<StarterApp[]>("/api/catalog/starter", ["app"]);
  const act = useAction();
  return (
    <Panel title="Starter catalog">
      <p className="muted">Common applications, kept current from the public package repository.</p>
      <ErrorNote text={act.error || list.error} />
      <ul className="starter">
        {(list.data ?? []).map((s) => (
          <li key={s.key}>
            <div>
              <b>{s.name}</b> <span className="muted">{s.publisher}</span>
              <div className="muted small">
                {s.category}
                {s.notes ? ` · ${s.notes}` : ""}
              </div>
            </div>
            {s.enabled ? (
              <Badge status="ok">in your library</Badge>
            ) : (
              <Button small busy={act.busy} onClick={() => act.run(() => post(`/api/catalog/starter/${s.key}`)).then(() => list.reload())}>
                Add
              </Button>
            )}
          </li>
        ))}
      </ul>
    </Panel>
  );
}

export function AppDetail(props: { id: string }) {
  const isNew = props.id === "new";
  const view = useResource<{ app: App; usedBy: string[] | null }>(isNew ? null : `/api/apps/${props.id}`, ["app"], props.id);
  const all = useResource<App[]>("/api/apps", ["app"]);
  const [a, setA] = useState<App | null>(isNew ? blankApp() : null);
  const [dirty, setDirty] = useState(false);
  const [codes, setCodes] = useState("0, 3010, 1641");
  const [saved, setSaved] = useState("");
  const [version, setVersion] = useState("");
  const [notes, setNotes] = useState("");
  const [publish, setPublish] = useState(false);
  const act = useAction();

  useEffect(() => {
    if (!view.data) return;
    if (!dirty) {
      setA(view.data.app);
      setCodes((view.data.app.successCodes ?? []).join(", "));
    } else {
      // Versions and rings change under an edit (uploads, checks); take them, keep the edit.
      setA((cur) =>
        cur && { ...cur, versions: view.data!.app.versions, productionId: view.data!.app.productionId, pilotId: view.data!.app.pilotId },
      );
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.data]);

  if (!a) return <Loading error={view.status === 404 ? "This application no longer exists." : view.error} />;
  const set = <K extends keyof App>(k: K, v: App[K]) => {
    setA({ ...a, [k]: v });
    setDirty(true);
    setSaved("");
  };
  const save = async () => {
    setSaved("");
    const body = recordBody({ ...a, successCodes: parseCodes(codes) });
    const r = await act.run(() => (isNew ? post<App>("/api/apps", body) : put<App>(`/api/apps/${a.id}`, body)));
    if (!r) return;
    setDirty(false);
    setA(r);
    setSaved("Saved");
    if (isNew) navigate(`/apps/${r.id}`, true);
  };
  const others = (all.data ?? []).filter((x) => x.id !== a.id);
  const versions = [...(a.versions ?? [])].reverse();

  return (
    <>
      <PageHead
        title={isNew ? "New application" : a.name || "Application"}
        sub={!isNew && (view.data?.usedBy?.length ? `Used by ${view.data.usedBy.join(", ")}` : "Not used by any build")}
        actions={<Link to="/apps">All applications</Link>}
      />
      {!isNew && (
        <Panel
          title="Versions"
          actions={
            a.source.type !== "manual" && (
              <Button busy={act.busy} onClick={() => act.run(() => post<Job>(`/api/apps/${a.id}/check`)).then((j) => j && setSaved(`${j.title}: ${j.status}`))}>
                Check for updates
              </Button>
            )
          }
        >
          {a.checkStatus && (
            <p className="muted">
              {a.checkStatus}
              {a.latestKnown ? ` · newest known ${a.latestKnown}` : ""}
            </p>
          )}
          {versions.length === 0 ? (
            <Empty>No installer stored yet. Upload one below.</Empty>
          ) : (
            <table className="table" aria-label="Versions">
              <thead>
                <tr>
                  <th>Version</th>
                  <th>File</th>
                  <th>Size</th>
                  <th>Added</th>
                  <th>Ring</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {versions.map((v) => (
                  <tr key={v.id}>
                    <td>
                      <b>{v.version}</b>
                      {v.notes && <div className="muted small">{v.notes}</div>}
                    </td>
                    <td className="mono small">{v.fileName}</td>
                    <td>{bytes(v.size)}</td>
                    <td>
                      {dateTime(v.added)} <span className="muted small">{v.origin}</span>
                    </td>
                    <td>
                      {v.id === a.productionId && <Badge status="ok">production</Badge>}
                      {v.id === a.pilotId && <Badge status="info">pilot</Badge>}
                    </td>
                    <td className="actions">
                      {v.id !== a.productionId && (
                        <Button small onClick={() => act.run(() => post(`/api/apps/${a.id}/versions/${v.id}/promote`, { ring: "production" })).then(view.reload)}>
                          To production
                        </Button>
                      )}
                      {v.id !== a.pilotId && (
                        <Button small onClick={() => act.run(() => post(`/api/apps/${a.id}/versions/${v.id}/promote`, { ring: "pilot" })).then(view.reload)}>
                          To pilot
                        </Button>
                      )}
                      {v.id !== a.productionId && (
                        <ConfirmButton small confirm="Delete?" run={() => del(`/api/apps/${a.id}/versions/${v.id}`)} onDone={view.reload}>
                          Delete
                        </ConfirmButton>
                      )}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div className="upload-form">
            <TextField label="Version" value={version} onChange={setVersion} placeholder="Today's date when empty" />
            <TextField label="Notes" value={notes} onChange={setNotes} />
            <Check label="Straight to production" checked={publish} onChange={setPublish} />
            <UploadButton<AppVersion>
              label="Upload installer"
              kind="primary"
              path={`/api/apps/${a.id}/versions`}
              fields={() => ({ version, notes, publish: publish ? "true" : "false" })}
              onDone={(v) => {
                setVersion("");
                setNotes("");
                setSaved(`Stored version ${v.version}`);
                view.reload();
              }}
            />
          </div>
        </Panel>
      )}
      <Form label="Application" onSubmit={() => void save()}>
        <Panel title="Application">
          <div className="grid">
            <TextField label="Name" value={a.name} onChange={(v) => set("name", v)} autoFocus={isNew} />
            <TextField label="Publisher" value={a.publisher} onChange={(v) => set("publisher", v)} />
            <TextField label="Category" value={a.category} onChange={(v) => set("category", v)} />
            <Select
              label="Phase"
              value={String(a.phase)}
              onChange={(v) => set("phase", Number(v))}
              options={[1, 2, 3, 4].map((n) => ({ value: String(n), label: n === 1 ? "1 (runtimes, first)" : n === 4 ? "4 (last)" : String(n) }))}
            />
            <TextArea label="Notes" value={a.notes} onChange={(v) => set("notes", v)} rows={2} />
          </div>
        </Panel>
        <Panel title="Install">
          <div className="grid">
            <Select
              label="Installer type"
              value={a.installerType}
              onChange={(v) => set("installerType", v)}
              options={["exe", "msi", "msix", "ps1", "zip", "office"].map((t) => ({ value: t, label: t }))}
            />
            <TextField label="Silent arguments" value={a.silentArgs} onChange={(v) => set("silentArgs", v)} mono />
            <TextField label="Success exit codes" value={codes} onChange={(v) => { setCodes(v); setDirty(true); }} mono />
            <Select
              label="Restart"
              value={a.reboot}
              onChange={(v) => set("reboot", v)}
              options={[
                { value: "end", label: "At the end, when asked" },
                { value: "after", label: "Right after this install" },
                { value: "none", label: "Never" },
              ]}
            />
            <NumberField label="Time-out (minutes)" value={a.timeoutMinutes} onChange={(v) => set("timeoutMinutes", v)} min={1} />
            <CheckSet
              label="Install first"
              items={others}
              chosen={a.dependencies}
              onChange={(ids) => set("dependencies", ids)}
              empty="No other applications"
            />
            {a.installerType === "office" && (
              <TextArea label="Office configuration" value={a.officeXml} onChange={(v) => set("officeXml", v)} rows={6} mono />
            )}
          </div>
        </Panel>
        <Panel title="Detection">
          <div className="grid">
            <Select
              label="Detect by"
              value={a.detection.type}
              onChange={(v) => set("detection", { ...a.detection, type: v })}
              options={[
                { value: "none", label: "Nothing (always install)" },
                { value: "msi", label: "MSI product code" },
                { value: "file", label: "File" },
                { value: "registry", label: "Registry" },
              ]}
            />
            <TextField label="Value" value={a.detection.value} onChange={(v) => set("detection", { ...a.detection, value: v })} mono />
            <TextField label="Path" value={a.detection.path} onChange={(v) => set("detection", { ...a.detection, path: v })} mono />
            <TextField label="Version" value={a.detection.version} onChange={(v) => set("detection", { ...a.detection, version: v })} />
          </div>
        </Panel>
        <Panel title="Updates">
          <div className="grid">
            <Select
              label="Source"
              value={a.source.type}
              onChange={(v) => set("source", { ...a.source, type: v })}
              options={[
                { value: "manual", label: "Uploads only" },
                { value: "winget", label: "Package repository" },
                { value: "url", label: "Fixed download link" },
              ]}
            />
            {a.source.type === "winget" && (
              <TextField label="Package ID" value={a.source.wingetId} onChange={(v) => set("source", { ...a.source, wingetId: v })} mono placeholder="Google.Chrome" />
            )}
            {a.source.type === "url" && (
              <TextField label="Download link" value={a.source.url} onChange={(v) => set("source", { ...a.source, url: v })} mono placeholder="https://" />
            )}
            <TextField label="Architecture" value={a.source.arch} onChange={(v) => set("source", { ...a.source, arch: v })} />
            <Select
              label="New versions"
              value={a.updateMode}
              onChange={(v) => set("updateMode", v)}
              options={[
                { value: "off", label: "Don't check" },
                { value: "notify", label: "Tell me" },
                { value: "download", label: "Download to pilot" },
                { value: "publish", label: "Download to production" },
              ]}
            />
            <NumberField label="Versions to keep" value={a.keepVersions} onChange={(v) => set("keepVersions", v)} min={1} />
            <NumberField label="Promote pilot after (days)" value={a.autoPromoteDays} onChange={(v) => set("autoPromoteDays", v)} min={0} hint="0: never automatically" />
            <NumberField label="Review versions older than (days)" value={a.versionWatchDays} onChange={(v) => set("versionWatchDays", v)} min={0} />
          </div>
        </Panel>
        <div className="form-actions sticky">
          <ErrorNote text={act.error} />
          <Notice text={saved} />
          <Button type="submit" kind="primary" busy={act.busy}>
            {isNew ? "Create application" : "Save"}
          </Button>
          {!isNew && (
            <ConfirmButton confirm={`Delete ${a.name}?`} run={() => del(`/api/apps/${a.id}`)} onDone={() => navigate("/apps")}>
              Delete application
            </ConfirmButton>
          )}
        </div>
      </Form>
    </>
  );
}
