// The application shell: sign-in gate, navigation, search and the page for the current path.
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { ApiError, get, onSignInRequired, post } from "./lib/api";
import { stream, type StreamState } from "./lib/events";
import { matchRoute, navigate, useLocation } from "./lib/router";
import type { AuthStatus, SearchResult, SettingsView } from "./lib/types";
import { Link } from "./components/ui";
import { SignIn } from "./pages/SignIn";
import { Bench } from "./pages/Bench";
import { Deployments, DeploymentDetail } from "./pages/Deployments";
import { Clients, ClientDetail } from "./pages/Clients";
import { Builds, BuildDetail } from "./pages/Builds";
import { Apps, AppDetail } from "./pages/Apps";
import { Images } from "./pages/Images";
import { Drivers } from "./pages/Drivers";
import { Prestage } from "./pages/Prestage";
import { System } from "./pages/System";
import { SettingsPage } from "./pages/Settings";
import { Setup } from "./pages/Setup";
import { Wall } from "./pages/Wall";

export const nav = [
  { to: "/", label: "Bench" },
  { to: "/deployments", label: "Deployments" },
  { to: "/prestage", label: "Pre-stage" },
  { to: "/clients", label: "Clients" },
  { to: "/builds", label: "Builds" },
  { to: "/apps", label: "Applications" },
  { to: "/images", label: "Images and ISOs" },
  { to: "/drivers", label: "Drivers" },
  { to: "/system", label: "System" },
  { to: "/settings", label: "Settings" },
];

const routes: [string, (p: Record<string, string>) => ReactNode][] = [
  ["/", () => <Bench />],
  ["/deployments", () => <Deployments />],
  ["/deployments/:id", (p) => <DeploymentDetail id={p.id} />],
  ["/clients", () => <Clients />],
  ["/clients/:id", (p) => <ClientDetail id={p.id} />],
  ["/builds", () => <Builds />],
  ["/builds/:id", (p) => <BuildDetail id={p.id} />],
  ["/apps", () => <Apps />],
  ["/apps/:id", (p) => <AppDetail id={p.id} />],
  ["/images", () => <Images />],
  ["/drivers", () => <Drivers />],
  ["/prestage", () => <Prestage />],
  ["/system", () => <System />],
  ["/settings", () => <SettingsPage />],
  ["/setup", () => <Setup />],
];

// The nav entry a path belongs to ("/clients/x" → "/clients").
export function section(path: string): string {
  if (path === "/") return "/";
  const hit = nav.find((n) => n.to !== "/" && (path === n.to || path.startsWith(n.to + "/")));
  return hit ? hit.to : "";
}

export function pageFor(path: string): ReactNode {
  for (const [pattern, render] of routes) {
    const p = matchRoute(pattern, path);
    if (p) return render(p);
  }
  return (
    <div className="page">
      <h1>Page not found</h1>
      <p>
        Nothing lives at <code>{path}</code>. <Link to="/">Back to the bench</Link>
      </p>
    </div>
  );
}

type Auth = AuthStatus | null;

