import { describe, expect, it } from "vitest";
import { addressChoices, blankApp, blankBuild, blankClient, benchCounts, buildsForClient, clientBody, failingLine, failingStep, move, parentCandidates, parseCodes, recordBody, settingsBody } from "./logic";
import type { BuildView, Settings, SettingsView } from "./types";

const view = (id: string, name: string, clientId: string): BuildView => ({ build: { ...blankBuild(clientId), id, name } });
const builds = [view("b1", "Standard", ""), view("b2", "Acme office", "acme"), view("b3", "Other", "other"), view("b4", "Acme lab", "acme")];

describe("builds a machine or a build may use", () => {
  it("offers shared builds and the client's own, by name, and nothing without a client", () => {
    expect(buildsForClient(builds, "acme").map((b) => b.build.id)).toEqual(["b4", "b2", "b1"]);
    expect(buildsForClient(builds, "")).toEqual([]);
  });

  it("lets a client build inherit from shared and same-client builds, a shared build from shared ones only", () => {
    expect(parentCandidates(builds, { id: "b2", clientId: "acme" }).map((b) => b.build.id)).toEqual(["b1", "b4"]);
    expect(parentCandidates(builds, { id: "b1", clientId: "" }).map((b) => b.build.id)).toEqual([]);
    expect(parentCandidates(builds, { id: "", clientId: "" }).map((b) => b.build.id)).toEqual(["b1"]);
  });
});

describe("saving a client", () => {
  it("sends typed secrets, keeps untouched ones (empty) and clears on request", () => {
    const c = { ...blankClient(), name: "Acme", localAdminPasswordSet: true, productKeySet: true, variables: [{ name: " TOKEN ", secret: true, isSet: true }, { name: "", secret: false, value: "x" }] };
    const body = clientBody(c, {
      localAdminPassword: { value: "", clear: false },
      domainPassword: { value: "N3w-secret", clear: false },
      productKey: { value: "ignored", clear: true },
    }) as Record<string, unknown>;
    expect(body.localAdminPassword).toBe("");
    expect(body.clearLocalAdminPassword).toBe(false);
    expect(body.domainPassword).toBe("N3w-secret");
    expect(body.productKey).toBe("");
    expect(body.clearProductKey).toBe(true);
    expect(body.variables).toEqual([{ name: "TOKEN", secret: true, value: "" }]);
    expect(body).not.toHaveProperty("localAdminPasswordSet");
    expect(body).not.toHaveProperty("deployed");
    // A new client's empty times are the server's to fill; an empty text is refused as a time.
    expect(body).not.toHaveProperty("created");
    expect(body).not.toHaveProperty("updated");
  });
});

describe("saving a build or an application", () => {
  it.each([
    ["build", blankBuild("acme") as object],
    ["application", blankApp() as object],
  ])("a new %s goes without the fields the server fills, and with everything else", (_, rec) => {
    const body = recordBody(rec);
    for (const k of ["created", "updated", "lastChecked", "latestKnown", "checkStatus", "versions"]) expect(body).not.toHaveProperty(k);
    const kept = Object.keys(rec).filter((k) => !["created", "updated", "lastChecked", "latestKnown", "checkStatus", "versions"].includes(k));
    expect(Object.keys(body).sort()).toEqual(kept.sort());
  });
});

describe("saving settings", () => {
  const s = { accessPasswordSet: true, githubTokenSet: true, theme: "harbor", keepVersions: 3 } as unknown as Settings;

  it("sends every setting but never the two flags, and no token unless one was typed", () => {
    const body = settingsBody(s, { value: "   ", clear: false });
    expect(body).toEqual({ theme: "harbor", keepVersions: 3 });
  });

  it.each([
    [{ value: " ghp_abc ", clear: false }, { githubToken: "ghp_abc" }],
    [{ value: "", clear: true }, { clearGithubToken: true }],
  ])("token edit %j", (token, want) => {
    expect(settingsBody(s, token)).toMatchObject(want);
  });
});

describe("small helpers", () => {
  it("moves an app within the list and ignores moves past either end", () => {
    expect(move(["a", "b", "c"], 2, -1)).toEqual(["a", "c", "b"]);
    expect(move(["a", "b", "c"], 0, -1)).toEqual(["a", "b", "c"]);
  });

  it("reads exit codes from loose text", () => {
    expect(parseCodes("0, 3010;1641  x -1 2.5")).toEqual([0, 3010, 1641, -1]);
  });

  it("keeps a configured address that left the machine visible in the choices", () => {
    const v = { settings: { serverIp: "10.9.9.9" }, addresses: [{ interface: "eth0", ip: "192.168.1.5", cidr: "192.168.1.5/24" }] } as unknown as SettingsView;
    expect(addressChoices(v).map((o) => o.value)).toEqual(["", "192.168.1.5", "10.9.9.9"]);
  });
});

describe("where a failed run stopped", () => {
  const log = [
    "2026-03-07 09:00:00  Machine checked in: HP EliteBook, serial 5CG, MAC 52:54:00:00:00:01",
    "2026-03-07 09:02:00  Drivers failed: no pack matched, going on without",
    "2026-03-07 09:05:00  Apply image failed: the disk is too small",
    "2026-03-07 09:05:01  Run ended",
  ];
  it.each([
    ["the failing step's own line", "Apply image", 2],
    ["the last failure line when the step's own is missing", "Partition disk", 2],
    ["the last failure line without a step", "", 2],
    ["an earlier step's line when that step failed", "Drivers", 1],
  ])("%s", (_, step, want) => {
    expect(failingLine(log, step)).toBe(want);
  });
  it("is nowhere in a log without a failure", () => {
    expect(failingLine(log.slice(0, 1), "Apply image")).toBe(-1);
  });
  it("names the failed step, else the current one, and nothing for a run that did not fail", () => {
    const steps = [
      { key: "disk", name: "Partition disk", status: "done" },
      { key: "apply", name: "Apply image", status: "failed" },
    ];
    expect(failingStep({ status: "failed", steps, stepKey: "disk" })).toBe("Apply image");
    expect(failingStep({ status: "failed", steps: [{ ...steps[0], status: "running" }], stepKey: "disk" })).toBe("Partition disk");
    expect(failingStep({ status: "running", steps, stepKey: "apply" })).toBe("");
  });
});

describe("the bench's counts", () => {
  it("counts imaging machines and waiting ones apart", () => {
    const s = (["waiting", "ready", "running", "firstboot", "running", "waiting"] as const).map((status) => ({ status }));
    expect(benchCounts(s)).toEqual({ imaging: 3, waiting: 3 });
  });
});
