// A failed save keeps the form as typed and shows the server's sentence; sign-in on 401.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { SettingsPage } from "./Settings";
import { ClientDetail } from "./Clients";
import { App } from "../App";
import { fakeServer } from "../test/server";
import { blankClient } from "../lib/logic";
import { MachineCard } from "../components/deployment";
import type { Deployment } from "../lib/types";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const settingsView = {
  settings: {
    setupDone: true, orgName: "Bench MSP", serverIp: "", bootMode: "proxy", tftp: true,
    pool: { start: "", end: "", mask: "255.255.255.0", router: "", dns: "", leaseMinutes: 120 }, menuTimeout: 15,
    bootNetworks: null, adminNetworks: null, serverNames: null, accessPasswordSet: false, internet: true, updateHour: 2,
    githubTokenSet: false, driverOs: "win11", autoFetchDrivers: true, driverUpdateMode: "notify", keepVersions: 3,
    maxConcurrent: 0, bandwidthMbps: 0, staleHours: 6, backup: { enabled: true, hour: 1, keep: 14, dir: "" },
    notify: { teamsUrl: "", slackUrl: "", webhookUrl: "", onDone: true, onFail: true }, theme: "rack",
  },
  addresses: [], serverUrl: "http://10.0.0.2:8080", bootFiles: [], httpPort: 8080, httpsPort: 8443, dataDir: "/d", contentDir: "/c", allowlist: [],
};

