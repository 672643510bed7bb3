// Drivers: driver packs, vendor catalogs (search and add), models seen without a pack, uploads.
import { useState } from "react";
import { del, get, post, put } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import type { CatalogAddResult, CatalogEntry, CatalogHit, CatalogStatus, DriverList, DriverPack, Job, UnknownModel } from "../lib/types";
import { bytes, dateTime, isZeroTime, makerModel } from "../lib/format";
import { recordBody } from "../lib/logic";
import {
  Badge, Button, ConfirmButton, Dialog, Empty, ErrorNote, Listing, Notice, PageHead, Panel, Select, TextArea, TextField,
} from "../components/ui";
import { UploadButton } from "../components/upload";

const osChoices = [
  { value: "win11", label: "Windows 11" },
  { value: "win10", label: "Windows 10" },
];

// The text a catalog entry shows: model, then whatever else the vendor's entry names.
export function entryLabel(e: CatalogEntry): string {
  const parts = [e.model ?? e.key];
  if (e.os) parts.push(String(e.os));
  if (e.version) parts.push(`version ${e.version}`);
  return parts.join(" · ");
}

export function Drivers() {
  const drivers = useResource<DriverList>("/api/drivers", ["driver", "job"]);
  const unknown = useResource<UnknownModel[]>("/api/drivers/unknown", ["driver", "device"]);
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<DriverPack | null>(null);
  const act = useAction();
  const [note, setNote] = useState("");
  const packs = drivers.data?.packs ?? [];
  const addKey = (key: string) =>
    act.run(() => post<CatalogAddResult>("/api/drivers/catalog/add", { keys: [key] })).then((r) => {
      if (!r) return;
      setNote(r.added?.length ? `Added ${r.added.join(", ")}; downloading` : `Not found: ${(r.notFound ?? []).join(", ")}`);
      drivers.reload();
      unknown.reload();
    });
  return (
    <>
      <PageHead
        title="Drivers"
        actions={
          <Button kind="primary" onClick={() => setCreating(true)}>
            New driver pack
          </Button>
        }
      />
      <ErrorNote text={act.error} />
      <Notice text={note} />
      <Panel title="Driver packs">
        <Listing data={drivers.data ? packs : undefined} error={drivers.error} empty="No driver packs. Add them from a vendor catalog, or make one and upload the vendor's package.">
          {(items) => (
            <table className="table" aria-label="Driver packs">
              <thead>
                <tr>
                  <th>Model</th>
                  <th>OS</th>
                  <th>Production · pilot</th>
                  <th>Status</th>
                  <th className="num">Used</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((p) => {
                  const prod = (p.versions ?? []).find((v) => v.id === p.productionId);
                  const pilot = (p.versions ?? []).find((v) => v.id === p.pilotId);
                  return (
                    <tr key={p.id}>
                      <td>
                        <b>{makerModel(p.manufacturer, p.model)}</b>
                        <div className="muted small">
                          {p.source} · {(p.matchKeys ?? []).join(", ") || "no match keys"}
                        </div>
                      </td>
                      <td>{p.os}</td>
                      <td>
                        {prod ? `${prod.version} (${bytes(prod.size)})` : <span className="muted">none</span>}
                        {pilot && <div className="small">pilot {pilot.version}</div>}
                      </td>
                      <td className="small">{p.status || "—"}</td>
                      <td className="num">{p.deployed}</td>
                      <td className="actions">
                        {p.catalogKey && (
                          <Button small onClick={() => act.run(() => post<Job>(`/api/drivers/${p.id}/check`)).then((j) => j && setNote(j.title))}>
                            Update
                          </Button>
                        )}
                        <Button small onClick={() => setEditing(p)}>
                          Edit
                        </Button>
                        <UploadButton<DriverPack>
                          label="Upload"
                          path={`/api/drivers/${p.id}/upload`}
                          onDone={() => drivers.reload()}
                        />
                        <ConfirmButton small confirm="Delete pack?" run={() => del(`/api/drivers/${p.id}`)} onDone={drivers.reload}>
                          Delete
                        </ConfirmButton>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </Listing>
      </Panel>
      <div className="columns">
        <Catalogs catalogs={drivers.data?.catalogs ?? []} onAdd={addKey} onNote={setNote} />
        <Panel title="Models without drivers">
          <Listing data={unknown.data} error={unknown.error} empty="Every model seen in the last 30 days has a driver pack.">
            {(items) => (
              <ul className="list">
                {items.map((u) => (
                  <li key={`${u.manufacturer}|${u.model}`}>
                    <b>{makerModel(u.manufacturer, u.model)}</b>{" "}
                    <span className="muted">
                      {u.count} machine{u.count === 1 ? "" : "s"}
                    </span>
                    {u.catalogKey ? (
                      <Button small onClick={() => addKey(u.catalogKey!)}>
                        Add from catalog
                      </Button>
                    ) : (
                      <div className="muted small">Not in a loaded catalog</div>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </Listing>
        </Panel>
      </div>
      {creating && <PackDialog onClose={() => setCreating(false)} onDone={drivers.reload} />}
      {editing && <PackDialog pack={editing} onClose={() => setEditing(null)} onDone={drivers.reload} />}
    </>
  );
}

function Catalogs(props: { catalogs: CatalogStatus[]; onAdd: (key: string) => void; onNote: (s: string) => void }) {
  const [vendor, setVendor] = useState("");
  const [q, setQ] = useState("");
  const [os, setOs] = useState("win11");
  const [results, setResults] = useState<CatalogHit[] | null>(null);
  const [models, setModels] = useState("");
  const [unloaded, setUnloaded] = useState(false);
  const act = useAction();
  // A search needs a catalog of that vendor (or any, for all vendors) to have been loaded.
  const loaded = props.catalogs.some((c) => c.models > 0 && (vendor === "" || c.vendor.toLowerCase() === vendor));
  const search = () => {
    setUnloaded(!loaded);
    if (!loaded) {
      setResults(null);
      return Promise.resolve();
    }
    return act
      .run(() =>
        get<CatalogHit[]>(
          `/api/drivers/catalog?${new URLSearchParams({ vendor, q, os }).toString()}`,
        ),
      )
      .then((r) => r && setResults(r));
  };
  return (
    <Panel
      title="Vendor catalogs"
      actions={
        <Button onClick={() => act.run(() => post<Job>("/api/drivers/catalog/refresh")).then((j) => j && props.onNote(j.title))}>
          Refresh catalogs
        </Button>
      }
    >
      <ul className="inline-list">
        {props.catalogs.map((c) => (
          <li key={c.vendor}>
            <b>{c.vendor}</b> {c.models ? `${c.models} models` : "not loaded"}{" "}
            <span className="muted small">{isZeroTime(c.updated) ? "" : dateTime(c.updated)}</span>
          </li>
        ))}
      </ul>
      <form
        className="row"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <Select
          label="Vendor"
          value={vendor}
          onChange={setVendor}
          options={[
            { value: "", label: "All" },
            { value: "dell", label: "Dell" },
            { value: "hp", label: "HP" },
            { value: "lenovo", label: "Lenovo" },
          ]}
        />
        <TextField label="Model" value={q} onChange={setQ} placeholder="Latitude 5440" />
        <Select label="Windows" value={os} onChange={setOs} options={osChoices} />
        <Button type="submit" busy={act.busy}>
          Search
        </Button>
      </form>
      <ErrorNote text={act.error} />
      {unloaded && (
        <p className="warn-note" role="status">
          No driver catalogs are loaded yet — refresh them under Drivers
        </p>
      )}
      {results && results.length === 0 && <Empty>No catalog entry matches.</Empty>}
      {results && results.length > 0 && (
        <ul className="list">
          {results.map((r) => (
            <li key={r.entry.key}>
              {entryLabel(r.entry)}{" "}
              {r.added ? (
                <Badge status="ok">added</Badge>
              ) : (
                <Button small onClick={() => props.onAdd(r.entry.key)}>
                  Add
                </Button>
              )}
            </li>
          ))}
        </ul>
      )}
      <TextArea label="Add models, one per line" value={models} onChange={setModels} rows={3} />
      <Button
        disabled={models.trim() === ""}
        onClick={() =>
          act
            .run(() => post<CatalogAddResult>("/api/drivers/catalog/add", { keys: [], models, os }))
            .then((r) => {
              if (!r) return;
              props.onNote(
                [r.added?.length ? `Added ${r.added.join(", ")}` : "", r.notFound?.length ? `Not found: ${r.notFound.join(", ")}` : ""]
                  .filter(Boolean)
                  .join(". "),
              );
              setModels("");
            })
        }
      >
        Add models
      </Button>
    </Panel>
  );
}

function PackDialog(props: { pack?: DriverPack; onClose: () => void; onDone: () => void }) {
  const p = props.pack;
  const [manufacturer, setManufacturer] = useState(p?.manufacturer ?? "");
  const [model, setModel] = useState(p?.model ?? "");
  const [keys, setKeys] = useState((p?.matchKeys ?? []).join(", "));
  const [os, setOs] = useState(p?.os ?? "any");
  const [mode, setMode] = useState(p?.updateMode ?? "off");
  const act = useAction();
  return (
    <Dialog title={p ? makerModel(p.manufacturer, p.model) : "New driver pack"} onClose={props.onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          const body = recordBody({ ...(p ?? {}), manufacturer, model, matchKeys: keys.split(/[,\n]/).map((k) => k.trim()).filter((k) => k !== ""), os, updateMode: mode });
          act.run(() => (p ? put(`/api/drivers/${p.id}`, body) : post("/api/drivers", body))).then((r) => {
            if (!r) return;
            props.onDone();
            props.onClose();
          });
        }}
      >
        <TextField label="Manufacturer" value={manufacturer} onChange={setManufacturer} />
        <TextField label="Model" value={model} onChange={setModel} />
        <TextField label="Match keys" value={keys} onChange={setKeys} mono hint="Hardware identifiers, separated by commas (SKU, system ID)" />
        <Select label="Windows" value={os} onChange={setOs} options={[{ value: "any", label: "Any" }, ...osChoices]} />
        <Select
          label="New versions"
          value={mode}
          onChange={setMode}
          options={[
            { value: "off", label: "Don't check" },
            { value: "notify", label: "Tell me" },
            { value: "download", label: "Download to pilot" },
            { value: "publish", label: "Download to production" },
          ]}
        />
        <ErrorNote text={act.error} />
        <div className="form-actions">
          <Button type="submit" kind="primary" busy={act.busy}>
            {p ? "Save" : "Create"}
          </Button>
          <Button onClick={props.onClose}>Cancel</Button>
        </div>
      </form>
    </Dialog>
  );
}
