// Clients: the list, and one client with every field, its secrets, variables, clone and archive.
import { useEffect, useState } from "react";
import { del, post, put } from "../lib/api";
import { useAction, usePreview, useResource } from "../lib/resource";
import { navigate } from "../lib/router";
import { blankClient, clientBody, timeZoneChoices, type SecretEdit } from "../lib/logic";
import type { BuildView, Client, PatternPreview, TimeZones, Variable } from "../lib/types";
import {
  Badge, Button, Check, ConfirmButton, Empty, ErrorNote, Form, Link, Listing, Loading, Notice, PageHead, Panel, Select, Swatch, TextArea, TextField,
  NumberField, Field,
} from "../components/ui";

export function Clients() {
  const list = useResource<Client[]>("/api/clients", ["client", "deployment", "build"]);
  const [archived, setArchived] = useState(false);
  const rows = (list.data ?? []).filter((c) => archived || !c.archived);
  return (
    <>
      <PageHead
        title="Clients"
        actions={
          <Button kind="primary" onClick={() => navigate("/clients/new")}>
            New client
          </Button>
        }
      />
      <Check label="Show archived clients" checked={archived} onChange={setArchived} />
      <Listing data={list.data ? rows : undefined} error={list.error} empty="No clients yet. Add the customers whose machines you image.">
        {(items) => (
          <table className="table">
            <thead>
              <tr>
                <th>Client</th>
                <th>Code</th>
                <th>Naming</th>
                <th>Join</th>
                <th className="num">Builds</th>
                <th className="num">Deployed</th>
              </tr>
            </thead>
            <tbody>
              {items.map((c) => (
                <tr key={c.id} className={c.archived ? "archived" : undefined}>
                  <td>
                    <Swatch color={c.color} /> <Link to={`/clients/${c.id}`}>{c.name}</Link>
                    {c.archived && <Badge status="idle">archived</Badge>}
                  </td>
                  <td className="mono">{c.code}</td>
                  <td className="mono">{c.namingPattern}</td>
                  <td>{c.joinType === "domain" ? c.domain : c.workgroup || "Workgroup"}</td>
                  <td className="num">{c.builds}</td>
                  <td className="num">{c.deployed}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Listing>
    </>
  );
}

const noSecret = (): SecretEdit => ({ value: "", clear: false });

function SecretField(props: { label: string; isSet: boolean; edit: SecretEdit; onChange: (e: SecretEdit) => void; type?: string }) {
  return (
    <div className="field secret-field">
      <TextField
        label={props.label}
        type={props.type ?? "password"}
        value={props.edit.value}
        onChange={(v) => props.onChange({ value: v, clear: false })}
        placeholder={props.isSet && !props.edit.clear ? "Stored — type to replace" : "Not set"}
        autoComplete="new-password"
        hint={props.isSet ? (props.edit.clear ? "Will be cleared when you save" : "A value is stored") : undefined}
      />
      {props.isSet && (
        <Check label={`Clear the stored ${props.label.toLowerCase()}`} checked={props.edit.clear} onChange={(v) => props.onChange({ value: "", clear: v })} />
      )}
    </div>
  );
}

// Windows' own time zones; a stored value outside them is shown as the error it is.
function TimeZoneField(props: { value: string; zones: TimeZones | undefined; onChange: (v: string) => void }) {
  const known = !props.zones || props.value === "" || props.zones.zones.some((z) => z.id === props.value);
  return (
    <div className="field">
      <Select
        label="Time zone"
        value={props.value}
        onChange={props.onChange}
        options={timeZoneChoices(props.zones?.zones ?? [], props.value)}
        hint={props.zones && props.value === props.zones.server ? "This server's own time zone" : undefined}
      />
      {!known && <ErrorNote text={`"${props.value}" is not a Windows time zone, so Windows setup would stop on it. Pick one from the list.`} />}
    </div>
  );
}

// The name the pattern gives a sample machine, and what can go wrong with it on Windows.
function NamingPreview(props: { c: Client }) {
  const p = usePreview<PatternPreview>("/api/naming/pattern", {
    pattern: props.c.namingPattern,
    code: props.c.code,
    name: props.c.name,
    sequence: props.c.nextSequence,
  });
  if (!p) return null;
  return (
    <div className="field-wide naming-preview" aria-label="Name preview">
      <p>
        An {p.machine} is named <b className="mono">{p.name}</b>
      </p>
      {p.warnings.length > 0 && (
        <ul className="warn-list" role="status">
          {p.warnings.map((w) => (
            <li key={w}>{w}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function ClientDetail(props: { id: string }) {
  const isNew = props.id === "new";
  const loaded = useResource<Client>(isNew ? null : `/api/clients/${props.id}`);
  const builds = useResource<BuildView[]>(isNew ? null : "/api/builds", ["build"]);
  const zones = useResource<TimeZones>("/api/timezones");
  const [c, setC] = useState<Client | null>(isNew ? blankClient() : null);
  const [secrets, setSecrets] = useState({ localAdminPassword: noSecret(), domainPassword: noSecret(), productKey: noSecret() });
  const [saved, setSaved] = useState("");
  const [cloneName, setCloneName] = useState("");
  const act = useAction();

  useEffect(() => {
    if (loaded.data) setC(loaded.data);
  }, [loaded.data]);
  useEffect(() => {
    if (isNew) setC(blankClient());
  }, [isNew]);
  // A new client starts in this server's time zone.
  useEffect(() => {
    if (isNew && zones.data) setC((x) => (x && x.timeZone === "" ? { ...x, timeZone: zones.data!.server } : x));
  }, [isNew, zones.data]);

  if (!c) return <Loading error={loaded.status === 404 ? "This client no longer exists." : loaded.error} />;
  const set = <K extends keyof Client>(k: K, v: Client[K]) => {
    setC({ ...c, [k]: v });
    setSaved("");
  };
  const setVar = (i: number, v: Partial<Variable>) => set("variables", c.variables.map((x, j) => (j === i ? { ...x, ...v } : x)));

  const save = async () => {
    setSaved("");
    const body = clientBody(c, secrets);
    const r = await act.run(() => (isNew ? post<Client>("/api/clients", body) : put<Client>(`/api/clients/${c.id}`, body)));
    if (!r) return;
    setC(r);
    setSecrets({ localAdminPassword: noSecret(), domainPassword: noSecret(), productKey: noSecret() });
    setSaved("Saved");
    if (isNew) navigate(`/clients/${r.id}`, true);
  };
  const own = (builds.data ?? []).filter((b) => b.build.clientId === c.id);

  return (
    <>
      <PageHead
        title={isNew ? "New client" : c.name || "Client"}
        sub={!isNew && `${c.deployed} machines deployed · ${c.builds} builds`}
        actions={<Link to="/clients">All clients</Link>}
      />
      <Form label="Client" onSubmit={() => void save()}>
        <Panel title="Client">
          <div className="grid">
            <TextField label="Name" value={c.name} onChange={(v) => set("name", v)} autoFocus={isNew} />
            <TextField label="Code" value={c.code} onChange={(v) => set("code", v)} hint="Short code; made from the name when empty" mono />
            <Field label="Colour">
              {(id) => <input id={id} type="color" value={c.color || "#3b82f6"} onChange={(e) => set("color", e.target.value)} />}
            </Field>
            <TextField label="Organization" value={c.organization} onChange={(v) => set("organization", v)} hint="Registered organization in Windows" />
            <TextArea label="Notes" value={c.notes} onChange={(v) => set("notes", v)} />
          </div>
        </Panel>
        <Panel title="Computer names">
          <div className="grid">
            <TextField
              label="Naming pattern"
              value={c.namingPattern}
              onChange={(v) => set("namingPattern", v)}
              mono
              hint="{CLIENT}, {SERIAL}, {MODEL}, {#} for a sequence number…"
            />
            <NumberField label="Next sequence number" value={c.nextSequence} onChange={(v) => set("nextSequence", v)} min={1} />
            <NamingPreview c={c} />
          </div>
        </Panel>
        <Panel title="Windows">
          <div className="grid">
            <TimeZoneField value={c.timeZone} zones={zones.data} onChange={(v) => set("timeZone", v)} />
            <TextField label="Locale" value={c.locale} onChange={(v) => set("locale", v)} placeholder="en-US" />
            <TextField label="Keyboard" value={c.keyboard} onChange={(v) => set("keyboard", v)} placeholder="0409:00000409" />
            <SecretField
              label="Product key"
              type="text"
              isSet={c.productKeySet}
              edit={secrets.productKey}
              onChange={(e) => setSecrets({ ...secrets, productKey: e })}
            />
          </div>
        </Panel>
        <Panel title="Local administrator">
          <div className="grid">
            <TextField label="Account name" value={c.localAdmin} onChange={(v) => set("localAdmin", v)} placeholder="Administrator" />
            <Check
              label="Generate a random password for every machine"
              checked={c.randomizeAdmin}
              onChange={(v) => set("randomizeAdmin", v)}
              hint="Reveal it later on the deployment's page."
            />
            <SecretField
              label="Password"
              isSet={c.localAdminPasswordSet}
              edit={secrets.localAdminPassword}
              onChange={(e) => setSecrets({ ...secrets, localAdminPassword: e })}
            />
            {c.randomizeAdmin && ((c.localAdminPasswordSet && !secrets.localAdminPassword.clear) || secrets.localAdminPassword.value !== "") && (
              <p className="field-wide warn-note" role="status">
                Both are set: every machine gets a random password, and the typed one is not used. Untick “Generate a random
                password” to give machines the typed password.
              </p>
            )}
          </div>
        </Panel>
        <Panel title="Join">
          <div className="grid">
            <Select
              label="Join"
              value={c.joinType === "domain" ? "domain" : "workgroup"}
              onChange={(v) => set("joinType", v)}
              options={[
                { value: "workgroup", label: "Workgroup" },
                { value: "domain", label: "Domain" },
              ]}
            />
            {c.joinType === "domain" ? (
              <>
                <TextField label="Domain" value={c.domain} onChange={(v) => set("domain", v)} />
                <TextField label="Organizational unit" value={c.domainOU} onChange={(v) => set("domainOU", v)} mono />
                <TextField label="Join account" value={c.domainUser} onChange={(v) => set("domainUser", v)} />
                <SecretField
                  label="Join password"
                  isSet={c.domainPasswordSet}
                  edit={secrets.domainPassword}
                  onChange={(e) => setSecrets({ ...secrets, domainPassword: e })}
                />
              </>
            ) : (
              <TextField label="Workgroup" value={c.workgroup} onChange={(v) => set("workgroup", v)} />
            )}
          </div>
        </Panel>
        <Panel
          title="Variables"
          actions={
            <Button small onClick={() => set("variables", [...(c.variables ?? []), { name: "", value: "", secret: false }])}>
              Add variable
            </Button>
          }
        >
          {(c.variables ?? []).length === 0 ? (
            <Empty>No variables. Scripts and naming patterns can use client variables.</Empty>
          ) : (
            <table className="table vars">
              <thead>
                <tr>
                  <th>Name</th>
                  <th>Value</th>
                  <th>Secret</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {c.variables.map((v, i) => (
                  <tr key={i}>
                    <td>
                      <input aria-label="Variable name" className="mono" value={v.name} onChange={(e) => setVar(i, { name: e.target.value })} />
                    </td>
                    <td>
                      <input
                        aria-label={`Value of ${v.name || "variable"}`}
                        type={v.secret ? "password" : "text"}
                        value={v.value ?? ""}
                        placeholder={v.secret && v.isSet ? "Stored — type to replace" : ""}
                        onChange={(e) => setVar(i, { value: e.target.value })}
                      />
                    </td>
                    <td>
                      <input aria-label="Secret" type="checkbox" checked={v.secret} onChange={(e) => setVar(i, { secret: e.target.checked })} />
                    </td>
                    <td>
                      <Button small kind="ghost" onClick={() => set("variables", c.variables.filter((_, j) => j !== i))}>
                        Remove
                      </Button>
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
        </Panel>
        <div className="form-actions sticky">
          <ErrorNote text={act.error} />
          <Notice text={saved} />
          <Button type="submit" kind="primary" busy={act.busy}>
            {isNew ? "Create client" : "Save"}
          </Button>
          {!isNew && (
            <Check
              label="Archived (not offered for new machines)"
              checked={c.archived}
              onChange={(v) => set("archived", v)}
            />
          )}
        </div>
      </Form>
      {!isNew && (
        <>
          <Panel
            title="Builds of this client"
            actions={
              <Button small onClick={() => navigate(`/builds/new?client=${c.id}`)}>
                New build
              </Button>
            }
          >
            {own.length === 0 ? (
              <Empty>This client uses only MSP-wide builds.</Empty>
            ) : (
              <ul className="list">
                {own.map((b) => (
                  <li key={b.build.id}>
                    <Link to={`/builds/${b.build.id}`}>{b.build.name}</Link>
                    {b.error && <Badge status="fail">{b.error}</Badge>}
                  </li>
                ))}
              </ul>
            )}
          </Panel>
          <Panel title="Clone or delete">
            <div className="row">
              <TextField label="Name of the copy" value={cloneName} onChange={setCloneName} placeholder={`${c.name} (copy)`} />
              <Button
                busy={act.busy}
                onClick={() =>
                  act.run(() => post<Client>(`/api/clients/${c.id}/clone`, { name: cloneName })).then((r) => r && navigate(`/clients/${r.id}`))
                }
              >
                Clone with its builds
              </Button>
            </div>
            <ConfirmButton
              confirm={`Delete ${c.name} and its builds and pre-staged machines?`}
              run={() => del(`/api/clients/${c.id}`)}
              onDone={() => navigate("/clients")}
            >
              Delete client
            </ConfirmButton>
          </Panel>
        </>
      )}
    </>
  );
}
