// Deployments: the filtered history, and one deployment with its steps, apps, log and actions.
import { useEffect, useRef, useState } from "react";
import { del, get, message, post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { clickSelect, runEach } from "../lib/bulk";
import { navigate } from "../lib/router";
import type { Client, Deployment, RevealedSecret } from "../lib/types";
import { dateTime, isActive, isZeroTime, machineName, makerModel } from "../lib/format";
import {
  Badge, Button, ConfirmButton, Empty, ErrorNote, Link, Listing, Loading, PageHead, Panel, Progress, Select, Swatch,
} from "../components/ui";
import { AssignForm, ConfirmedDiskNote, DiskConfirmForm, StatusBadge, Steps } from "../components/deployment";
import { NetworkBootPanel } from "../components/netboot";
import { failingLine, failingStep, pastSetup } from "../lib/logic";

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

export interface ListFilter {
  status: string;
  client: string;
  from: string;  // a date as the date field gives it ("2026-03-07"); "" open
  to: string;    // the last day shown, inclusive
  text: string;
}

// Midnight of a day in the browser's zone, as an RFC 3339 time with the offset of that day;
// days later. "" for no day.
export function localMidnight(day: string, later = 0): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return "";
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]) + later);
  const off = -d.getTimezoneOffset();
  const pad = (n: number) => String(Math.trunc(Math.abs(n))).padStart(2, "0");
  const sign = off >= 0 ? "+" : "-";
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T00:00:00${sign}${pad(off / 60)}:${pad(off % 60)}`;
}

// The query of the list's filters; the CSV export takes the same, so the file holds what the
// list shows (its text filter included, which the list applies itself).
export function filterQuery(f: ListFilter, extra: Record<string, string> = {}): string {
  const q = new URLSearchParams();
  if (f.status) q.set("status", f.status);
  if (f.client) q.set("client", f.client);
  if (f.from) q.set("from", localMidnight(f.from));
  if (f.to) q.set("to", localMidnight(f.to, 1));
  for (const [k, v] of Object.entries(extra)) q.set(k, v);
  return q.toString();
}

export function deploymentsQuery(status: string, client: string, limit: number, from = "", to = ""): string {
  return `/api/deployments?${filterQuery({ status, client, from, to, text: "" }, { limit: String(limit) })}`;
}

export function Deployments() {
  const [status, setStatus] = useState("");
  const [client, setClient] = useState("");
  const [limit, setLimit] = useState(300);
  const [text, setText] = useState("");
  const [from, setFrom] = useState("");
  const [to, setTo] = useState("");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const list = useResource<Deployment[]>(deploymentsQuery(status, client, limit, from, to), ["deployment"]);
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
            <a
              className="btn btn-plain"
              href={`/api/deployments.csv?${filterQuery({ status, client, from, to, text: text.trim() }, text.trim() ? { q: text.trim() } : {})}`}
              download
            >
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
          <label htmlFor="dep-from">From</label>
          <input id="dep-from" type="date" value={from} onChange={(e) => setFrom(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="dep-to">To</label>
          <input id="dep-to" type="date" value={to} onChange={(e) => setTo(e.target.value)} />
        </div>
        <div className="field">
          <label htmlFor="dep-filter">Find</label>
          <input id="dep-filter" type="search" value={text} onChange={(e) => setText(e.target.value)} placeholder="Name, serial, MAC, model" />
        </div>
      </div>
      <SelectionBar rows={rows} selected={selected} onDone={(left) => { setSelected(new Set(left)); list.reload(); }} />
      <Listing data={list.data ? rows : undefined} error={list.error} empty="No deployments match.">
        {(items) => (
          <table className="table" aria-label="Deployments">
            <thead>
              <tr>
                <th>
                  <input
                    type="checkbox"
                    aria-label="Select all shown"
                    checked={items.length > 0 && items.every((d) => selected.has(d.id))}
                    onChange={(e) => setSelected(new Set(e.target.checked ? items.map((d) => d.id) : []))}
                  />
                </th>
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
                    <input
                      type="checkbox"
                      aria-label={`Select ${machineName(d)}`}
                      checked={selected.has(d.id)}
                      onChange={() => {}}
                      onClick={(e) => {
                        setSelected(clickSelect(items.map((x) => x.id), selected, d.id, e.currentTarget.checked, e.shiftKey, anchor));
                        setAnchor(d.id);
                      }}
                    />
                  </td>
                  <td>
                    <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link>
                    <div className="muted small">{makerModel(d.hardware?.manufacturer, d.hardware?.model)}</div>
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

// Cancel or retry the selected deployments, one call each; the refusals are listed by machine.
function SelectionBar(props: { rows: Deployment[]; selected: Set<string>; onDone: (left: string[]) => void }) {
  const [busy, setBusy] = useState("");
  const [results, setResults] = useState<{ name: string; error: string }[]>([]);
  const chosen = props.rows.filter((d) => props.selected.has(d.id));
  if (chosen.length === 0 && results.length === 0) return null;
  const run = async (what: "cancel" | "retry") => {
    setBusy(what);
    const res = await runEach(chosen.map((d) => d.id), (id) => post(`/api/deployments/${id}/${what}`));
    setBusy("");
    const name = new Map(chosen.map((d) => [d.id, machineName(d)]));
    setResults(res.filter((r) => r.error).map((r) => ({ name: name.get(r.id) ?? r.id, error: r.error! })));
    props.onDone(res.filter((r) => r.error).map((r) => r.id));
  };
  return (
    <div className="bulk" role="group" aria-label="Selected deployments">
      <b>{chosen.length} selected</b>
      <Button busy={busy === "cancel"} disabled={busy !== "" || chosen.length === 0} onClick={() => void run("cancel")}>
        Cancel selected
      </Button>
      <Button busy={busy === "retry"} disabled={busy !== "" || chosen.length === 0} onClick={() => void run("retry")}>
        Retry selected
      </Button>
      {results.length > 0 && (
        <ul className="error-list" role="alert">
          {results.map((r) => (
            <li key={r.name}>
              {r.name}: {r.error}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function DeploymentDetail(props: { id: string }) {
  const d = useResource<Deployment>(`/api/deployments/${props.id}`, ["deployment"], props.id);
  const [assigning, setAssigning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [secret, setSecret] = useState<{ which: string; value: string } | null>(null);
  const act = useAction();
  if (!d.data) return <Loading error={d.status === 404 ? "This deployment no longer exists." : d.error} />;
  const v = d.data;
  const hw = v.hardware;
  const call = (what: string) => act.run(() => post<Deployment>(`/api/deployments/${v.id}/${what}`)).then((r) => r && d.setData(r));
  const reveal = (which: "admin" | "bitlocker") =>
    act.run(() => post<RevealedSecret>(`/api/deployments/${v.id}/reveal`, { which })).then((r) => r && setSecret({ which, value: r.value }));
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
              <ConfirmButton
                confirm="Cancel this deployment?"
                run={() => post<Deployment>(`/api/deployments/${v.id}/cancel`)}
                onDone={(r) => d.setData(r as Deployment)}
              >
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
                run={() => del(`/api/deployments/${v.id}`)}
                onDone={() => navigate("/deployments")}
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
            <dd>{makerModel(hw?.manufacturer, hw?.model) || "—"}</dd>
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
      <LogPanel id={v.id} failedStep={failingStep(v)} failed={v.status === "failed"} />
      <p className="muted small">Record ID {v.id}</p>
    </>
  );
}

// The run's log, on request; a failed run's opens by itself, scrolled to the line where it stopped.
function LogPanel(props: { id: string; failed: boolean; failedStep: string }) {
  const [log, setLog] = useState<string | null>(null);
  const [error, setError] = useState("");
  const stop = useRef<HTMLElement | null>(null);
  const load = () =>
    get<string>(`/api/deployments/${props.id}/log`).then(
      (t) => {
        setLog(typeof t === "string" ? t : String(t));
        setError("");
      },
      (e) => setError(message(e)),
    );
  useEffect(() => {
    if (props.failed) void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.id, props.failed]);
  const lines = log === null ? [] : log.replace(/\n$/, "").split("\n");
  const at = props.failed ? failingLine(lines, props.failedStep) : -1;
  useEffect(() => {
    stop.current?.scrollIntoView({ block: "center" });
  }, [log, at]);
  return (
    <Panel title="Log" actions={<Button onClick={() => void load()}>{log === null ? "Show log" : "Refresh log"}</Button>}>
      <ErrorNote text={error} />
      {log !== null &&
        (log === "" ? (
          <Empty>The log is empty.</Empty>
        ) : (
          <pre className="log" aria-label="Deployment log">
            {lines.map((l, i) =>
              i === at ? (
                <mark key={i} className="log-stop" ref={(el) => { stop.current = el; }} aria-label="Where the run stopped">
                  {l + "\n"}
                </mark>
              ) : (
                l + "\n"
              ),
            )}
          </pre>
        ))}
    </Panel>
  );
}
