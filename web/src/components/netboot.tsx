// The Secure Boot path on the dashboard: whether the next network boot of a machine is answered,
// the technician's "Network boot next time", and the bench's list of who will be answered.
import { post } from "../lib/api";
import { useAction, useResource } from "../lib/resource";
import { machineName } from "../lib/format";
import type { BenchNetworkBoot, BootAnswer, Deployment, DeviceNetworkBoot } from "../lib/types";
import { Badge, Button, ErrorNote, Link, Panel } from "./ui";

const answerText: Record<BootAnswer, string> = {
  next: "Network boots next time (once)",
  deployment: "Network boots: its deployment needs Windows PE",
  prestage: "Network boots: pre-staged",
  batch: "Network boots: an open batch takes it",
  new: "Network boots: a new machine",
  "": "Boots its disk",
};

export function bootAnswerText(a: BootAnswer): string {
  return answerText[a] ?? answerText[""];
}

// On a machine's page: what its next network boot does, and the button that lets it boot Windows
// PE once although it has nothing to do.
export function NetworkBootPanel(props: { deviceId: string }) {
  const r = useResource<DeviceNetworkBoot>(
    props.deviceId ? `/api/devices/${props.deviceId}/network-boot` : null,
    ["device", "deployment", "prestage", "batch", "settings"],
  );
  const act = useAction();
  const v = r.data;
  if (!v || !v.secureBootPath) return null;
  const set = (next: boolean) =>
    act.run(() => post<DeviceNetworkBoot>(`/api/devices/${props.deviceId}/network-boot`, { next })).then((x) => x && r.setData(x));
  return (
    <Panel
      title="Network boot"
      actions={
        v.networkBootNext ? (
          <Button busy={act.busy} onClick={() => set(false)}>
            Cancel network boot next time
          </Button>
        ) : (
          <Button busy={act.busy} onClick={() => set(true)}>
            Network boot next time
          </Button>
        )
      }
    >
      <p>
        <Badge status={v.answer ? "ready" : "idle"}>{bootAnswerText(v.answer)}</Badge>
      </p>
      <p className="muted small">
        On the Secure Boot path a machine with nothing to do is not answered and boots its disk. “Network boot next time” starts
        Windows PE at its next network boot, once.
      </p>
      <ErrorNote text={act.error} />
    </Panel>
  );
}

// On the bench: which of the machines listed there the Secure Boot path will answer.
export function BenchNetworkBootPanel(props: { netboot?: BenchNetworkBoot; machines: Deployment[] }) {
  const nb = props.netboot;
  if (!nb || !nb.secureBootPath) return null;
  const seen = new Set<string>();
  const rows = props.machines.filter((d) => d.deviceId && !seen.has(d.deviceId) && seen.add(d.deviceId));
  return (
    <Panel title="Next network boot (Secure Boot path)">
      <p className="muted small">
        {nb.answerNewMachines
          ? "Machines OLVENK has not seen yet are answered."
          : "Machines OLVENK has not seen yet are not answered unless pre-staged or taken by an open batch."}
      </p>
      {rows.length > 0 && (
        <ul className="list" aria-label="Next network boot">
          {rows.map((d) => {
            const a = nb.answers[d.deviceId] ?? "";
            return (
              <li key={d.deviceId}>
                <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link> <Badge status={a ? "ready" : "idle"}>{bootAnswerText(a)}</Badge>
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
