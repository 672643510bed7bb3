// A scripted stand-in for the server's replies in component tests: routes answer in order.
import { vi } from "vitest";

export interface Call {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: unknown;
}

type Reply = { status?: number; json?: unknown; text?: string };
type Route = (call: Call) => Reply | undefined;

export function fakeServer(routes: Record<string, Reply | Reply[] | Route>) {
  const calls: Call[] = [];
  const queues = new Map<string, Reply[]>();
  const fetchMock = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(input), "http://olvenk.test");
    const method = (init?.method ?? "GET").toUpperCase();
    const headers = Object.fromEntries(Object.entries((init?.headers ?? {}) as Record<string, string>));
    const call: Call = {
      method,
      path: url.pathname + url.search,
      headers,
      body: typeof init?.body === "string" ? JSON.parse(init.body) : init?.body,
    };
    calls.push(call);
    const key = `${method} ${url.pathname}`;
    const route = routes[key];
    let reply: Reply | undefined;
    if (typeof route === "function") reply = route(call);
    else if (Array.isArray(route)) {
      if (!queues.has(key)) queues.set(key, [...route]);
      const q = queues.get(key)!;
      reply = q.length > 1 ? q.shift() : q[0];
    } else reply = route;
    if (!reply) reply = { status: 404, text: "404 page not found\n" };
    const isJson = reply.json !== undefined;
    return new Response(isJson ? JSON.stringify(reply.json) : reply.text ?? "", {
      status: reply.status ?? 200,
      headers: { "Content-Type": isJson ? "application/json; charset=utf-8" : "text/plain; charset=utf-8" },
    });
  });
  vi.stubGlobal("fetch", fetchMock);
  return { calls };
}
