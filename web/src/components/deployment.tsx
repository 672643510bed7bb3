// How a deployment shows: its step list, a card for the bench, the assignment form and the
// confirmation of a disk wipe.
import { useMemo, useState } from "react";
import { post } from "../lib/api";
import { useAction, usePreview, useResource } from "../lib/resource";
import { isActive, machineName, makerModel, statusLabel } from "../lib/format";
import type { BuildView, Client, Deployment, Disk, NamePreview, StepState } from "../lib/types";
import { buildsForClient, diskLabel, erasableDisks, namedDisk } from "../lib/logic";
import { Badge, Button, ErrorNote, Link, Progress, Select, Swatch, TextField } from "./ui";

export function Steps(props: { steps: StepState[] | null; current?: string }) {
  if (!props.steps || props.steps.length === 0) return null;
  return (
    <ol className="steps">
      {props.steps.map((s) => (
        <li key={s.key} className={`step step-${s.status}${s.key === props.current ? " step-current" : ""}`}>
          <span className="step-dot" aria-hidden="true" />
          <span className="step-name">{s.name}</span>
          <span className="visually-hidden">: {s.status}</span>
        </li>
      ))}
    </ol>
  );
}

export function StatusBadge(props: { status: string }) {
  return <Badge status={props.status}>{statusLabel[props.status] ?? props.status}</Badge>;
}

// A machine on the bench. With selected set (true or false) it has a check box; onSelect is told
// the new state and whether shift was held.
export function MachineCard(props: {
  d: Deployment;
  onChanged?: () => void;
  selected?: boolean;
  onSelect?: (checked: boolean, shift: boolean) => void;
}) {
  const d = props.d;
  const [assigning, setAssigning] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const act = useAction();
  const hw = d.hardware;
  const after = (r: unknown) => r && props.onChanged?.();
  return (
    <article className={`machine status-${d.status}${props.selected ? " machine-selected" : ""}`} data-deployment={d.id} aria-label={machineName(d)}>
      <header className="machine-head">
        {props.selected !== undefined && (
          <input
            type="checkbox"
            className="machine-select"
            aria-label={`Select ${machineName(d)}`}
            checked={props.selected}
            onChange={() => {}}
            onClick={(e) => props.onSelect?.(e.currentTarget.checked, e.shiftKey)}
          />
        )}
        <div className="machine-title">
          <h3>
            <Link to={`/deployments/${d.id}`}>{machineName(d)}</Link>
          </h3>
          <p className="machine-sub">
            {makerModel(hw?.manufacturer, hw?.model) || "Unknown model"}
            {hw?.serial ? ` · ${hw.serial}` : ""}
          </p>
        </div>
        <StatusBadge status={d.status} />
      </header>
      {d.clientName && (
        <p className="machine-client">
          <Swatch color={d.clientColor} /> {d.clientName}
          {d.buildName ? ` · ${d.buildName}` : ""}
        </p>
      )}
      {d.status !== "waiting" && <Progress value={d.progress} label={`${machineName(d)} progress`} status={d.status} />}
      {d.warning && (
        <p className="machine-warning" role="note">
          {d.warning}
        </p>
      )}
      <p className="machine-message">{d.message}</p>
      <ConfirmedDiskNote d={d} />
      <Steps steps={d.steps} current={d.stepKey} />
      <div className="machine-actions">
        {(d.status === "waiting" || d.status === "ready") && !assigning && (
          <Button kind={d.status === "waiting" ? "primary" : "plain"} onClick={() => setAssigning(true)}>
            {d.status === "waiting" ? "Assign" : "Change build"}
          </Button>
        )}
        {isActive(d.status) && !d.diskConfirmed && d.status !== "waiting" && !confirming && (
          <Button onClick={() => setConfirming(true)}>Confirm disk wipe</Button>
        )}
        {d.status === "failed" && (
          <>
            <Button kind="primary" busy={act.busy} onClick={() => void act.run(() => post(`/api/deployments/${d.id}/retry`)).then(after)}>
              Retry
            </Button>
            <Button busy={act.busy} onClick={() => void act.run(() => post(`/api/deployments/${d.id}/dismiss`)).then(after)}>
              Dismiss
            </Button>
          </>
        )}
      </div>
      <ErrorNote text={act.error} />
      {confirming && (
        <DiskConfirmForm
          d={d}
          onDone={() => {
            setConfirming(false);
            props.onChanged?.();
          }}
          onCancel={() => setConfirming(false)}
        />
      )}
      {assigning && (
        <AssignForm
          d={d}
          onDone={() => {
            setAssigning(false);
            props.onChanged?.();
          }}
          onCancel={() => setAssigning(false)}
        />
      )}
    </article>
  );
}

// What a typed computer name becomes on Windows, said while it is typed.
export function TypedName(props: { name: string }) {
  const p = usePreview<NamePreview>("/api/naming/name", props.name.trim() === "" ? null : { computerName: props.name });
  if (!p || p.warnings.length === 0) return null;
  return (
    <div className="warn-list" role="status" aria-label="Computer name check">
      <b>Becomes {p.name}.</b>
      <ul>
        {p.warnings.map((w) => (
          <li key={w}>{w}</li>
        ))}
      </ul>
    </div>
  );
}

