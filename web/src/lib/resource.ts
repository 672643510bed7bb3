// Page data: load from the API, reload when the live stream reports a change the page cares about.
import { useCallback, useEffect, useRef, useState } from "react";
import { ApiError, get, message, post } from "./api";
import { coalesce, stream, wanted } from "./events";

export interface Resource<T> {
  data: T | undefined;
  error: string;
  status: number;
  loading: boolean;
  reload: () => void;
  setData: (v: T) => void;
}

// Loads `path` (null: nothing to load) and keeps it fresh: events whose type is in `types`
// (and whose id is `id`, when given) reload it. The last good data stays on screen while a
// reload runs or fails.
export function useResource<T>(path: string | null, types: readonly string[] = [], id?: string): Resource<T> {
  const [data, setData] = useState<T | undefined>(undefined);
  const [error, setError] = useState("");
  const [status, setStatus] = useState(0);
  const [loading, setLoading] = useState(path !== null);
  const seq = useRef(0);

  const load = useCallback(() => {
    if (path === null) return;
    const mine = ++seq.current;
    setLoading(true);
    get<T>(path).then(
      (v) => {
        if (mine !== seq.current) return;
        setData(v);
        setError("");
        setStatus(200);
        setLoading(false);
      },
      (e) => {
        if (mine !== seq.current) return;
        setError(message(e));
        setStatus(e instanceof ApiError ? e.status : 0);
        setLoading(false);
      },
    );
  }, [path]);

  useEffect(() => {
    setData(undefined);
    load();
  }, [load]);

  const key = types.join(",");
  useEffect(() => {
    if (types.length === 0) return;
    const reload = coalesce(load, 200);
    const off = stream.subscribe((e) => {
      if (wanted(e, types, id)) reload();
    });
    // Events sent while the stream was down (or not yet open) are lost: load again once it opens.
    const offState = stream.onState((s) => {
      if (s === "open") reload();
    });
    return () => {
      off();
      offState();
      reload.cancel();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, id, load]);

  return { data, error, status, loading, reload: load, setData };
}

// A button action: runs one call at a time and keeps its error sentence until the next run.
export function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const run = useCallback(async <T,>(fn: () => Promise<T>): Promise<T | undefined> => {
    setBusy(true);
    setError("");
    try {
      return await fn();
    } catch (e) {
      setError(message(e));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  return { busy, error, run, setError };
}

// What the server says about a form value while it is typed: body is posted to path once it has
// stayed the same for `wait` ms (null: nothing to ask); an answer to an older body is dropped.
export function usePreview<T>(path: string, body: unknown | null, wait = 250): T | undefined {
  const [value, setValue] = useState<T | undefined>(undefined);
  const key = body === null ? "" : JSON.stringify(body);
  const seq = useRef(0);
  useEffect(() => {
    const mine = ++seq.current;
    if (key === "") {
      setValue(undefined);
      return;
    }
    const t = setTimeout(() => {
      post<T>(path, JSON.parse(key)).then(
        (v) => mine === seq.current && setValue(v),
        () => mine === seq.current && setValue(undefined),
      );
    }, wait);
    return () => clearTimeout(t);
  }, [path, key, wait]);
  return value;
}
