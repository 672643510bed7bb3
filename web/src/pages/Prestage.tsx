// Pre-staging and batches: machines assigned before they boot, CSV import, batches of machines.
import { useMemo, useState } from "react";
import { del, post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { buildsForClient } from "../lib/logic";
import type { BatchView, BuildView, Client, ImportResult, Prestage as PrestageRec } from "../lib/types";
import { dateTime, machineName } from "../lib/format";
import { Badge, Button, ConfirmButton, Empty, ErrorNote, Link, Listing, Loading, NumberField, PageHead, Panel, Select, TextField } from "../components/ui";
import { UploadButton } from "../components/upload";
import { StatusBadge, TypedName } from "../components/deployment";

function useChoices(clientId: string) {
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const builds = useResource<BuildView[]>("/api/builds", ["build"]);
  const clientOpts = [{ value: "", label: "Pick a client…" }, ...(clients.data ?? []).filter((c) => !c.archived).map((c) => ({ value: c.id, label: c.name }))];
  const buildOpts = useMemo(
    () => [{ value: "", label: "Pick a build…" }, ...buildsForClient(builds.data ?? [], clientId).map((b) => ({ value: b.build.id, label: b.build.name }))],
    [builds.data, clientId],
  );
  const clientName = new Map((clients.data ?? []).map((c) => [c.id, c.name]));
  const buildName = new Map((builds.data ?? []).map((b) => [b.build.id, b.build.name]));
  return { clientOpts, buildOpts, clientName, buildName };
}

export function Prestage() {
  const list = useResource<PrestageRec[]>("/api/prestages", ["prestage", "deployment"]);
  const batches = useResource<BatchView[]>("/api/batches", ["batch", "prestage", "deployment"]);
  const [clientId, setClientId] = useState("");
  const [buildId, setBuildId] = useState("");
  const [serial, setSerial] = useState("");
  const [mac, setMac] = useState("");
  const [name, setName] = useState("");
  const [batchId, setBatchId] = useState("");
  const [result, setResult] = useState<ImportResult | null>(null);
  const ch = useChoices(clientId);
  const act = useAction();
  const batchName = new Map((batches.data ?? []).map((b) => [b.batch.id, b.batch.name]));
  return (
    <>
      <PageHead title="Pre-staging and batches" sub="Decide a machine's client, build and name before it boots." />
      <Panel title="Pre-stage a machine">
        <form
          className="grid"
          aria-label="Pre-stage a machine"
          onSubmit={(e) => {
            e.preventDefault();
            act.run(() => post("/api/prestages", { serial, mac, clientId, buildId, computerName: name })).then((r) => {
              if (!r) return;
              setSerial("");
              setMac("");
              setName("");
              list.reload();
            });
          }}
        >
          <Select label="Client" value={clientId} onChange={(v) => { setClientId(v); setBuildId(""); }} options={ch.clientOpts} />
          <Select label="Build" value={buildId} onChange={setBuildId} options={ch.buildOpts} />
          <TextField label="Serial number" value={serial} onChange={setSerial} mono />
          <TextField label="MAC address" value={mac} onChange={setMac} mono />
          <TextField label="Computer name" value={name} onChange={setName} placeholder="From the naming pattern" />
          <TypedName name={name} />
          <div className="form-actions">
            <Button type="submit" kind="primary" busy={act.busy}>
              Pre-stage
            </Button>
          </div>
        </form>
        <ErrorNote text={act.error} />
        <h3>Import a list</h3>
        <p className="muted">
          A CSV file: serial number or MAC address, then optionally the computer name. A first line “serial,name” is skipped.
        </p>
        <div className="row">
          <Select
            label="Batch"
            value={batchId}
            onChange={setBatchId}
            options={[
              { value: "", label: "No batch" },
              ...(batches.data ?? []).filter((b) => b.batch.mode === "list" && b.batch.active).map((b) => ({ value: b.batch.id, label: b.batch.name })),
            ]}
          />
          <UploadButton<ImportResult>
            label="Import CSV"
            path="/api/prestages/import"
            accept=".csv,text/csv,text/plain"
            fields={() => ({ clientId, buildId, batchId })}
            onDone={(r) => {
              setResult(r);
              list.reload();
              batches.reload();
            }}
          />
        </div>
        {result && (
          <div className="import-result" role="status">
            <p>
              Imported {result.imported} machine{result.imported === 1 ? "" : "s"}.
            </p>
            {(result.replaced ?? []).length > 0 && (
              <ul className="warn-list" aria-label="Changed pre-stages">
                {result.replaced!.map((e) => (
                  <li key={e}>{e}</li>
                ))}
              </ul>
            )}
            {(result.errors ?? []).length > 0 && (
              <ul className="error-list">
                {result.errors!.map((e) => (
                  <li key={e}>{e}</li>
                ))}
              </ul>
            )}
          </div>
        )}
      </Panel>
      <Panel title="Pre-staged machines">
        <Listing data={list.data} error={list.error} empty="No machines pre-staged.">
          {(items) => (
            <table className="table">
              <thead>
                <tr>
                  <th>Serial · MAC</th>
                  <th>Name</th>
                  <th>Client · build</th>
                  <th>Batch</th>
                  <th>State</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((p) => (
                  <tr key={p.id}>
                    <td className="mono">{[p.serial, p.mac].filter(Boolean).join(" · ")}</td>
                    <td>{p.computerName || <span className="muted">pattern</span>}</td>
                    <td>
                      {ch.clientName.get(p.clientId) ?? "—"} · {ch.buildName.get(p.buildId) ?? "—"}
                    </td>
                    <td>{p.batchId ? batchName.get(p.batchId) ?? "—" : "—"}</td>
                    <td>{p.used ? <Badge status="ok">used</Badge> : <Badge status="waiting">waiting</Badge>}</td>
                    <td>
                      <ConfirmButton small confirm="Remove?" run={() => del(`/api/prestages/${p.id}`)} onDone={list.reload}>
                        Remove
                      </ConfirmButton>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Listing>
      </Panel>
      <Batches batches={batches.data} error={batches.error} reload={batches.reload} names={ch} />
    </>
  );
}

function Batches(props: {
  batches: BatchView[] | undefined;
  error: string;
  reload: () => void;
  names: { clientName: Map<string, string>; buildName: Map<string, string> };
}) {
  const [clientId, setClientId] = useState("");
  const [buildId, setBuildId] = useState("");
  const [name, setName] = useState("");
  const [mode, setMode] = useState("count");
  const [count, setCount] = useState(10);
  const ch = useChoices(clientId);
  const act = useAction();
  return (
    <Panel title="Batches">
      <form
        className="grid"
        aria-label="New batch"
        onSubmit={(e) => {
          e.preventDefault();
          act.run(() => post("/api/batches", { name, clientId, buildId, mode, count })).then((r) => {
            if (!r) return;
            setName("");
            props.reload();
          });
        }}
      >
        <TextField label="Batch name" value={name} onChange={setName} placeholder="Named after the build and time" />
        <Select label="Client" value={clientId} onChange={(v) => { setClientId(v); setBuildId(""); }} options={ch.clientOpts} />
        <Select label="Build" value={buildId} onChange={setBuildId} options={ch.buildOpts} />
        <Select
          label="Machines"
          value={mode}
          onChange={setMode}
          options={[
            { value: "count", label: "The next machines that boot" },
            { value: "list", label: "A list of serial numbers (import)" },
          ]}
        />
        {mode === "count" && <NumberField label="How many" value={count} onChange={setCount} min={1} max={1000} />}
        <div className="form-actions">
          <Button type="submit" kind="primary" busy={act.busy}>
            Start batch
          </Button>
        </div>
      </form>
      <ErrorNote text={act.error || props.error} />
      {!props.batches ? (
        <Loading />
      ) : props.batches.length === 0 ? (
        <Empty>No batches.</Empty>
      ) : (
        props.batches.map((b) => (
          <div key={b.batch.id} className="batch">
            <div className="batch-head">
              <b>{b.batch.name}</b> {b.batch.active ? <Badge status="running">active</Badge> : <Badge status="idle">ended</Badge>}{" "}
              <span className="muted">
                {props.names.clientName.get(b.batch.clientId) ?? "—"} · {props.names.buildName.get(b.batch.buildId) ?? "—"} ·{" "}
                {b.batch.mode === "count" ? `${b.batch.joined} of ${b.batch.count} joined` : `${b.waiting} waiting to boot`} · {dateTime(b.batch.created)}
              </span>
              <span className="actions">
                {b.batch.active && (
                  <Button small onClick={() => act.run(() => post(`/api/batches/${b.batch.id}/stop`)).then(props.reload)}>
                    Stop
                  </Button>
                )}
                <ConfirmButton small confirm="Delete batch?" run={() => del(`/api/batches/${b.batch.id}`)} onDone={props.reload}>
                  Delete
                </ConfirmButton>
              </span>
            </div>
            {b.machines.length > 0 && (
              <ul className="inline-list">
                {b.machines.map((d) => (
                  <li key={d.id}>
                    <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link> <StatusBadge status={d.status} />
                  </li>
                ))}
              </ul>
            )}
          </div>
        ))
      )}
    </Panel>
  );
}
