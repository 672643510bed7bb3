// How a deployment shows: its step list, a card for the bench, and the assignment form.
import { useMemo, useState } from "react";
import { post } from "../lib/api";
import { useAction, usePreview, useResource } from "../lib/resource";
import { isActive, machineName, makerModel, statusLabel } from "../lib/format";
import type { BuildView, Client, Deployment, NamePreview, StepState } from "../lib/types";
import { buildsForClient } from "../lib/logic";
import { Badge, Button, Check, ErrorNote, Link, Progress, Select, Swatch, TextField } from "./ui";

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

export function MachineCard(props: { d: Deployment; onChanged?: () => void }) {
  const d = props.d;
  const [assigning, setAssigning] = useState(false);
  const act = useAction();
  const hw = d.hardware;
  return (
    <article className={`machine status-${d.status}`} data-deployment={d.id} aria-label={machineName(d)}>
      <header className="machine-head">
        <div>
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
      <p className="machine-message">{d.message}</p>
      <Steps steps={d.steps} current={d.stepKey} />
      <div className="machine-actions">
        {(d.status === "waiting" || d.status === "ready") && !assigning && (
          <Button kind={d.status === "waiting" ? "primary" : "plain"} onClick={() => setAssigning(true)}>
            {d.status === "waiting" ? "Assign" : "Change build"}
          </Button>
        )}
        {isActive(d.status) && !d.diskConfirmed && d.status !== "waiting" && (
          <Button
            busy={act.busy}
            onClick={() => act.run(() => post(`/api/deployments/${d.id}/confirm-disk`)).then(() => props.onChanged?.())}
          >
            Confirm disk wipe
          </Button>
        )}
      </div>
      <ErrorNote text={act.error} />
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

// Picks client, build and name for a machine; the machine's disk may be confirmed at once.
export function AssignForm(props: { d: Deployment; onDone: () => void; onCancel: () => void }) {
  const clients = useResource<Client[]>("/api/clients", ["client"]);
  const builds = useResource<BuildView[]>("/api/builds", ["build"]);
  const [clientId, setClientId] = useState(props.d.clientId);
  const [buildId, setBuildId] = useState(props.d.buildId);
  const [name, setName] = useState("");
  const [confirm, setConfirm] = useState(true);
  const act = useAction();
  const open = (clients.data ?? []).filter((c) => !c.archived || c.id === clientId);
  const choices = useMemo(() => buildsForClient(builds.data ?? [], clientId), [builds.data, clientId]);
  const hasOs = (props.d.hardware?.disks ?? []).some((x) => x.hasOs);
  return (
    <form
      className="assign"
      aria-label="Assign"
      onSubmit={(e) => {
        e.preventDefault();
        act
          .run(() => post(`/api/deployments/${props.d.id}/assign`, { clientId, buildId, computerName: name, confirmDisk: confirm }))
          .then((v) => v && props.onDone());
      }}
    >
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
      <TextField label="Computer name" value={name} onChange={setName} placeholder="From the client's naming pattern" />
      <TypedName name={name} />
      <Check
        label="Confirm the disk may be erased"
        checked={confirm}
        onChange={setConfirm}
        hint={hasOs ? "This machine already holds Windows." : undefined}
      />
      <ErrorNote text={act.error || clients.error || builds.error} />
      <div className="form-actions">
        <Button type="submit" kind="primary" busy={act.busy}>
          Assign
        </Button>
        <Button onClick={props.onCancel}>Cancel</Button>
      </div>
    </form>
  );
}
