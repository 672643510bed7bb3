// The bench: machines imaging now and failed ones not yet looked at, today's counts, recent runs,
// health, updates and jobs; several waiting machines can be assigned at once.
import { useState } from "react";
import { post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { clickSelect, runEach, type BulkResult } from "../lib/bulk";
import { benchCounts } from "../lib/logic";
import type { Check, DeployBlocker, Deployment, Job, OpenBatch, Overview } from "../lib/types";
import { ago, machineName } from "../lib/format";
import { Badge, Button, Empty, ErrorNote, Link, Loading, PageHead, Panel, Progress, Swatch } from "../components/ui";
import { MachineCard, StatusBadge, useClientAndBuild } from "../components/deployment";

export function Bench() {
  const o = useResource<Overview>("/api/overview", [
    "deployment", "job", "health", "app", "settings", "client", "build", "image", "batch", "prestage",
  ]);
  if (!o.data) return <Loading error={o.error} />;
  const v = o.data;
  const { imaging, waiting } = benchCounts(v.active);
  return (
    <>
      <PageHead
        title="Bench"
        sub={<>Machines boot from <code>{v.serverUrl}</code></>}
        actions={<Link to="/wall" className="btn btn-plain">Wall board</Link>}
      />
      {!v.setupDone && (
        <div className="notice">
          OLVENK is not set up yet. <Link to="/setup">Finish the first-run setup</Link>
        </div>
      )}
      <div className="counts" aria-label="Today">
        <Count label="Imaging now" value={imaging} tone="info" />
        <Count label="Waiting to image" value={waiting} tone={waiting > 0 ? "warn" : "idle"} />
        <Count label="Done today" value={v.doneToday} tone="ok" />
        <Count label="Failed today" value={v.failedToday} tone={v.failedToday > 0 ? "fail" : "idle"} />
        <Count label="Health problems" value={v.healthProblems} tone={v.healthProblems > 0 ? "warn" : "idle"} to="/system" />
        <Count label="Pending updates" value={v.pendingUpdates.length} tone={v.pendingUpdates.length > 0 ? "warn" : "idle"} to="/apps" />
      </div>
      <DeployBanner blockers={v.deployBlockers ?? []} />
      {(v.networkAlerts ?? []).map((c) => (
        <NetworkBanner key={c.key} c={c} />
      ))}
      {(v.batches ?? []).map((b) => (
        <BatchStrip key={b.id} b={b} onClosed={o.reload} />
      ))}
      <BenchMachines active={v.active} failed={v.failed ?? []} onChanged={o.reload} />
      <div className="columns">
        <Panel title="Recent" actions={<Link to="/deployments">All deployments</Link>}>
          {v.recent.length === 0 ? (
            <Empty>No finished deployments yet.</Empty>
          ) : (
            <table className="table">
              <thead>
                <tr>
                  <th>Machine</th>
                  <th>Client</th>
                  <th>Status</th>
                  <th>When</th>
                </tr>
              </thead>
              <tbody>
                {v.recent.map((d) => (
                  <tr key={d.id}>
                    <td>
                      <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link>
                    </td>
                    <td>
                      {d.clientName ? (
                        <>
                          <Swatch color={d.clientColor} /> {d.clientName}
                        </>
                      ) : (
                        "—"
                      )}
                    </td>
                    <td>
                      <StatusBadge status={d.status} />
                    </td>
                    <td>{ago(d.finished || d.updated)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Panel>
        <div className="stack">
          <Panel title="Pending updates">
            {v.pendingUpdates.length === 0 ? (
              <Empty>Every application is current.</Empty>
            ) : (
              <ul className="list">
                {v.pendingUpdates.map((u) => (
                  <li key={u.id}>
                    <Link to={`/apps/${u.id}`}>{u.name}</Link> {u.pilot && <Badge status="info">pilot</Badge>}
                    <div className="muted">{u.status}</div>
                  </li>
                ))}
              </ul>
            )}
          </Panel>
          <Panel title="Jobs">
            <JobList jobs={v.jobs ?? []} />
          </Panel>
        </div>
      </div>
    </>
  );
}

// The machines on the bench: failed runs first (red, until a technician dismisses or retries
// them), then the active ones. Waiting machines can be selected (shift-click selects a range) and
// assigned together.
function BenchMachines(props: { active: Deployment[]; failed: Deployment[]; onChanged: () => void }) {
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [anchor, setAnchor] = useState<string | null>(null);
  const waiting = props.active.filter((d) => d.status === "waiting").map((d) => d.id);
  // A machine that is no longer waiting drops out of the selection.
  const chosen = waiting.filter((id) => selected.has(id));
  const count = props.active.length + props.failed.length;
  return (
    <Panel
      title={`Machines (${count})`}
      actions={
        waiting.length > 1 && (
          <Button small onClick={() => setSelected(new Set(chosen.length === waiting.length ? [] : waiting))}>
            {chosen.length === waiting.length ? "Clear selection" : "Select all waiting"}
          </Button>
        )
      }
    >
      {chosen.length > 0 && (
        <BulkAssign
          ids={chosen}
          names={new Map(props.active.map((d) => [d.id, machineName(d)]))}
          onDone={(left) => {
            setSelected(new Set(left));
            props.onChanged();
          }}
        />
      )}
      {count === 0 ? (
        <Empty>No machines are imaging. Network boot a machine and choose “Start OLVENK”.</Empty>
      ) : (
        <div className="machines">
          {props.failed.map((d) => (
            <MachineCard key={d.id} d={d} onChanged={props.onChanged} />
          ))}
          {props.active.map((d) => (
            <MachineCard
              key={d.id}
              d={d}
              onChanged={props.onChanged}
              selected={d.status === "waiting" ? selected.has(d.id) : undefined}
              onSelect={(checked, shift) => {
                setSelected(clickSelect(waiting, selected, d.id, checked, shift, anchor));
                setAnchor(d.id);
              }}
            />
          ))}
        </div>
      )}
    </Panel>
  );
}

// One client and build for every selected machine, each named by the client's pattern; the
// disks are confirmed at each machine.
function BulkAssign(props: { ids: string[]; names: Map<string, string>; onDone: (left: string[]) => void }) {
  const pick = useClientAndBuild("", "");
  const { clientId, buildId } = pick;
  const [done, setDone] = useState<number | null>(null);
  const [results, setResults] = useState<BulkResult[]>([]);
  const failed = results.filter((r) => r.error);
  const assign = async () => {
    setResults([]);
    setDone(0);
    const res = await runEach(
      props.ids,
      (id) => post(`/api/deployments/${id}/assign`, { clientId, buildId, computerName: "", confirmDisk: false }),
      setDone,
    );
    setDone(null);
    setResults(res);
    props.onDone(res.filter((r) => r.error).map((r) => r.id));
  };
  return (
    <form
      className="bulk"
      aria-label="Assign the selected machines"
      onSubmit={(e) => {
        e.preventDefault();
        void assign();
      }}
    >
      <b>
        {props.ids.length} machine{props.ids.length === 1 ? "" : "s"} selected
      </b>
      {pick.fields}
      <Button type="submit" kind="primary" busy={done !== null} disabled={!clientId || !buildId}>
        {done !== null ? `Assigning ${done + 1} of ${props.ids.length}…` : `Assign ${props.ids.length}`}
      </Button>
      <p className="muted small">Names come from the client's naming pattern; each disk is confirmed at its machine.</p>
      {failed.length > 0 && (
        <ul className="error-list" role="alert">
          {failed.map((r) => (
            <li key={r.id}>
              {props.names.get(r.id) ?? r.id}: {r.error}
            </li>
          ))}
        </ul>
      )}
      <ErrorNote text={pick.error} />
    </form>
  );
}

// Another DHCP or PXE server on the bench network, with what to do about it.
function NetworkBanner(props: { c: Check }) {
  return (
    <div className={`banner tone-${props.c.status === "fail" ? "fail" : "warn"}`} role="alert" aria-label="Bench network">
      <b>{props.c.message}</b>
      {props.c.fix && <div>{props.c.fix}</div>}
    </div>
  );
}

// Where each missing piece is mended.
const blockerLink: Record<string, { to: string; label: string }> = {
  image: { to: "/images", label: "Import an ISO" },
  wimboot: { to: "/settings", label: "Upload wimboot" },
};

// One banner while deployments cannot start: each missing piece with its fix, as the boot menu
// names them.
function DeployBanner(props: { blockers: DeployBlocker[] }) {
  if (props.blockers.length === 0) return null;
  return (
    <div className="banner tone-fail" role="alert" aria-label="Deployments cannot start">
      <b>Deployments cannot start:</b>
      <ul>
        {props.blockers.map((b) => (
          <li key={b.key}>
            {b.reason}: {b.fix}.{" "}
            {blockerLink[b.key] && <Link to={blockerLink[b.key].to}>{blockerLink[b.key].label}</Link>}
          </li>
        ))}
      </ul>
    </div>
  );
}

// An open batch: where the next machines that boot will go, and a way to close it.
function BatchStrip(props: { b: OpenBatch; onClosed: () => void }) {
  const act = useAction();
  const b = props.b;
  return (
    <div className="batch-strip" role="status" aria-label={`Batch ${b.name}`}>
      <span>
        Next {b.next} machine{b.next === 1 ? "" : "s"} → <b>{b.clientName || "a deleted client"}</b> ·{" "}
        {b.buildName || "a deleted build"}
      </span>
      <span className="muted small">{b.name}</span>
      <Button small busy={act.busy} onClick={() => void act.run(() => post(`/api/batches/${b.id}/stop`)).then((r) => r && props.onClosed())}>
        Close
      </Button>
      {act.error && <span className="error-note error-inline">{act.error}</span>}
    </div>
  );
}

function Count(props: { label: string; value: number; tone: string; to?: string }) {
  const body = (
    <>
      <span className="count-value">{props.value}</span>
      <span className="count-label">{props.label}</span>
    </>
  );
  return props.to ? (
    <Link to={props.to} className={`count tone-${props.tone}`}>
      {body}
    </Link>
  ) : (
    <div className={`count tone-${props.tone}`}>{body}</div>
  );
}

export function JobList(props: { jobs: Job[] }) {
  if (props.jobs.length === 0) return <Empty>No background jobs yet.</Empty>;
  return (
    <ul className="jobs">
      {props.jobs.map((j) => (
        <li key={j.id} className="job">
          <div className="job-head">
            <span className="job-title">{j.title}</span>
            <Badge status={j.status} />
          </div>
          {(j.status === "running" || j.status === "queued") && <Progress value={j.progress} label={j.title} />}
          {j.message && <div className="muted">{j.message}</div>}
        </li>
      ))}
    </ul>
  );
}