describe("saving settings", () => {
  it("keeps every typed value after a refusal and sends them all again", async () => {
    const srv = fakeServer({
      "GET /api/settings": { json: settingsView },
      "PUT /api/settings": [
        { status: 400, json: { error: '"10.0.0.0/33" is not a network like 192.168.10.0/24' } },
        { json: settingsView },
      ],
    });
    render(<SettingsPage />);
    const org = await screen.findByLabelText("Organization name");
    fireEvent.change(org, { target: { value: "Renamed MSP" } });
    fireEvent.change(screen.getByLabelText("Admin networks"), { target: { value: "10.0.0.0/33\n192.168.5.0/24" } });
    fireEvent.click(screen.getByRole("button", { name: "Save settings" }));
    expect(await screen.findByRole("alert")).toHaveTextContent('"10.0.0.0/33" is not a network like 192.168.10.0/24');
    expect(screen.getByLabelText("Organization name")).toHaveValue("Renamed MSP");
    expect(screen.getByLabelText("Admin networks")).toHaveValue("10.0.0.0/33\n192.168.5.0/24");
    const sent = srv.calls.find((c) => c.method === "PUT")!.body as Record<string, unknown>;
    expect(sent.adminNetworks).toEqual(["10.0.0.0/33", "192.168.5.0/24"]);
    expect(sent).not.toHaveProperty("accessPasswordSet");
    expect(sent.backup).toEqual(settingsView.settings.backup);

    fireEvent.change(screen.getByLabelText("Admin networks"), { target: { value: "10.0.0.0/8" } });
    fireEvent.click(screen.getByRole("button", { name: "Save settings" }));
    expect(await screen.findByText("Settings saved")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("a new client", () => {
  it("shows the refusal and keeps the fields, including a typed password", async () => {
    const srv = fakeServer({ "POST /api/clients": { status: 400, json: { error: "Give the client a name" } } });
    render(<ClientDetail id="new" />);
    fireEvent.change(screen.getByLabelText("Naming pattern"), { target: { value: "ACME-{#}" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "Local-Adm1n" } });
    fireEvent.click(screen.getByRole("button", { name: "Create client" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Give the client a name");
    expect(screen.getByLabelText("Naming pattern")).toHaveValue("ACME-{#}");
    expect(screen.getByLabelText("Password")).toHaveValue("Local-Adm1n");
    expect(srv.calls.find((c) => c.method === "POST" && c.path === "/api/clients")!.body).toMatchObject({ namingPattern: "ACME-{#}", localAdminPassword: "Local-Adm1n", clearLocalAdminPassword: false });
    expect(blankClient().randomizeAdmin).toBe(false);
  });
});

const zones = {
  server: "W. Europe Standard Time",
  zones: [
    { id: "UTC", name: "(UTC) Coordinated Universal Time" },
    { id: "W. Europe Standard Time", name: "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna" },
  ],
};
const storedClient = { ...blankClient(), id: "c1", name: "Acme", code: "ACME", timeZone: "Europe/Berlin", localAdminPasswordSet: true };

describe("the client form's Windows checks", () => {
  it("starts a new client in the server's zone, with typed passwords used as typed", async () => {
    const srv = fakeServer({
      "GET /api/timezones": { json: zones },
      "POST /api/naming/pattern": { json: { name: "ACME-5CG1234XYZ", machine: "HP laptop", maxLength: null, warnings: ["Names can be longer than 15 characters"] } },
      "POST /api/clients": { status: 400, json: { error: "Give the client a name" } },
    });
    render(<ClientDetail id="new" />);
    await waitFor(() => expect(screen.getByLabelText("Time zone")).toHaveValue("W. Europe Standard Time"));
    expect(screen.getByLabelText("Generate a random password for every machine")).not.toBeChecked();
    expect(await screen.findByLabelText("Name preview")).toHaveTextContent("is named ACME-5CG1234XYZ");
    expect(screen.getByLabelText("Name preview")).toHaveTextContent("Names can be longer than 15 characters");
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "Acme!Local2026" } });
    expect(screen.queryByText(/Both are set/)).toBeNull();
    fireEvent.click(screen.getByLabelText("Generate a random password for every machine"));
    expect(screen.getByText(/Both are set/)).toHaveTextContent("the typed one is not used");
    fireEvent.click(screen.getByRole("button", { name: "Create client" }));
    await screen.findByRole("alert");
    expect(srv.calls.find((c) => c.method === "POST" && c.path === "/api/clients")!.body).toMatchObject({
      timeZone: "W. Europe Standard Time",
      localAdminPassword: "Acme!Local2026",
      randomizeAdmin: true,
    });
  });

  it("shows a stored time zone Windows does not know as an error, until one from the list is picked", async () => {
    fakeServer({ "GET /api/timezones": { json: zones }, "GET /api/clients/c1": { json: storedClient } });
    render(<ClientDetail id="c1" />);
    expect(await screen.findByText(/"Europe\/Berlin" is not a Windows time zone/)).toBeInTheDocument();
    expect(screen.getByLabelText("Time zone")).toHaveValue("Europe/Berlin");
    fireEvent.change(screen.getByLabelText("Time zone"), { target: { value: "UTC" } });
    expect(screen.queryByText(/is not a Windows time zone/)).toBeNull();
  });
});

describe("the sign-in screen", () => {
  it("appears when a page call is refused 401 and shows the throttle sentence", async () => {
    window.history.replaceState(null, "", "/clients");
    fakeServer({
      "GET /api/auth/status": { json: { required: true, signedIn: true } },
      "GET /api/clients": { status: 401, json: { error: "Sign in to OLVENK" } },
      "POST /api/auth/login": { status: 429, json: { error: "Too many attempts. Try again in 59s." } },
    });
    vi.stubGlobal("EventSource", undefined);
    render(<App />);
    const pw = await screen.findByLabelText("Access password");
    fireEvent.change(pw, { target: { value: "wrong-password" } });
    fireEvent.click(screen.getByRole("button", { name: "Sign in" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Too many attempts. Try again in 59s.");
    await waitFor(() => expect(screen.getByLabelText("Access password")).toHaveValue("wrong-password"));
  });
});

const machine = {
  id: "d1", deviceId: "v1", clientId: "", buildId: "", batchId: "", computerName: "", status: "waiting", message: "Waiting",
  progress: 0, stepKey: "", steps: null, apps: null, assignedBy: "", created: "", started: "", updated: "", finished: "",
  windowsBuild: "", missingDrivers: null, diskConfirmed: false, hasAdminPassword: false, hasBitLockerKey: false, driverPackId: "",
  hardware: {
    mac: "52:54:00:aa:bb:01", serial: "SN1", uuid: "", manufacturer: "Dell Inc.", model: "OptiPlex", sku: "", baseBoard: "",
    firmware: "uefi", chassis: "", memoryMb: 0, ip: "",
    disks: [
      { index: 0, model: "Kingston USB", sizeGb: 58, bus: "USB", hasOs: false, removable: true, serial: "USB1", sizeBytes: 62277025792, usable: false, reason: "it is a USB disk" },
      { index: 1, model: "Samsung SSD", sizeGb: 476, bus: "NVMe", hasOs: true, removable: false, serial: "S4EW", sizeBytes: 512110190592, contents: "windows", usable: true },
    ],
  },
};

describe("assigning a machine from the bench", () => {
  it("leaves the wipe to the machine until the technician picks the disk, named by its serial", async () => {
    const srv = fakeServer({
      "GET /api/clients": { json: [{ ...blankClient(), id: "c1", name: "Acme", archived: false }] },
      "GET /api/builds": { json: [{ build: { id: "b1", name: "Standard", clientId: "" } }] },
      "POST /api/deployments/d1/assign": { json: machine },
    });
    render(<MachineCard d={machine as unknown as Deployment} />);
    fireEvent.click(screen.getByRole("button", { name: "Assign" }));
    const form = screen.getByRole("form", { name: "Assign" });
    // The lists arrive after the form opens: choose only once their options are there.
    await within(form).findByRole("option", { name: "Acme" });
    fireEvent.change(within(form).getByLabelText("Client"), { target: { value: "c1" } });
    await within(form).findByRole("option", { name: "Standard" });
    fireEvent.change(within(form).getByLabelText("Build"), { target: { value: "b1" } });
    const disk = within(form).getByLabelText("Disk that may be erased");
    expect(disk).toHaveValue("");  // even with only one disk Windows can go on
    expect(within(disk).getAllByRole("option").map((o) => o.textContent)).toEqual([
      "Ask at the machine",
      "Disk 1 · Samsung SSD · 476 GB · NVMe · holds Windows · serial S4EW",
    ]);
    fireEvent.change(disk, { target: { value: "1" } });
    fireEvent.click(within(form).getByRole("button", { name: "Assign" }));
    await waitFor(() => expect(srv.calls.some((c) => c.method === "POST")).toBe(true));
    expect(srv.calls.find((c) => c.method === "POST")!.body).toEqual({
      clientId: "c1", buildId: "b1", computerName: "", confirmDisk: true, disk: { index: 1, serial: "S4EW", sizeBytes: 512110190592 },
    });

    cleanup();
    render(<MachineCard d={machine as unknown as Deployment} />);
    fireEvent.click(screen.getByRole("button", { name: "Assign" }));
    const again = screen.getByRole("form", { name: "Assign" });
    fireEvent.click(within(again).getByRole("button", { name: "Assign" }));
    await waitFor(() => expect(srv.calls.filter((c) => c.method === "POST").length).toBe(2));
    expect(srv.calls.filter((c) => c.method === "POST")[1].body).toMatchObject({ confirmDisk: false });
    expect(srv.calls.filter((c) => c.method === "POST")[1].body).not.toHaveProperty("disk");
  });

  it("shows a same-serial warning on the card", () => {
    fakeServer({});
    render(<MachineCard d={{ ...machine, warning: "Same serial as ACME-1, from another network card" } as unknown as Deployment} />);
    expect(screen.getByRole("note")).toHaveTextContent("Same serial as ACME-1, from another network card");
  });
});
