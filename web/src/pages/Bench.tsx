// The bench: machines imaging now, today's counts, recent runs, health, updates and jobs.
import { useResource } from "../lib/resource";
import type { Job, Overview } from "../lib/types";
import { ago, machineName } from "../lib/format";
import { Empty, Link, Loading, PageHead, Panel, Progress, Swatch, Badge } from "../components/ui";
import { MachineCard, StatusBadge } from "../components/deployment";
import { BenchNetworkBootPanel } from "../components/netboot";

export function Bench() {
  const o = useResource<Overview>("/api/overview", ["deployment", "job", "health", "app", "settings", "client", "build", "image"]);
  if (!o.data) return <Loading error={o.error} />;
  const v = o.data;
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
        <Count label="Imaging now" value={v.active.length} tone="info" />
        <Count label="Done today" value={v.doneToday} tone="ok" />
        <Count label="Failed today" value={v.failedToday} tone={v.failedToday > 0 ? "fail" : "idle"} />
        <Count label="Health problems" value={v.healthProblems} tone={v.healthProblems > 0 ? "warn" : "idle"} to="/system" />
        <Count label="Pending updates" value={v.pendingUpdates.length} tone={v.pendingUpdates.length > 0 ? "warn" : "idle"} to="/apps" />
      </div>
      {v.counts.images === 0 && (
        <div className="notice">
          No Windows image yet. <Link to="/images">Add a Windows ISO and import it</Link> before machines can be assigned.
        </div>
      )}
      <Panel title={`Active (${v.active.length})`}>
        {v.active.length === 0 ? (
          <Empty>No machines are imaging. Network boot a machine and choose “Start OLVENK”.</Empty>
        ) : (
          <div className="machines">
            {v.active.map((d) => (
              <MachineCard key={d.id} d={d} onChanged={o.reload} />
            ))}
          </div>
        )}
      </Panel>
      <BenchNetworkBootPanel netboot={v.netboot} machines={[...v.active, ...v.recent]} />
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
