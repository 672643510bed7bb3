// Dashboard benchmark: bundle sizes (gzip) and how fast the Bench page draws in headless
// Chromium against a real `olvenk serve` whose store holds 500 deployments.
//
//   node bench/dashboard_bench.mjs <olvenk binary>
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const top = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const binary = resolve(process.argv[2] || join(top, "build/release/olvenk"));
const { chromium } = createRequire(join(top, "web/package.json"))("playwright-core");
const DEPLOYMENTS = 500;
const RUNS = 5;

// Bundle sizes from web/dist.
const assets = join(top, "web/dist/assets");
const sizes = {};
for (const f of readdirSync(assets)) {
  const kind = f.endsWith(".js") ? "script" : f.endsWith(".css") ? "style" : f.includes(".woff") ? "fonts" : null;
  if (!kind) continue;
  const raw = readFileSync(join(assets, f));
  sizes[kind] ??= { files: 0, raw: 0, gzip: 0 };
  sizes[kind].files++;
  sizes[kind].raw += raw.length;
  sizes[kind].gzip += kind === "fonts" ? raw.length : gzipSync(raw, { level: 9 }).length;
}
for (const [k, v] of Object.entries(sizes)) {
  console.log(`${k.padEnd(7)} ${String(v.files).padStart(3)} file(s)  ${(v.raw / 1024).toFixed(1).padStart(7)} KiB  ${k === "fonts" ? "(woff/woff2, not gzipped)" : `gzip ${(v.gzip / 1024).toFixed(1)} KiB`}`);
}

// A store with clients, builds and 500 deployments, 24 of them active.
const alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
let seq = 0;
const id = () => {
  let n = seq++;
  let s = "";
  for (let i = 0; i < 13; i++) {
    s = alphabet[n % 32] + s;
    n = Math.floor(n / 32);
  }
  return s;
};
const zero = "0001-01-01T00:00:00Z";
const now = Date.now();
const iso = (ms) => new Date(ms).toISOString();
const clients = Array.from({ length: 12 }, (_, i) => ({
  id: id(), name: `Client ${i + 1}`, code: `C${i + 1}`, color: "#3b82f6", notes: "", namingPattern: "{CLIENT}-{#}", nextSequence: 100,
  timeZone: "", locale: "", keyboard: "", organization: "", localAdmin: "", randomizeAdmin: true, joinType: "workgroup",
  workgroup: "WORKGROUP", domain: "", domainOU: "", domainUser: "", variables: [], archived: false, created: iso(now), updated: iso(now),
}));
const builds = clients.map((c) => ({
  id: id(), name: `${c.name} standard`, description: "", clientId: c.id, parentId: "", imageId: "", editionIndex: 1, apps: [], removeApps: [],
  scripts: [], ring: "production", drivers: "auto", waitDrivers: false,
  tweaks: { removeConsumerApps: false, disableConsumerFeatures: false, highPerformancePower: false, enableNetFx3: false, disableFastStartup: false, enableRdp: false, enableBitLocker: false },
  finish: "logon", diskIndex: -1, created: iso(now), updated: iso(now),
}));
const stepNames = [["identify", "Identify hardware"], ["disk", "Prepare disk"], ["image", "Apply Windows"], ["drivers", "Add drivers"], ["configure", "Configure Windows"], ["setup", "Windows setup"], ["finish", "Finish"]];
const deployments = Array.from({ length: DEPLOYMENTS }, (_, i) => {
  const c = clients[i % clients.length];
  const active = i < 24;
  const status = active ? ["waiting", "ready", "running", "firstboot"][i % 4] : i % 9 === 0 ? "failed" : "done";
  const t = now - i * 600_000;
  const at = active ? 3 : 7;
  return {
    id: id(), deviceId: id(),
    hardware: { mac: `52:54:00:00:${(i >> 8).toString(16).padStart(2, "0")}:${(i & 255).toString(16).padStart(2, "0")}`, serial: `SN${100000 + i}`, uuid: "", manufacturer: "Dell Inc.", model: "OptiPlex 7010", sku: "0B7D", baseBoard: "", firmware: "uefi", chassis: "desktop", memoryMb: 16384, disks: [{ index: 0, model: "NVMe", sizeGb: 256, bus: "NVMe", hasOs: false, removable: false }], ip: "10.0.0.5" },
    clientId: status === "waiting" ? "" : c.id, buildId: status === "waiting" ? "" : builds[i % builds.length].id, batchId: "",
    computerName: status === "waiting" ? "" : `${c.code}-${i}`, status, message: active ? "Applying Windows" : status === "done" ? "Finished" : "The machine reported a failure",
    progress: active ? 40 : 100, stepKey: active ? "image" : "finish",
    steps: status === "waiting" ? [] : stepNames.map(([key, name], k) => ({ key, name, status: k < at ? "done" : k === at ? "running" : "pending" })),
    apps: [], diskIndex: -1, diskConfirmed: true, assignedBy: "dashboard (10.0.0.2)", driverPackId: "", missingDrivers: [], windowsBuild: "",
    created: iso(t - 3_600_000), started: iso(t - 3_000_000), updated: iso(t), finished: active ? zero : iso(t),
  };
});
const byId = (a, b) => (a.id < b.id ? -1 : 1);

