// Deployments: the filtered history, and one deployment with its steps, apps, log and actions.
import { useState } from "react";
import { del, get, message, post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { navigate } from "../lib/router";
import type { Client, Deployment } from "../lib/types";
import { dateTime, isActive, isZeroTime, machineName } from "../lib/format";
import {
  Badge, Button, ConfirmButton, Empty, ErrorNote, Link, Listing, Loading, PageHead, Panel, Progress, Select, Swatch,
} from "../components/ui";
import { AssignForm, ConfirmedDiskNote, DiskConfirmForm, StatusBadge, Steps } from "../components/deployment";
import { NetworkBootPanel } from "../components/netboot";
import { pastSetup } from "../lib/logic";

const statusChoices = [
  { value: "", label: "All" },
  { value: "active", label: "Active" },
  { value: "waiting", label: "Waiting" },
  { value: "ready", label: "Ready" },
  { value: "running", label: "Imaging" },
  { value: "firstboot", label: "First boot" },
  { value: "done", label: "Done" },
  { value: "failed", label: "Failed" },
  { value: "cancelled", label: "Cancelled" },
];

export function deploymentsQuery(status: string, client: string, limit: number): string {
  const q = new URLSearchParams();
  if (status) q.set("status", status);
  if (client) q.set("client", client);
  q.set("limit", String(limit));
  return `/api/deployments?${q.toString()}`;
}

export function Deployments() {
  const [status, setStatus] = useState("");
  const [client, setClient] = useState("");
  const [limit, setLimit] = useState(300);
  const [text, setText] = useState("");
  const list = useResource<Deployment[]>(deploymentsQuery(status, client, limit), ["deployment"]);
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const t = text.trim().toLowerCase();
  const rows = (list.data ?? []).filter(
    (d) =>
      t === "" ||
      [d.computerName, d.hardware?.serial, d.hardware?.mac, d.hardware?.model, d.clientName, d.buildName]
        .filter(Boolean)
        .some((x) => x!.toLowerCase().includes(t)),
  );
  return (
    <>
      <PageHead
        title="Deployments"
        actions={
          <>
            <Link to="/prestage" className="btn btn-plain">
              Pre-staging and batches
            </Link>
            <a className="btn btn-plain" href="/api/deployments.csv" download>
              Export CSV
            </a>
          </>
        }
      />
      <div className="filters">
        <Select label="Status" value={status} onChange={setStatus} options={statusChoices} />
        <Select
          label="Client"
          value={client}
          onChange={setClient}
          options={[{ value: "", label: "All clients" }, ...(clients.data ?? []).map((c) => ({ value: c.id, label: c.name }))]}
        />
        <Select
          label="Show"
          value={String(limit)}
          onChange={(v) => setLimit(Number(v))}
          options={[100, 300, 1000, 2000].map((n) => ({ value: String(n), label: `Newest ${n}` }))}
        />
        <div className="field">
          <label htmlFor="dep-filter">Find</label>
          <input id="dep-filter" type="search" value={text} onChange={(e) => setText(e.target.value)} placeholder="Name, serial, MAC, model" />
        </div>
      </div>
      <Listing data={list.data ? rows : undefined} error={list.error} empty="No deployments match.">
        {(items) => (
          <table className="table">
            <thead>
              <tr>
                <th>Machine</th>
                <th>Client · build</th>
                <th>Status</th>
                <th>Progress</th>
                <th>Started</th>
                <th>Finished</th>
              </tr>
            </thead>
            <tbody>
              {items.map((d) => (
                <tr key={d.id}>
                  <td>
                    <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link>
                    <div className="muted small">{[d.hardware?.manufacturer, d.hardware?.model].filter(Boolean).join(" ")}</div>
                  </td>
                  <td>
                    {d.clientName ? (
                      <>
                        <Swatch color={d.clientColor} /> {d.clientName}
                      </>
                    ) : (
                      "—"
                    )}
                    {d.buildName && <div className="muted small">{d.buildName}</div>}
                  </td>
                  <td>
                    <StatusBadge status={d.status} />
                  </td>
                  <td className="num">{d.progress}%</td>
                  <td>{dateTime(d.started)}</td>
                  <td>{dateTime(d.finished)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Listing>
    </>
  );
}

export function DeploymentDetail(props: { id: string }) {
  const d = useResource<Deployment>(`/api/deployments/${props.id}`, ["deployment"], props.id);
  const [log, setLog] = useState<string | null>(null);
  const [logError, setLogError] = useState("");
  const [assigning, setAssigning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [secret, setSecret] = useState<{ which: string; value: string } | null>(null);
  const act = useAction();
  if (!d.data) return <Loading error={d.status === 404 ? "This deployment no longer exists." : d.error} />;
  const v = d.data;
  const hw = v.hardware;
  const call = (what: string) => act.run(() => post<Deployment>(`/api/deployments/${v.id}/${what}`)).then((r) => r && d.setData(r));
  const reveal = (which: "admin" | "bitlocker") =>
    act.run(() => post<{ value: string }>(`/api/deployments/${v.id}/reveal`, { which })).then((r) => r && setSecret({ which, value: r.value }));
  const loadLog = () =>
    get<string>(`/api/deployments/${v.id}/log`).then(
      (t) => {
        setLog(typeof t === "string" ? t : String(t));
        setLogError("");
      },
      (e) => setLogError(message(e)),
    );
  return (
    <>
      <PageHead
        title={machineName(v)}
        sub={
          <>
            {v.clientName ? (
              <>
                <Swatch color={v.clientColor} /> {v.clientName}
              </>
            ) : (
              "No client yet"
            )}
            {v.buildName ? ` · ${v.buildName}` : ""}
          </>
        }
        actions={
          <a className="btn btn-plain" href={`/api/deployments/${v.id}/report`} target="_blank" rel="noreferrer">
            Deployment record
          </a>
        }
      />
      <Panel
        title={
          <>
            <StatusBadge status={v.status} /> {v.message}
          </>
        }
        actions={
          <>
            {(v.status === "waiting" || v.status === "ready") && !assigning && (
              <Button kind="primary" onClick={() => setAssigning(true)}>
                {v.status === "waiting" ? "Assign" : "Change build"}
              </Button>
            )}
            {isActive(v.status) && v.status !== "waiting" && !v.diskConfirmed && !confirming && (
              <Button onClick={() => setConfirming(true)}>Confirm disk wipe</Button>
            )}
            {isActive(v.status) && (
              <ConfirmButton confirm="Cancel this deployment?" onConfirm={() => call("cancel")}>
                Cancel
              </ConfirmButton>
            )}
            {!isActive(v.status) && (
              <Button busy={act.busy} onClick={() => call("retry")}>
                Retry
              </Button>
            )}
            {isActive(v.status) && pastSetup(v) && (
              <ConfirmButton confirm="Erase the installed Windows at the next network boot?" onConfirm={() => call("retry")}>
                Image again
              </ConfirmButton>
            )}
            {v.status !== "running" && v.status !== "firstboot" && (
              <ConfirmButton
                confirm="Delete this record?"
                onConfirm={() => act.run(() => del(`/api/deployments/${v.id}`)).then((r) => r && navigate("/deployments"))}
              >
                Delete
              </ConfirmButton>
            )}
          </>
        }
      >
        {assigning && <AssignForm d={v} onDone={() => { setAssigning(false); d.reload(); }} onCancel={() => setAssigning(false)} />}
        {confirming && (
          <DiskConfirmForm
            d={v}
            onDone={(r) => {
              setConfirming(false);
              d.setData(r);
            }}
            onCancel={() => setConfirming(false)}
          />
        )}
        <ConfirmedDiskNote d={v} />
        <ErrorNote text={act.error} />
        {v.status !== "waiting" && <Progress value={v.progress} status={v.status} label="Deployment progress" />}
        <Steps steps={v.steps} current={v.stepKey} />
      </Panel>
      <div className="columns">
        <Panel title="Machine">
          <dl className="facts">
            <dt>Manufacturer / model</dt>
            <dd>{[hw?.manufacturer, hw?.model].filter(Boolean).join(" ") || "—"}</dd>
            <dt>Serial number</dt>
            <dd className="mono">{hw?.serial || "—"}</dd>
            <dt>MAC address</dt>
            <dd className="mono">{hw?.mac || "—"}</dd>
            <dt>Address</dt>
            <dd className="mono">{hw?.ip || "—"}</dd>
            <dt>Firmware · chassis</dt>
            <dd>{[hw?.firmware, hw?.chassis].filter(Boolean).join(" · ") || "—"}</dd>
            <dt>Memory</dt>
            <dd>{hw?.memoryMb ? `${Math.round(hw.memoryMb / 1024)} GB` : "—"}</dd>
            <dt>Disks</dt>
            <dd>
              {(hw?.disks ?? []).length === 0
                ? "—"
                : hw!.disks!.map((k) => (
                    <div key={k.index}>
                      {k.index}: {k.model} {k.sizeGb} GB {k.bus} {k.hasOs ? "(holds Windows)" : ""} {k.removable ? "(removable)" : ""}
                    </div>
                  ))}
            </dd>
            <dt>Disk wipe</dt>
            <dd>{v.diskConfirmed ? "Confirmed" : "Not confirmed"}</dd>
            <dt>Assigned by</dt>
            <dd>{v.assignedBy || "—"}</dd>
            <dt>Driver pack</dt>
            <dd>{v.driverPackName || "None"}</dd>
            <dt>Windows</dt>
            <dd>{v.windowsBuild || "—"}</dd>
            <dt>Created · started · finished</dt>
            <dd>
              {dateTime(v.created)} · {dateTime(v.started)} · {isZeroTime(v.finished) ? "—" : dateTime(v.finished)}
            </dd>
          </dl>
        </Panel>
        <div className="stack">
          <NetworkBootPanel deviceId={v.deviceId} />
          <Panel title="Secrets">
            {!v.hasAdminPassword && !v.hasBitLockerKey && <Empty>Nothing stored for this machine yet.</Empty>}
            <div className="row">
              {v.hasAdminPassword && <Button onClick={() => reveal("admin")}>Reveal administrator password</Button>}
              {v.hasBitLockerKey && <Button onClick={() => reveal("bitlocker")}>Reveal BitLocker key</Button>}
            </div>
            {secret && (
              <div className="secret" aria-label="Revealed secret">
                <span className="muted">{secret.which === "admin" ? "Administrator password" : "BitLocker recovery key"}</span>
                <code className="secret-value">{secret.value}</code>
                <Button small onClick={() => navigator.clipboard?.writeText(secret.value)}>
                  Copy
                </Button>
                <Button small onClick={() => setSecret(null)}>
                  Hide
                </Button>
              </div>
            )}
            <p className="muted small">Every reveal is written to the audit trail.</p>
          </Panel>
          <Panel title="Applications">
            {(v.apps ?? []).length === 0 ? (
              <Empty>No application results yet.</Empty>
            ) : (
              <table className="table">
                <tbody>
                  {v.apps!.map((a) => (
                    <tr key={a.appId}>
                      <td>{a.name}</td>
                      <td>{a.version}</td>
                      <td>
                        <Badge status={a.status} />
                      </td>
                      <td className="muted">
                        {a.message}
                        {a.exitCode ? ` (exit ${a.exitCode})` : ""}
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
          </Panel>
          {(v.missingDrivers ?? []).length > 0 && (
            <Panel title="Devices without drivers">
              <ul className="list">
                {v.missingDrivers!.map((m) => (
                  <li key={m}>{m}</li>
                ))}
              </ul>
            </Panel>
          )}
        </div>
      </div>
      <Panel title="Log" actions={<Button onClick={loadLog}>{log === null ? "Show log" : "Refresh log"}</Button>}>
        <ErrorNote text={logError} />
        {log !== null && (log === "" ? <Empty>The log is empty.</Empty> : <pre className="log">{log}</pre>)}
      </Panel>
      <p className="muted small">Record ID {v.id}</p>
    </>
  );
}