export function App() {
  const { path } = useLocation();
  const [auth, setAuth] = useState<Auth>(null);
  const [epoch, setEpoch] = useState(0);

  const check = useCallback(() => {
    get<AuthStatus>("/api/auth/status").then(
      (a) => setAuth(a),
      () => setAuth({ required: false, signedIn: true }),
    );
  }, []);

  useEffect(check, [check]);
  useEffect(() => onSignInRequired(() => setAuth({ required: true, signedIn: false })), []);

  // A fresh install goes to the first-run setup once.
  useEffect(() => {
    if (!auth?.signedIn || path !== "/") return;
    get<SettingsView>("/api/settings").then(
      (v) => {
        if (!v.settings.setupDone) navigate("/setup", true);
      },
      () => {},
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [auth?.signedIn]);

  if (auth === null) return <p className="loading boot">Loading…</p>;
  if (!auth.signedIn) {
    return (
      <SignIn
        onSignedIn={() => {
          setAuth({ required: true, signedIn: true });
          setEpoch((e) => e + 1);
          stream.reconnect();
        }}
      />
    );
  }
  if (path === "/wall") return <Wall />;
  return (
    <Shell path={path} passwordSet={auth.required} onSignedOut={check}>
      <main id="main" className="page" key={epoch} tabIndex={-1}>
        {pageFor(path)}
      </main>
    </Shell>
  );
}

function Shell(props: { path: string; passwordSet: boolean; onSignedOut: () => void; children: ReactNode }) {
  const current = section(props.path);
  const [live, setLive] = useState<StreamState>(stream.state);
  // On a phone the navigation folds into a menu that closes again on every page change.
  const [menuOpen, setMenuOpen] = useState(false);
  useEffect(() => setMenuOpen(false), [props.path]);
  useEffect(() => {
    const off = stream.onState(setLive);
    stream.connect();
    setLive(stream.state);
    return () => {
      off();
    };
  }, []);
  return (
    <div className="shell">
      <a className="skip" href="#main">
        Skip to content
      </a>
      <aside className={menuOpen ? "side side-open" : "side"}>
        <div className="side-top">
          <Link to="/" className="brand">
            <img src="/favicon.svg" alt="" width={28} height={28} />
            <span>OLVENK</span>
          </Link>
          <button
            type="button"
            className="btn btn-plain menu-toggle"
            aria-expanded={menuOpen}
            aria-controls="main-nav"
            onClick={() => setMenuOpen((o) => !o)}
          >
            Menu
          </button>
        </div>
        <nav aria-label="Main" id="main-nav">
          <ul>
            {nav.map((n) => (
              <li key={n.to}>
                <Link to={n.to} className={current === n.to ? "nav-link nav-on" : "nav-link"}>
                  {n.label}
                </Link>
              </li>
            ))}
          </ul>
        </nav>
        <div className="side-foot">
          <Link to="/wall" className="nav-link">
            Wall board
          </Link>
          <span className={`live live-${live}`} title="Live updates">
            {live === "open" ? "Live" : live === "connecting" ? "Reconnecting…" : "Offline"}
          </span>
          {props.passwordSet && (
            <button
              type="button"
              className="btn btn-ghost btn-small"
              onClick={() => post("/api/auth/logout").finally(props.onSignedOut)}
            >
              Sign out
            </button>
          )}
        </div>
      </aside>
      <div className="main-col">
        <header className="top">
          <SearchBox />
        </header>
        {props.children}
      </div>
    </div>
  );
}

const kindRoute: Record<string, (id: string) => string> = {
  client: (id) => `/clients/${id}`,
  build: (id) => `/builds/${id}`,
  app: (id) => `/apps/${id}`,
  deployment: (id) => `/deployments/${id}`,
  driver: () => `/drivers`,
};

function SearchBox() {
  const [q, setQ] = useState("");
  const [results, setResults] = useState<SearchResult[] | null>(null);
  const [error, setError] = useState("");
  const box = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (e.key === "/" && !["INPUT", "TEXTAREA", "SELECT"].includes(t.tagName)) {
        e.preventDefault();
        box.current?.focus();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  useEffect(() => {
    if (q.trim().length < 2) {
      setResults(null);
      return;
    }
    const t = setTimeout(() => {
      get<SearchResult[]>(`/api/search?q=${encodeURIComponent(q.trim())}`).then(
        (r) => {
          setResults(r ?? []);
          setError("");
        },
        (e) => setError(e instanceof ApiError ? e.message : String(e)),
      );
    }, 200);
    return () => clearTimeout(t);
  }, [q]);
  const go = (r: SearchResult) => {
    setQ("");
    setResults(null);
    navigate((kindRoute[r.kind] ?? (() => "/"))(r.id));
  };
  return (
    <div className="search" role="search">
      <input
        ref={box}
        type="search"
        placeholder="Search clients, builds, apps, machines…  ( / )"
        aria-label="Search"
        value={q}
        onChange={(e) => setQ(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Escape") setQ("");
          if (e.key === "Enter" && results && results.length > 0) go(results[0]);
        }}
      />
      {(results || error) && (
        <ul className="search-results">
          {error && <li className="search-empty">{error}</li>}
          {results && results.length === 0 && <li className="search-empty">Nothing found</li>}
          {results?.map((r) => (
            <li key={`${r.kind}:${r.id}`}>
              <button type="button" onClick={() => go(r)}>
                <span className="search-kind">{r.kind}</span>
                <span className="search-title">{r.title}</span>
                <span className="search-sub">{r.sub}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
