// The dashboard's building blocks: buttons, fields, badges, progress bars, panels, dialogs.
import { type ReactNode, useEffect, useId, useRef, useState } from "react";
import { isPlainClick, navigate } from "../lib/router";
import { tone } from "../lib/format";
import { useAction } from "../lib/resource";

export function Link(props: { to: string; children: ReactNode; className?: string; title?: string }) {
  return (
    <a
      href={props.to}
      className={props.className}
      title={props.title}
      onClick={(e) => {
        if (!isPlainClick(e)) return;
        e.preventDefault();
        navigate(props.to);
      }}
    >
      {props.children}
    </a>
  );
}

type ButtonKind = "primary" | "plain" | "danger" | "ghost";

export function Button(props: {
  children: ReactNode;
  onClick?: () => void;
  kind?: ButtonKind;
  type?: "button" | "submit";
  disabled?: boolean;
  busy?: boolean;
  title?: string;
  small?: boolean;
}) {
  return (
    <button
      type={props.type ?? "button"}
      className={`btn btn-${props.kind ?? "plain"}${props.small ? " btn-small" : ""}`}
      onClick={props.onClick}
      disabled={props.disabled || props.busy}
      aria-busy={props.busy || undefined}
      title={props.title}
    >
      {props.children}
    </button>
  );
}

// A destructive action that asks once more in place instead of a browser dialog. With run, the
// button makes the call itself and shows a refusal right beside it; onDone gets the reply.
export function ConfirmButton(props: {
  children: ReactNode;
  confirm: string;
  onConfirm?: () => void;
  run?: () => Promise<unknown>;
  onDone?: (reply: unknown) => void;
  busy?: boolean;
  small?: boolean;
}) {
  const [asking, setAsking] = useState(false);
  const act = useAction();
  const go = () => {
    setAsking(false);
    if (!props.run) return props.onConfirm?.();
    void act.run(props.run).then((r) => {
      if (r !== undefined) props.onDone?.(r);
    });
  };
  return (
    <span className="confirm-wrap">
      {!asking ? (
        <Button kind="danger" small={props.small} busy={props.busy || act.busy} onClick={() => setAsking(true)}>
          {props.children}
        </Button>
      ) : (
        <span className="confirm" role="group">
          <span className="confirm-text">{props.confirm}</span>
          <Button kind="danger" small={props.small} onClick={go}>
            Yes
          </Button>
          <Button small={props.small} onClick={() => setAsking(false)}>
            No
          </Button>
        </span>
      )}
      {act.error && (
        <span className="error-note error-inline" role="alert">
          {act.error}
        </span>
      )}
    </span>
  );
}

export function Field(props: { label: string; hint?: ReactNode; children: (id: string) => ReactNode; wide?: boolean }) {
  const id = useId();
  return (
    <div className={`field${props.wide ? " field-wide" : ""}`}>
      <label htmlFor={id}>{props.label}</label>
      {props.children(id)}
      {props.hint && <div className="hint">{props.hint}</div>}
    </div>
  );
}

export function TextField(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  hint?: ReactNode;
  placeholder?: string;
  type?: string;
  wide?: boolean;
  autoFocus?: boolean;
  required?: boolean;
  autoComplete?: string;
  mono?: boolean;
}) {
  return (
    <Field label={props.label} hint={props.hint} wide={props.wide}>
      {(id) => (
        <input
          id={id}
          type={props.type ?? "text"}
          value={props.value}
          placeholder={props.placeholder}
          autoFocus={props.autoFocus}
          required={props.required}
          autoComplete={props.autoComplete ?? "off"}
          className={props.mono ? "mono" : undefined}
          onChange={(e) => props.onChange(e.target.value)}
        />
      )}
    </Field>
  );
}

export function NumberField(props: { label: string; value: number; onChange: (v: number) => void; hint?: ReactNode; min?: number; max?: number }) {
  return (
    <Field label={props.label} hint={props.hint}>
      {(id) => (
        <input
          id={id}
          type="number"
          value={Number.isFinite(props.value) ? props.value : 0}
          min={props.min}
          max={props.max}
          onChange={(e) => props.onChange(e.target.value === "" ? 0 : Number(e.target.value))}
        />
      )}
    </Field>
  );
}

export function TextArea(props: { label: string; value: string; onChange: (v: string) => void; hint?: ReactNode; rows?: number; mono?: boolean; placeholder?: string }) {
  return (
    <Field label={props.label} hint={props.hint} wide>
      {(id) => (
        <textarea
          id={id}
          rows={props.rows ?? 3}
          value={props.value}
          placeholder={props.placeholder}
          className={props.mono ? "mono" : undefined}
          onChange={(e) => props.onChange(e.target.value)}
        />
      )}
    </Field>
  );
}

