// The one live event stream of the dashboard and the reload rules built on it.

export interface HubEvent {
  type: string;
  id?: string;
  time?: string;
  data?: unknown;
}

type Handler = (e: HubEvent) => void;

// Parses one "data:" payload of the stream; null for anything that is not an event object.
export function parseEvent(data: string): HubEvent | null {
  try {
    const v = JSON.parse(data);
    if (v && typeof v === "object" && typeof v.type === "string") return v as HubEvent;
  } catch {
    // ignored: a broken line must not stop the stream
  }
  return null;
}

// Runs fn once after a quiet spell of `wait` ms: a burst of events (an upload's progress, a
// busy bench) reloads a page once instead of once per event.
export function coalesce(fn: () => void, wait: number) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const trigger = () => {
    if (timer !== null) return;
    timer = setTimeout(() => {
      timer = null;
      fn();
    }, wait);
  };
  trigger.cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  return trigger;
}

export type StreamState = "connecting" | "open" | "closed";

// One EventSource for the whole application, opened on first use and shared by every page.
class Stream {
  private source: EventSource | null = null;
  private handlers = new Set<Handler>();
  private stateListeners = new Set<(s: StreamState) => void>();
  state: StreamState = "closed";

  private setState(s: StreamState) {
    this.state = s;
    for (const fn of [...this.stateListeners]) fn(s);
  }

  connect() {
    if (this.source || typeof EventSource === "undefined") return;
    const src = new EventSource("/api/events", { withCredentials: true });
    this.source = src;
    this.setState("connecting");
    src.onopen = () => this.setState("open");
    src.onmessage = (m) => {
      const e = parseEvent(m.data);
      if (e) for (const fn of [...this.handlers]) fn(e);
    };
    src.onerror = () => {
      // The browser reconnects on its own after "retry"; a refused stream (401) is closed for good.
      if (src.readyState === EventSource.CLOSED) {
        this.source = null;
        this.setState("closed");
      } else {
        this.setState("connecting");
      }
    };
  }

  // Opens the stream again, after a sign-in.
  reconnect() {
    this.source?.close();
    this.source = null;
    this.connect();
  }

  subscribe(fn: Handler): () => void {
    this.handlers.add(fn);
    this.connect();
    return () => this.handlers.delete(fn);
  }

  onState(fn: (s: StreamState) => void): () => void {
    this.stateListeners.add(fn);
    return () => this.stateListeners.delete(fn);
  }
}

export const stream = new Stream();

// Whether an event concerns a page that watches `types` (and, when given, one record `id`).
export function wanted(e: HubEvent, types: readonly string[], id?: string): boolean {
  if (!types.includes(e.type)) return false;
  if (id === undefined || e.id === undefined || e.id === "") return true;
  return e.id === id;
}