// "Disk 0 (serial S4EW) may be erased", when a wipe was confirmed for a named disk.
export function ConfirmedDiskNote(props: { d: Deployment }) {
  const c = props.d.confirmedDisk;
  if (!props.d.diskConfirmed || !c) return null;
  return (
    <p className="machine-sub">
      Disk {c.index} ({c.serial ? `serial ${c.serial}` : `${c.sizeBytes} bytes`}) may be erased
    </p>
  );
}

// The disk a wipe is confirmed for, among the disks the machine reported that can take Windows;
// "" leaves the question to the machine.
function DiskChoice(props: { disks: Disk[]; value: string; onChange: (v: string) => void }) {
  return (
    <Select
      label="Disk that may be erased"
      value={props.value}
      onChange={props.onChange}
      options={[
        { value: "", label: "Ask at the machine" },
        ...props.disks.map((x) => ({ value: String(x.index), label: diskLabel(x) })),
      ]}
      hint={props.disks.length === 0 ? "The machine reported no disk Windows can go on yet." : undefined}
    />
  );
}

function chosenDisk(disks: Disk[], value: string) {
  const disk = disks.find((x) => String(x.index) === value);
  return disk ? namedDisk(disk) : undefined;
}

// Confirms the wipe of one named disk.
export function DiskConfirmForm(props: { d: Deployment; onDone: (d: Deployment) => void; onCancel: () => void }) {
  const disks = erasableDisks(props.d);
  const [value, setValue] = useState(disks.length === 1 ? String(disks[0].index) : "");
  const act = useAction();
  const disk = chosenDisk(disks, value);
  return (
    <form
      className="assign"
      aria-label="Confirm disk wipe"
      onSubmit={(e) => {
        e.preventDefault();
        if (!disk) return;
        act.run(() => post<Deployment>(`/api/deployments/${props.d.id}/confirm-disk`, disk)).then((r) => r && props.onDone(r));
      }}
    >
      <DiskChoice disks={disks} value={value} onChange={setValue} />
      <ErrorNote text={act.error} />
      <div className="form-actions">
        <Button type="submit" kind="primary" busy={act.busy} disabled={!disk}>
          Confirm wipe
        </Button>
        <Button onClick={props.onCancel}>Cancel</Button>
      </div>
    </form>
  );
}

// Picks client, build and name for a machine; the wipe of one of its disks may be confirmed at once.
export function AssignForm(props: { d: Deployment; onDone: () => void; onCancel: () => void }) {
  const pick = useClientAndBuild(props.d.clientId, props.d.buildId);
  const { clientId, buildId } = pick;
  const [name, setName] = useState("");
  const disks = erasableDisks(props.d);
  // Nothing is confirmed until the technician picks the disk, even when there is only one.
  const [diskValue, setDiskValue] = useState("");
  const act = useAction();
  const disk = chosenDisk(disks, diskValue);
  return (
    <form
      className="assign"
      aria-label="Assign"
      onSubmit={(e) => {
        e.preventDefault();
        act
          .run(() =>
            post(`/api/deployments/${props.d.id}/assign`, {
              clientId,
              buildId,
              computerName: name,
              confirmDisk: disk !== undefined,
              ...(disk ? { disk } : {}),
            }),
          )
          .then((v) => v && props.onDone());
      }}
    >
      {pick.fields}
      <TextField label="Computer name" value={name} onChange={setName} placeholder="From the client's naming pattern" />
      <TypedName name={name} />
      <DiskChoice disks={disks} value={diskValue} onChange={setDiskValue} />
      <ErrorNote text={act.error || pick.error} />
      <div className="form-actions">
        <Button type="submit" kind="primary" busy={act.busy}>
          Assign
        </Button>
        <Button onClick={props.onCancel}>Cancel</Button>
      </div>
    </form>
  );
}

// The client and build of an assignment, with their pickers: the builds offered follow the client,
// and an archived client is offered only when it is the one already chosen.
export function useClientAndBuild(startClient: string, startBuild: string) {
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const builds = useResource<BuildView[]>("/api/builds", ["build"]);
  const [clientId, setClientId] = useState(startClient);
  const [buildId, setBuildId] = useState(startBuild);
  const open = (clients.data ?? []).filter((c) => !c.archived || c.id === clientId);
  const choices = useMemo(() => buildsForClient(builds.data ?? [], clientId), [builds.data, clientId]);
  const fields = (
    <>
      <Select
        label="Client"
        value={clientId}
        onChange={(v) => {
          setClientId(v);
          setBuildId("");
        }}
        options={[{ value: "", label: "Pick a client…" }, ...open.map((c) => ({ value: c.id, label: c.name }))]}
      />
      <Select
        label="Build"
        value={buildId}
        onChange={setBuildId}
        options={[{ value: "", label: "Pick a build…" }, ...choices.map((b) => ({ value: b.build.id, label: b.build.name }))]}
      />
    </>
  );
  return { clientId, buildId, fields, error: clients.error || builds.error };
}