export function Select(props: {
  label: string;
  value: string;
  onChange: (v: string) => void;
  options: { value: string; label: string }[];
  hint?: ReactNode;
}) {
  return (
    <Field label={props.label} hint={props.hint}>
      {(id) => (
        <select id={id} value={props.value} onChange={(e) => props.onChange(e.target.value)}>
          {props.options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

export function Check(props: { label: string; checked: boolean; onChange: (v: boolean) => void; hint?: ReactNode }) {
  const id = useId();
  return (
    <div className="check">
      <input id={id} type="checkbox" checked={props.checked} onChange={(e) => props.onChange(e.target.checked)} />
      <label htmlFor={id}>{props.label}</label>
      {props.hint && <div className="hint">{props.hint}</div>}
    </div>
  );
}

export function Badge(props: { status: string; children?: ReactNode }) {
  return <span className={`badge tone-${tone(props.status)}`}>{props.children ?? props.status}</span>;
}

export function Progress(props: { value: number; label?: string; status?: string }) {
  const v = Math.max(0, Math.min(100, Math.round(props.value)));
  return (
    <div
      className={`progress tone-${tone(props.status ?? "running")}`}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={v}
      aria-label={props.label ?? "Progress"}
    >
      <div className="progress-fill" style={{ width: `${v}%` }} />
      <span className="progress-text">{v}%</span>
    </div>
  );
}

export function Panel(props: { title?: ReactNode; actions?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={`panel ${props.className ?? ""}`}>
      {(props.title || props.actions) && (
        <header className="panel-head">
          {props.title && <h2>{props.title}</h2>}
          {props.actions && <div className="panel-actions">{props.actions}</div>}
        </header>
      )}
      <div className="panel-body">{props.children}</div>
    </section>
  );
}

export function ErrorNote(props: { text: string }) {
  if (!props.text) return null;
  return (
    <div className="error-note" role="alert">
      {props.text}
    </div>
  );
}

export function Notice(props: { text: string }) {
  if (!props.text) return null;
  return (
    <div className="notice" role="status">
      {props.text}
    </div>
  );
}

export function Empty(props: { children: ReactNode }) {
  return <p className="empty">{props.children}</p>;
}

export function PageHead(props: { title: ReactNode; sub?: ReactNode; actions?: ReactNode }) {
  return (
    <header className="page-head">
      <div>
        <h1>{props.title}</h1>
        {props.sub && <p className="sub">{props.sub}</p>}
      </div>
      {props.actions && <div className="page-actions">{props.actions}</div>}
    </header>
  );
}

export function Loading(props: { error?: string }) {
  if (props.error) return <ErrorNote text={props.error} />;
  return <p className="loading">Loading…</p>;
}

// A list of records in one of its three states: loading (or failed), empty, or shown by
// children. data undefined or null means not loaded yet.
export function Listing<T>(props: { data: T[] | null | undefined; error?: string; empty: ReactNode; children: (items: T[]) => ReactNode }) {
  if (!props.data) return <Loading error={props.error} />;
  if (props.data.length === 0) return <Empty>{props.empty}</Empty>;
  return <>{props.children(props.data)}</>;
}

// A form that stays on the page: submitting (button or Enter) runs onSubmit.
export function Form(props: { label: string; onSubmit: () => void; children: ReactNode; className?: string }) {
  return (
    <form
      className={props.className ?? "form"}
      aria-label={props.label}
      onSubmit={(e) => {
        e.preventDefault();
        props.onSubmit();
      }}
    >
      {props.children}
    </form>
  );
}

// Check boxes that pick record IDs out of a list of named records, in the order they are ticked.
export function CheckSet(props: {
  label: string;
  items: { id: string; name: string }[];
  chosen: string[] | null;
  onChange: (ids: string[]) => void;
  empty?: string;
}) {
  const chosen = props.chosen ?? [];
  return (
    <Group label={props.label}>
      <div className="chips">
        {props.items.length === 0 && props.empty && <span className="muted">{props.empty}</span>}
        {props.items.map((it) => (
          <Check
            key={it.id}
            label={it.name}
            checked={chosen.includes(it.id)}
            onChange={(on) => props.onChange(on ? [...chosen, it.id] : chosen.filter((x) => x !== it.id))}
          />
        ))}
      </div>
    </Group>
  );
}

export function Swatch(props: { color?: string }) {
  return <span className="swatch" style={{ background: props.color || "var(--muted)" }} aria-hidden="true" />;
}

// A dialog over the page; Escape and the close button leave it, focus moves inside on open.
export function Dialog(props: { title: string; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const prev = document.activeElement as HTMLElement | null;
    const first = ref.current?.querySelector<HTMLElement>("input, select, textarea, button");
    first?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") props.onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      prev?.focus?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="dialog-backdrop" onMouseDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div className="dialog" role="dialog" aria-modal="true" aria-label={props.title} ref={ref}>
        <header className="dialog-head">
          <h2>{props.title}</h2>
          <button type="button" className="close" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </header>
        {props.children}
      </div>
    </div>
  );
}

export function Tabs(props: { tabs: { key: string; label: string }[]; value: string; onChange: (k: string) => void }) {
  return (
    <div className="tabs" role="tablist">
      {props.tabs.map((t) => (
        <button
          key={t.key}
          type="button"
          role="tab"
          aria-selected={t.key === props.value}
          className={t.key === props.value ? "tab tab-on" : "tab"}
          onClick={() => props.onChange(t.key)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// A labelled group of controls that are not one input (check lists, chips).
export function Group(props: { label: string; children: ReactNode }) {
  return (
    <div className="field field-wide" role="group" aria-label={props.label}>
      <span className="label">{props.label}</span>
      {props.children}
    </div>
  );
}