async function freePort() {
  return new Promise((res) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const work = mkdtempSync(join(tmpdir(), "olvenk-dash-bench-"));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
mkdirSync(join(work, "data/db"), { recursive: true });
writeFileSync(join(work, "data/db/settings.json"), JSON.stringify({ setupDone: true, bootMode: "off", tftp: false, backup: { enabled: false, hour: 1, keep: 14, dir: "" } }));
writeFileSync(join(work, "data/db/clients.json"), JSON.stringify(clients.sort(byId)));
writeFileSync(join(work, "data/db/builds.json"), JSON.stringify(builds.sort(byId)));
writeFileSync(join(work, "data/db/deployments.json"), JSON.stringify(deployments.sort(byId)));
writeFileSync(join(work, "config.json"), JSON.stringify({ dataDir: join(work, "data"), contentDir: join(work, "content"), httpPort: port, httpsPort: 0, listenAddr: "127.0.0.1" }));
const server = spawn(binary, ["serve", "--config", join(work, "config.json")], { stdio: "ignore" });
try {
  for (let i = 0; i < 200; i++) {
    try {
      if ((await fetch(`${base}/api/health`)).ok) break;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  const overview = await (await fetch(`${base}/api/overview`)).json();
  console.log(`store: ${DEPLOYMENTS} deployments (${overview.active?.length ?? "?"} active, ${overview.recent?.length ?? "?"} recent on the bench)`);

  const fcp = [];
  const ready = [];
  for (let run = 0; run < RUNS; run++) {
    // A fresh profile each time: nothing cached, as on a technician's first visit.
    const ctx = await chromium.launchPersistentContext(join(work, `profile-${run}`), {
      executablePath: process.env.OLVENK_CHROMIUM || "/usr/bin/chromium",
      headless: true,
      viewport: { width: 1440, height: 900 },
      args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    await page.goto(`${base}/`);
    await page.locator(".machine").first().waitFor({ timeout: 30000 });
    const t = await page.evaluate(() => {
      const paint = performance.getEntriesByName("first-contentful-paint")[0];
      return { fcp: paint ? paint.startTime : NaN, ready: performance.now() };
    });
    fcp.push(t.fcp);
    ready.push(t.ready);
    await ctx.close();
  }
  const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
  console.log(`first contentful paint of the Bench: median ${median(fcp).toFixed(0)} ms, best ${Math.min(...fcp).toFixed(0)} ms (${RUNS} cold loads; target under 1000 ms)`);
  console.log(`Bench drawn with its machines:       median ${median(ready).toFixed(0)} ms, best ${Math.min(...ready).toFixed(0)} ms`);
  console.log(`ratio (target / median first contentful paint): ${(1000 / median(fcp)).toFixed(2)}`);
} finally {
  server.kill("SIGTERM");
  await new Promise((r) => server.on("exit", r));
  rmSync(work, { recursive: true, force: true });
}
