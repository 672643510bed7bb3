import { afterEach, describe, expect, it, vi } from "vitest";
import { api, ApiError, errorText, onSignInRequired, unreachable, uploadForm } from "./api";
import { fakeServer } from "../test/server";

afterEach(() => vi.unstubAllGlobals());

describe("api", () => {
  it("sends the header, cookies and a JSON body, and reads the JSON reply", async () => {
    const srv = fakeServer({ "POST /api/clients": { json: { id: "c1", name: "Acme" } } });
    const spy = vi.mocked(fetch);
    const r = await api<{ id: string }>("POST", "/api/clients", { name: "Acme" });
    expect(r.id).toBe("c1");
    expect(srv.calls[0].headers["X-OLVENK"]).toBe("1");
    expect(srv.calls[0].headers["Content-Type"]).toBe("application/json");
    expect(srv.calls[0].body).toEqual({ name: "Acme" });
    expect(spy.mock.calls[0][1]?.credentials).toBe("same-origin");
  });

  it("turns an error reply into the server's sentence with its status", async () => {
    fakeServer({ "POST /api/builds": { status: 400, json: { error: "Give the build a name" } } });
    const e = (await api("POST", "/api/builds", {}).catch((x) => x)) as ApiError;
    expect(e).toBeInstanceOf(ApiError);
    expect(e.message).toBe("Give the build a name");
    expect(e.status).toBe(400);
  });

  it("asks for sign-in on a 401 of a protected call only", async () => {
    fakeServer({
      "GET /api/overview": { status: 401, json: { error: "Sign in to OLVENK" } },
      "POST /api/auth/login": { status: 401, json: { error: "That password is not right" } },
    });
    let asked = 0;
    const off = onSignInRequired(() => asked++);
    await api("POST", "/api/auth/login", { password: "x" }).catch(() => {});
    expect(asked).toBe(0);
    await api("GET", "/api/overview").catch(() => {});
    expect(asked).toBe(1);
    off();
  });

  it("says so when the server cannot be reached", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))));
    const e = (await api("GET", "/api/overview").catch((x) => x)) as ApiError;
    expect(e.message).toBe(unreachable);
    expect(e.status).toBe(0);
  });
});

describe("errorText", () => {
  it.each([
    [400, '{"error":"Pick a client"}', "Pick a client"],
    [404, "404 page not found\n", "404 page not found"],
    [502, "<html><body>Bad gateway</body></html>", "The server answered with status 502."],
    [500, "", "The server answered with status 500."],
    [400, '{"error":""}', "The server answered with status 400."],
  ])("status %i, body %j", (status, body, want) => {
    expect(errorText(status, body)).toBe(want);
  });
});

describe("uploadForm", () => {
  it("puts the form fields before the file, which travels as 'file'", () => {
    const form = uploadForm({ version: "1.2", publish: "true" }, new Blob(["x"]), "tool.msi");
    const entries = [...form.entries()];
    expect(entries.map(([k]) => k)).toEqual(["version", "publish", "file"]);
    expect((entries[2][1] as File).name).toBe("tool.msi");
  });
});
