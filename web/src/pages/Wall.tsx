// The wall board: a large-screen view of machines imaging and finished today.
import { useEffect, useState } from "react";
import { useResource } from "../lib/resource";
import type { Overview } from "../lib/types";
import { isZeroTime, machineName, statusLabel } from "../lib/format";
import { benchCounts } from "../lib/logic";
import { Link, Loading, Progress, Swatch } from "../components/ui";

export function Wall() {
  const o = useResource<Overview>("/api/overview", ["deployment", "settings"]);
  const [now, setNow] = useState(new Date());
  useEffect(() => {
    const t = setInterval(() => setNow(new Date()), 15000);
    return () => clearInterval(t);
  }, []);
  if (!o.data) return <Loading error={o.error} />;
  const v = o.data;
  const startOfDay = new Date(now);
  startOfDay.setHours(0, 0, 0, 0);
  const today = v.recent.filter((d) => !isZeroTime(d.finished) && new Date(d.finished) >= startOfDay);
  return (
    <div className="wall">
      <header className="wall-head">
        <h1>OLVENK</h1>
        <div className="wall-counts">
          <span>
            <b>{benchCounts(v.active).imaging}</b> imaging
          </span>
          <span className="tone-ok">
            <b>{v.doneToday}</b> done today
          </span>
          <span className={v.failedToday ? "tone-fail" : ""}>
            <b>{v.failedToday}</b> failed
          </span>
        </div>
        <time>{now.toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" })}</time>
        <Link to="/" className="wall-exit">
          Exit
        </Link>
      </header>
      <div className="wall-grid">
        {v.active.map((d) => (
          <article key={d.id} className={`wall-card status-${d.status}`}>
            <h2>{machineName(d)}</h2>
            <p className="wall-client">
              {d.clientName ? (
                <>
                  <Swatch color={d.clientColor} /> {d.clientName}
                </>
              ) : (
                "Waiting for a client"
              )}
            </p>
            <Progress value={d.progress} status={d.status} label={machineName(d)} />
            <p className="wall-step">
              {statusLabel[d.status] ?? d.status}
              {d.steps?.find((s) => s.key === d.stepKey)?.name ? ` · ${d.steps.find((s) => s.key === d.stepKey)!.name}` : ""}
            </p>
          </article>
        ))}
        {v.active.length === 0 && <p className="wall-empty">No machines imaging</p>}
      </div>
      {today.length > 0 && (
        <section className="wall-done">
          <h2>Finished today</h2>
          <ul>
            {today.map((d) => (
              <li key={d.id} className={`status-${d.status}`}>
                {machineName(d)} <span>{statusLabel[d.status]}</span>
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
