// Builds: the list, and one build with its parent, image, apps in order, scripts, tweaks and the
// recipe it resolves to.
import { useEffect, useMemo, useState } from "react";
import { del, post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { navigate, useLocation } from "../lib/router";
import { blankBuild, move, parentCandidates, recordBody, tweakLabels } from "../lib/logic";
import type { App, Build, BuildView, Client, Image } from "../lib/types";
import {
  Badge, Button, Check, CheckSet, ConfirmButton, Empty, ErrorNote, Form, Link, Listing, Loading, Notice, NumberField, PageHead, Panel, Select, Swatch, TextArea,
  TextField,
} from "../components/ui";

export function Builds() {
  const list = useResource<BuildView[]>("/api/builds", ["build", "client", "image", "app"]);
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const [client, setClient] = useState("*");
  const byId = new Map((clients.data ?? []).map((c) => [c.id, c]));
  const names = new Map((list.data ?? []).map((b) => [b.build.id, b.build.name]));
  const rows = (list.data ?? []).filter((b) => client === "*" || b.build.clientId === client);
  return (
    <>
      <PageHead
        title="Builds"
        actions={
          <Button kind="primary" onClick={() => navigate(client !== "*" && client !== "" ? `/builds/new?client=${client}` : "/builds/new")}>
            New build
          </Button>
        }
      />
      <div className="filters">
        <Select
          label="Client"
          value={client}
          onChange={setClient}
          options={[
            { value: "*", label: "All builds" },
            { value: "", label: "MSP-wide builds" },
            ...(clients.data ?? []).map((c) => ({ value: c.id, label: c.name })),
          ]}
        />
      </div>
      <Listing data={list.data ? rows : undefined} error={list.error} empty="No builds yet. A build says which Windows, drivers and applications a machine gets.">
        {(items) => (
          <table className="table">
            <thead>
              <tr>
                <th>Build</th>
                <th>Client</th>
                <th>Inherits from</th>
                <th>Ring</th>
                <th className="num">Apps</th>
                <th>Recipe</th>
              </tr>
            </thead>
            <tbody>
              {items.map((b) => {
                const c = byId.get(b.build.clientId);
                return (
                  <tr key={b.build.id}>
                    <td>
                      <Link to={`/builds/${b.build.id}`}>{b.build.name}</Link>
                      {b.build.description && <div className="muted small">{b.build.description}</div>}
                    </td>
                    <td>
                      {b.build.clientId === "" ? (
                        "All clients"
                      ) : (
                        <>
                          <Swatch color={c?.color} /> {c?.name ?? "Deleted client"}
                        </>
                      )}
                    </td>
                    <td>{b.build.parentId ? names.get(b.build.parentId) ?? "Missing build" : "—"}</td>
                    <td>{b.effective?.ring ?? b.build.ring ?? "—"}</td>
                    <td className="num">{b.effective?.apps?.length ?? 0}</td>
                    <td>{b.error ? <Badge status="fail">{b.error}</Badge> : <Badge status="ok">ok</Badge>}</td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </Listing>
    </>
  );
}

export function BuildDetail(props: { id: string }) {
  const isNew = props.id === "new";
  const { query } = useLocation();
  const view = useResource<BuildView>(isNew ? null : `/api/builds/${props.id}`, ["build", "app", "image"], props.id);
  const builds = useResource<BuildView[]>("/api/builds", ["build"]);
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const images = useResource<Image[]>("/api/images", ["image"]);
  const apps = useResource<App[]>("/api/apps", ["app"]);
  const [b, setB] = useState<Build | null>(isNew ? blankBuild(query.get("client") ?? "") : null);
  const [dirty, setDirty] = useState(false);
  const [saved, setSaved] = useState("");
  const [addApp, setAddApp] = useState("");
  const act = useAction();

  useEffect(() => {
    // A live reload must not wipe edits in progress.
    if (view.data && !dirty) setB(view.data.build);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view.data]);

  const appName = useMemo(() => new Map((apps.data ?? []).map((a) => [a.id, a.name])), [apps.data]);
  const buildName = useMemo(() => new Map((builds.data ?? []).map((x) => [x.build.id, x.build.name])), [builds.data]);
  if (!b) return <Loading error={view.status === 404 ? "This build no longer exists." : view.error} />;

  const set = <K extends keyof Build>(k: K, v: Build[K]) => {
    setB({ ...b, [k]: v });
    setDirty(true);
    setSaved("");
  };
  const image = (images.data ?? []).find((i) => i.id === b.imageId);
  const parents = parentCandidates(builds.data ?? [], b);
  const appList = b.apps ?? [];
  const save = async () => {
    setSaved("");
    const r = await act.run(() => (isNew ? post<BuildView>("/api/builds", recordBody(b)) : put<BuildView>(`/api/builds/${b.id}`, recordBody(b))));
    if (!r) return;
    setDirty(false);
    setB(r.build);
    view.setData(r);
    setSaved("Saved");
    if (isNew) navigate(`/builds/${r.build.id}`, true);
  };
  const eff = view.data?.effective;

  return (
    <>
      <PageHead title={isNew ? "New build" : b.name || "Build"} actions={<Link to="/builds">All builds</Link>} />
      <Form label="Build" onSubmit={() => void save()}>
        <Panel title="Build">
          <div className="grid">
            <TextField label="Name" value={b.name} onChange={(v) => set("name", v)} autoFocus={isNew} />
            <Select
              label="Client"
              value={b.clientId}
              onChange={(v) => set("clientId", v)}
              options={[{ value: "", label: "All clients (MSP-wide)" }, ...(clients.data ?? []).map((c) => ({ value: c.id, label: c.name }))]}
            />
            <Select
              label="Inherits from"
              value={b.parentId}
              onChange={(v) => set("parentId", v)}
              options={[{ value: "", label: "Nothing" }, ...parents.map((p) => ({ value: p.build.id, label: p.build.name }))]}
              hint="An MSP-wide build, or a build of the same client"
            />
            <TextArea label="Description" value={b.description} onChange={(v) => set("description", v)} rows={2} />
          </div>
        </Panel>
        <Panel title="Windows">
          <div className="grid">
            <Select
              label="Windows image"
              value={b.imageId}
              onChange={(v) => {
                setB({ ...b, imageId: v, editionIndex: 1 });
                setDirty(true);
              }}
              options={[
                { value: "", label: b.parentId ? "Inherited" : "Default image" },
                ...(images.data ?? []).map((i) => ({ value: i.id, label: `${i.name}${i.status !== "ready" ? ` (${i.status})` : ""}` })),
              ]}
            />
            <Select
              label="Edition"
              value={String(b.editionIndex)}
              onChange={(v) => set("editionIndex", Number(v))}
              options={
                image?.editions?.length
                  ? image.editions.map((e) => ({ value: String(e.index), label: `${e.index}: ${e.name}` }))
                  : [{ value: String(b.editionIndex), label: b.editionIndex > 0 ? `Index ${b.editionIndex}` : "First" }]
              }
            />
            <Select
              label="Ring"
              value={b.ring}
              onChange={(v) => set("ring", v)}
              options={[
                { value: "", label: "Inherited (production)" },
                { value: "production", label: "Production" },
                { value: "pilot", label: "Pilot (newest versions)" },
              ]}
            />
            <Select
              label="Drivers"
              value={b.drivers}
              onChange={(v) => set("drivers", v)}
              options={[
                { value: "", label: "Inherited (automatic)" },
                { value: "auto", label: "Automatic: matching driver pack" },
                { value: "none", label: "No driver pack" },
              ]}
            />
            <Check label="Wait for a missing driver pack" checked={b.waitDrivers} onChange={(v) => set("waitDrivers", v)} />
            <Select
              label="When finished"
              value={b.finish}
              onChange={(v) => set("finish", v)}
              options={[
                { value: "", label: "Inherited (sign-in screen)" },
                { value: "logon", label: "Stay at the sign-in screen" },
                { value: "restart", label: "Restart" },
                { value: "shutdown", label: "Shut down" },
              ]}
            />
            <NumberField label="Disk number" value={b.diskIndex} onChange={(v) => set("diskIndex", v)} hint="-1 picks the first fixed disk of 30 GB or more" />
          </div>
        </Panel>
        <Panel title="Applications">
          {appList.length === 0 ? (
            <Empty>No applications of its own.</Empty>
          ) : (
            <ol className="ordered">
              {appList.map((id, i) => (
                <li key={id}>
                  <span className="ordered-name">{appName.get(id) ?? `Missing application ${id}`}</span>
                  <Button small kind="ghost" disabled={i === 0} onClick={() => set("apps", move(appList, i, -1))} title="Move up">
                    ↑<span className="visually-hidden"> Move {appName.get(id)} up</span>
                  </Button>
                  <Button small kind="ghost" disabled={i === appList.length - 1} onClick={() => set("apps", move(appList, i, 1))} title="Move down">
                    ↓<span className="visually-hidden"> Move {appName.get(id)} down</span>
                  </Button>
                  <Button small kind="ghost" onClick={() => set("apps", appList.filter((x) => x !== id))}>
                    Remove
                  </Button>
                </li>
              ))}
            </ol>
          )}
          <div className="row">
            <Select
              label="Add application"
              value={addApp}
              onChange={setAddApp}
              options={[
                { value: "", label: "Pick…" },
                ...(apps.data ?? []).filter((a) => !appList.includes(a.id)).map((a) => ({ value: a.id, label: a.name })),
              ]}
            />
            <Button
              disabled={addApp === ""}
              onClick={() => {
                set("apps", [...appList, addApp]);
                setAddApp("");
              }}
            >
              Add
            </Button>
          </div>
          {b.parentId && (
            <CheckSet
              label="Remove inherited applications"
              items={apps.data ?? []}
              chosen={b.removeApps}
              onChange={(ids) => set("removeApps", ids)}
            />
          )}
        </Panel>
        <Panel
          title="Scripts"
          actions={
            <Button small onClick={() => set("scripts", [...(b.scripts ?? []), { name: "", phase: "after-apps", body: "" }])}>
              Add script
            </Button>
          }
        >
          {(b.scripts ?? []).length === 0 && <Empty>No scripts.</Empty>}
          {(b.scripts ?? []).map((s, i) => {
            const upd = (v: Partial<typeof s>) => set("scripts", (b.scripts ?? []).map((x, j) => (j === i ? { ...x, ...v } : x)));
            return (
              <div key={i} className="script">
                <div className="grid">
                  <TextField label="Script name" value={s.name} onChange={(v) => upd({ name: v })} />
                  <Select
                    label="Runs"
                    value={s.phase}
                    onChange={(v) => upd({ phase: v })}
                    options={[
                      { value: "before-apps", label: "Before the applications" },
                      { value: "after-apps", label: "After the applications" },
                    ]}
                  />
                  <Button small kind="ghost" onClick={() => set("scripts", (b.scripts ?? []).filter((_, j) => j !== i))}>
                    Remove script
                  </Button>
                </div>
                <TextArea label="PowerShell" value={s.body} onChange={(v) => upd({ body: v })} rows={5} mono />
              </div>
            );
          })}
        </Panel>
        <Panel title="Windows settings">
          <div className="chips">
            {tweakLabels.map(([k, label]) => (
              <Check key={k} label={label} checked={b.tweaks[k]} onChange={(v) => set("tweaks", { ...b.tweaks, [k]: v })} />
            ))}
          </div>
        </Panel>
        <div className="form-actions sticky">
          <ErrorNote text={act.error} />
          <Notice text={saved} />
          <Button type="submit" kind="primary" busy={act.busy}>
            {isNew ? "Create build" : "Save"}
          </Button>
          {dirty && <span className="muted">Unsaved changes</span>}
        </div>
      </Form>
      {!isNew && (
        <Panel title="Effective recipe">
          {view.data?.error ? (
            <ErrorNote text={view.data.error} />
          ) : eff ? (
            <dl className="facts">
              <dt>Chain</dt>
              <dd>{eff.chain.map((id) => buildName.get(id) ?? id).join(" → ")}</dd>
              <dt>Image</dt>
              <dd>
                {(images.data ?? []).find((i) => i.id === eff.imageId)?.name ?? (eff.imageId ? "Missing image" : "Default image")} · edition{" "}
                {eff.editionIndex}
              </dd>
              <dt>Applications, in install order</dt>
              <dd>{(eff.apps ?? []).length === 0 ? "None" : (eff.apps ?? []).map((id) => appName.get(id) ?? id).join(", ")}</dd>
              <dt>Ring · finish</dt>
              <dd>
                {eff.ring} · {eff.finish}
              </dd>
              <dt>Scripts</dt>
              <dd>{eff.scripts}</dd>
              <dt>Windows settings</dt>
              <dd>
                {tweakLabels
                  .filter(([k]) => eff.tweaks[k])
                  .map(([, l]) => l)
                  .join(", ") || "None"}
              </dd>
            </dl>
          ) : (
            <Loading />
          )}
          <ConfirmButton
            confirm={`Delete the build ${b.name}?`}
            run={() => del(`/api/builds/${b.id}`)}
            onDone={() => navigate("/builds")}
          >
            Delete build
          </ConfirmButton>
        </Panel>
      )}
    </>
  );
}
