// Talking to the OLVENK management API: JSON requests, uploads with progress, error sentences.

export class ApiError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.status = status;
  }
}

export const unreachable = "OLVENK cannot be reached. Check that the server is running, then try again.";

type Listener = () => void;
const signInListeners = new Set<Listener>();

// Called whenever a protected call is answered 401: the app then shows the sign-in screen.
export function onSignInRequired(fn: Listener): () => void {
  signInListeners.add(fn);
  return () => signInListeners.delete(fn);
}

function signInRequired() {
  for (const fn of [...signInListeners]) fn();
}

// The sentence to show for a failed reply: the server's {"error"} text when it sent one.
export function errorText(status: number, body: string): string {
  try {
    const v = JSON.parse(body);
    if (v && typeof v.error === "string" && v.error.trim() !== "") return v.error;
    return `The server answered with status ${status}.`;
  } catch {
    // not JSON: a plain-text reply such as "404 page not found"
  }
  const text = body.trim();
  if (text !== "" && text.length <= 200 && !text.startsWith("<")) return text;
  return `The server answered with status ${status}.`;
}

function failed(status: number, body: string, path: string): ApiError {
  // Sign-in calls answer 401 for a wrong password; that is not a lost session.
  if (status === 401 && !path.startsWith("/api/auth/")) signInRequired();
  return new ApiError(status, errorText(status, body));
}

// Sends one API request. Every request carries the X-OLVENK header and the same-origin cookies;
// a body is sent as JSON. Resolves to the parsed JSON reply (or the text of a non-JSON reply);
// rejects with ApiError carrying the server's sentence.
export async function api<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
  const headers: Record<string, string> = { "X-OLVENK": "1" };
  const init: RequestInit = { method, headers, credentials: "same-origin", cache: "no-store" };
  if (body !== undefined) {
    headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  let res: Response;
  try {
    res = await fetch(path, init);
  } catch {
    throw new ApiError(0, unreachable);
  }
  const text = await res.text();
  if (!res.ok) throw failed(res.status, text, path);
  const type = res.headers.get("Content-Type") ?? "";
  if (type.includes("application/json")) return (text === "" ? null : JSON.parse(text)) as T;
  return text as T;
}

export const get = <T>(path: string) => api<T>("GET", path);
export const post = <T>(path: string, body?: unknown) => api<T>("POST", path, body ?? {});
export const put = <T>(path: string, body: unknown) => api<T>("PUT", path, body);
export const del = <T>(path: string) => api<T>("DELETE", path);

// The multipart body of an upload: the form fields first (the server reads fields only up to the
// file part), then the file under the name "file".
export function uploadForm(fields: Record<string, string>, file: Blob, fileName: string): FormData {
  const form = new FormData();
  for (const [k, v] of Object.entries(fields)) form.append(k, v);
  form.append("file", file, fileName);
  return form;
}

export interface Upload<T> {
  done: Promise<T>;
  abort: () => void;
}

// Uploads a file as a multipart form, reporting progress as a fraction from 0 to 1.
export function upload<T = unknown>(
  path: string,
  file: File,
  fields: Record<string, string>,
  onProgress: (fraction: number) => void,
): Upload<T> {
  const xhr = new XMLHttpRequest();
  const done = new Promise<T>((resolve, reject) => {
    xhr.open("POST", path);
    xhr.setRequestHeader("X-OLVENK", "1");
    xhr.withCredentials = true;
    xhr.upload.onprogress = (e) => {
      if (e.lengthComputable && e.total > 0) onProgress(e.loaded / e.total);
    };
    xhr.onload = () => {
      if (xhr.status >= 200 && xhr.status < 300) {
        onProgress(1);
        try {
          resolve(JSON.parse(xhr.responseText) as T);
        } catch {
          resolve(xhr.responseText as T);
        }
      } else {
        reject(failed(xhr.status, xhr.responseText, path));
      }
    };
    xhr.onerror = () => reject(new ApiError(0, unreachable));
    xhr.onabort = () => reject(new ApiError(0, "The upload was stopped."));
    xhr.send(uploadForm(fields, file, file.name));
  });
  return { done, abort: () => xhr.abort() };
}

export function message(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
