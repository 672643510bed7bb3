// System: health checks, services with hints and restart, incidents, backups, recent boots,
// storage, jobs, the server log and the audit trail.
import { useEffect, useState } from "react";
import { get, message, post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import type { AuditEntry, BackupMade, Check, Job, SystemView } from "../lib/types";
import { bytes, dateTime, duration } from "../lib/format";
import { Badge, Button, Empty, ErrorNote, Loading, Notice, PageHead, Panel, Tabs } from "../components/ui";
import { JobList } from "./Bench";

export function System() {
  const sys = useResource<SystemView>("/api/system", ["health", "job"]);
  const jobs = useResource<Job[]>("/api/jobs", ["job"]);
  const [tab, setTab] = useState("health");
  const act = useAction();
  const [note, setNote] = useState("");
  if (!sys.data) return <Loading error={sys.error} />;
  const v = sys.data;
  const checks = v.checks ?? [];
  const bad = checks.filter((c) => c.status !== "ok").length;
  return (
    <>
      <PageHead
        title="System"
        sub={`OLVENK ${v.version} on ${v.host} · up ${duration(v.uptime)}`}
        actions={
          <Button
            kind="primary"
            busy={act.busy}
            onClick={() => act.run(() => post<Check[]>("/api/system/check")).then((r) => r && (setNote("Checks ran"), sys.reload()))}
          >
            Run checks now
          </Button>
        }
      />
      <ErrorNote text={act.error} />
      <Notice text={note} />
      <Tabs
        value={tab}
        onChange={setTab}
        tabs={[
          { key: "health", label: bad ? `Health (${bad})` : "Health" },
          { key: "services", label: "Services" },
          { key: "backups", label: "Backups" },
          { key: "activity", label: "Boots and jobs" },
          { key: "log", label: "Server log" },
          { key: "audit", label: "Audit trail" },
        ]}
      />
      {tab === "health" && (
        <>
          <Panel title={`Checks · ${dateTime(v.checkedAt)}`}>
            <ul className="checks">
              {checks.map((c) => (
                <li key={c.key} className={`check-row tone-${c.status === "ok" ? "ok" : c.status === "warn" ? "warn" : "fail"}`}>
                  <Badge status={c.status} />
                  <div>
                    <b>{c.name}</b>
                    <div>{c.message}</div>
                    {c.fix && <div className="hint">Fix: {c.fix}</div>}
                    {c.fixed && <div className="hint">Done: {c.fixed}</div>}
                  </div>
                </li>
              ))}
            </ul>
          </Panel>
          <div className="columns">
            <Panel title="Storage">
              <Storage storage={v.storage} />
            </Panel>
            <Panel title="Incidents">
              {(v.incidents ?? []).length === 0 ? (
                <Empty>No incidents.</Empty>
              ) : (
                <ul className="list incidents">
                  {v.incidents!.map((i) => (
                    <li key={i.id}>
                      <Badge status={i.resolved ? "ok" : i.severity === "error" ? "fail" : i.severity === "warning" ? "warn" : "info"}>
                        {i.resolved ? "resolved" : i.severity}
                      </Badge>{" "}
                      <b>{i.check}</b> {i.message}
                      <div className="muted small">
                        {dateTime(i.time)} · {i.source}
                        {i.action ? ` · ${i.action}` : ""}
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </Panel>
          </div>
        </>
      )}
      {tab === "services" && (
        <Panel title="Services">
          <ul className="checks">
            {(v.subsystems ?? []).map((s) => (
              <li key={s.key} className={`check-row tone-${s.state === "running" ? "ok" : s.state === "failed" ? "fail" : "idle"}`}>
                <Badge status={s.state === "running" ? "ok" : s.state === "failed" ? "fail" : "idle"}>{s.state}</Badge>
                <div>
                  <b>{s.name}</b>
                  <div className="muted small">
                    since {dateTime(s.since)}
                    {s.restarts ? ` · ${s.restarts} restarts` : ""}
                  </div>
                  {s.error && <div className="error-text">{s.error}</div>}
                  {s.hint && <div className="hint">{s.hint}</div>}
                </div>
                {!["http", "https"].includes(s.key) && (
                  <Button small onClick={() => act.run(() => post(`/api/system/restart/${s.key}`)).then((r) => r && sys.reload())}>
                    Restart
                  </Button>
                )}
              </li>
            ))}
          </ul>
        </Panel>
      )}
      {tab === "backups" && (
        <Panel
          title="Backups"
          actions={
            <Button
              busy={act.busy}
              onClick={() => act.run(() => post<BackupMade>("/api/system/backup")).then((r) => r && (setNote(`Backup ${r.name} written`), sys.reload()))}
            >
              Back up now
            </Button>
          }
        >
          {(v.backups ?? []).length === 0 ? (
            <Empty>No backups yet.</Empty>
          ) : (
            <table className="table">
              <tbody>
                {v.backups!.map((b) => (
                  <tr key={b.name}>
                    <td className="mono">{b.name}</td>
                    <td>{bytes(b.size)}</td>
                    <td>{dateTime(b.time)}</td>
                    <td>
                      <a href={`/api/system/backups/${encodeURIComponent(b.name)}`} download>
                        Download
                      </a>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Panel>
      )}
      {tab === "activity" && (
        <div className="columns">
          <Panel title="Recent network boots">
            {(v.recentBoots ?? []).length === 0 ? <Empty>No machine has booted from this server yet.</Empty> : <pre className="log">{v.recentBoots!.join("\n")}</pre>}
          </Panel>
          <Panel title="Jobs">
            <JobList jobs={(jobs.data ?? []).slice(0, 30)} />
          </Panel>
        </div>
      )}
      {tab === "log" && <ServerLog />}
      {tab === "audit" && <Audit />}
    </>
  );
}

function Storage(props: { storage: Record<string, number> | null }) {
  const entries = Object.entries(props.storage ?? {});
  if (entries.length === 0) return <Empty>Nothing stored yet.</Empty>;
  const total = entries.reduce((s, [, n]) => s + n, 0) || 1;
  return (
    <ul className="storage">
      {entries.map(([k, n]) => (
        <li key={k}>
          <span className="storage-name">{k}</span>
          <span className="storage-bar">
            <span style={{ width: `${Math.max(1, (n / total) * 100)}%` }} />
          </span>
          <span className="num">{bytes(n)}</span>
        </li>
      ))}
    </ul>
  );
}

function ServerLog() {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState("");
  const load = () =>
    get<string>("/api/system/log").then(
      (t) => {
        setText(String(t));
        setError("");
      },
      (e) => setError(message(e)),
    );
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <Panel title="Server log (last 256 KB)" actions={<Button onClick={load}>Refresh</Button>}>
      <ErrorNote text={error} />
      {text !== null && <pre className="log log-tall">{text}</pre>}
    </Panel>
  );
}

function Audit() {
  const audit = useResource<AuditEntry[]>("/api/audit");
  if (!audit.data) return <Loading error={audit.error} />;
  return (
    <Panel title="Audit trail">
      <table className="table">
        <thead>
          <tr>
            <th>When</th>
            <th>Who</th>
            <th>What</th>
            <th>Target</th>
            <th>Details</th>
          </tr>
        </thead>
        <tbody>
          {audit.data.map((a) => (
            <tr key={a.id}>
              <td>{dateTime(a.time)}</td>
              <td className="mono">{a.actor}</td>
              <td>{a.action}</td>
              <td>{a.target}</td>
              <td className="muted">{a.details}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Panel>
  );
}
