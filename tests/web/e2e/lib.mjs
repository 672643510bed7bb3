// What the dashboard's browser suites share: a real `olvenk serve` over a folder of its own,
// Debian's Chromium driven by playwright-core (started without background networking), a
// simulated agent making the plain HTTP calls a booting machine makes, and steps that keep a
// screenshot of every open page when they fail.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
export const top = resolve(here, "../../..");
export const SKIP = 77;
const chromiumPath = process.env.OLVENK_CHROMIUM || "/usr/bin/chromium";

export function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(SKIP);
}

export function have(cmd) {
  return spawnSync("sh", ["-c", `command -v ${cmd}`], { stdio: "ignore" }).status === 0;
}

// Run as root, the suite moves itself into a network namespace of its own (loopback only), so
// the server's network-boot services never touch the machine's interfaces. Returns whether this
// process runs in such a namespace; the outer process waits for the inner one and exits with it.
export function intoOwnNetns() {
  if (!process.env.OLVENK_E2E_INNER && process.getuid?.() === 0 && have("unshare") && have("ip")) {
    const r = spawnSync(
      "unshare",
      ["--net", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', process.execPath, ...process.argv.slice(1)],
      { stdio: "inherit", env: { ...process.env, OLVENK_E2E_INNER: "netns" } },
    );
    process.exit(r.status ?? 1);
  }
  return process.env.OLVENK_E2E_INNER === "netns";
}

// The Chromium driver, or a skip when a piece is missing.
export function loadChromium(binary, tools = []) {
  if (!existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath}`);
  if (!existsSync(binary)) skip(`no olvenk program at ${binary}`);
  for (const tool of tools) if (!have(tool)) skip(`${tool} is not installed`);
  try {
    return createRequire(join(top, "web/package.json"))("playwright-core").chromium;
  } catch {
    skip("playwright-core is not installed (npm ci in web/)");
  }
}

export function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(150);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}

export function check(cond, what) {
  if (!cond) throw new Error(what);
}

// A raw GET that keeps the path exactly as written (fetch would resolve "..").
export function rawGet(base, path) {
  const u = new URL(base);
  return new Promise((res, rej) => {
    const req = httpRequest({ host: u.hostname, port: u.port, path, method: "GET" }, (r) => {
      const chunks = [];
      r.on("data", (c) => chunks.push(c));
      r.on("end", () => res({ status: r.statusCode, headers: r.headers, body: Buffer.concat(chunks).toString() }));
    });
    req.on("error", rej);
    req.end();
  });
}

// The machine's side: check-in and reports, as the WinPE and first-boot agents send them.
export class Agent {
  constructor(base, mac, hardware) {
    this.base = base;
    this.mac = mac;
    this.hardware = hardware;
  }
  async call(method, path, body) {
    const headers = { "Content-Type": "application/json" };
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const r = await fetch(this.base + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await r.text();
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
    return JSON.parse(text);
  }
  async checkIn() {
    const script = await (await fetch(`${this.base}/boot/ipxe/winpe?mac=${this.mac.replaceAll(":", "-")}`)).text();
    const m = /olvenk\.json\?s=([a-z2-7]+)/.exec(script);
    check(m, `the Windows PE script carries no boot session:\n${script}`);
    const hello = await this.call("POST", "/api/agent/hello", { bootToken: m[1], hardware: { ...this.hardware, mac: this.mac } });
    this.token = hello.token;
    this.deploymentId = hello.deploymentId;
    return hello;
  }
  plan() {
    return this.call("GET", "/api/agent/session");
  }
  progress(report) {
    return this.call("POST", "/api/agent/progress", report);
  }
}

// One suite run: its work folder, screenshots, browsers, server and step results.
export class Suite {
  constructor(chromium, shots) {
    this.chromium = chromium;
    this.shots = shots;
    this.work = mkdtempSync(join(tmpdir(), "olvenk-e2e-"));
    mkdirSync(shots, { recursive: true });
    // Failure shots of an earlier run would read as this run's.
    for (const f of readdirSync(shots)) if (f.startsWith("failed-")) rmSync(join(shots, f));
    this.results = [];
    this.browsers = [];
    this.server = null;
    this.cleanups = [];
  }

  async step(name, fn) {
    const t0 = Date.now();
    try {
      await fn();
      this.results.push([name, true]);
      console.log(`ok    ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
      return true;
    } catch (e) {
      this.results.push([name, false]);
      console.log(`FAIL  ${name}: ${e.stack || e}`);
      // What each open browser showed when the step failed.
      let n = 0;
      for (const ctx of this.browsers) {
        for (const p of ctx.pages()) {
          await p.screenshot({ path: join(this.shots, `failed-${this.results.length}-${n++}.png`), fullPage: true }).catch(() => {});
        }
      }
      return false;
    }
  }

  async openBrowser(name, viewport = { width: 1440, height: 900 }) {
    // A fresh profile folder per browser: no cookies, storage or cache from any earlier run.
    const ctx = await this.chromium.launchPersistentContext(join(this.work, `profile-${name}`), {
      executablePath: chromiumPath,
      headless: true,
      viewport,
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    });
    this.browsers.push(ctx);
    const page = ctx.pages()[0] ?? (await ctx.newPage());
    page.setDefaultTimeout(20000);
    page.on("pageerror", (e) => console.log(`  page error (${name}): ${e.message}`));
    return page;
  }

  async shot(page, name) {
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(this.shots, `${name}.png`), fullPage: true });
  }

  // Writes the bootstrap file (and any records given, as the record files of the data folder)
  // and starts `olvenk serve`; resolves to the base URL once /api/health answers.
  async startServer(binary, { port, listenAddr = "127.0.0.1", records = {} } = {}) {
    port ??= await freePort();
    const dataDir = join(this.work, "data");
    const contentDir = join(this.work, "content");
    mkdirSync(join(dataDir, "db"), { recursive: true });
    for (const [file, value] of Object.entries(records)) writeFileSync(join(dataDir, "db", file), JSON.stringify(value));
    writeFileSync(join(this.work, "config.json"), JSON.stringify({ dataDir, contentDir, httpPort: port, httpsPort: 0, listenAddr }));
    const base = `http://${listenAddr === "" || listenAddr === "0.0.0.0" ? "127.0.0.1" : listenAddr}:${port}`;
    this.server = spawn(binary, ["serve", "--config", join(this.work, "config.json")], { stdio: ["ignore", "pipe", "pipe"] });
    const out = [];
    this.server.stdout.on("data", (c) => out.push(c));
    this.server.stderr.on("data", (c) => out.push(c));
    this.server.on("exit", () => writeFileSync(join(this.work, "server.log"), Buffer.concat(out)));
    await waitFor(async () => (await fetch(`${base}/api/health`)).ok, "the server to answer", 60000);
    return base;
  }

  // The Windows ISO, WIMs and the rest of the small test media (tests/data/iso/make-media.sh).
  makeMedia() {
    const media = join(this.work, "media");
    const made = spawnSync(join(top, "tests/data/iso/make-media.sh"), [media], { env: { ...process.env, MEDIA_SMALL: "1" }, encoding: "utf8" });
    if (made.status !== 0) throw new Error(`make-media.sh failed: ${made.stderr}`);
    return media;
  }

  // Runs fn at the end, after the browsers and the server are gone (last added runs first).
  onCleanup(fn) {
    this.cleanups.unshift(fn);
  }

  // Ends everything the suite started, prints the summary and exits with its result.
  async finish(crashed) {
    for (const b of this.browsers) await b.close().catch(() => {});
    const server = this.server;
    if (server && server.exitCode === null) {
      server.kill("SIGTERM");
      await new Promise((r) => {
        const t = setTimeout(() => {
          server.kill("SIGKILL");
          r();
        }, 15000);
        server.on("exit", () => {
          clearTimeout(t);
          r();
        });
      });
    }
    for (const fn of this.cleanups) {
      try {
        await fn();
      } catch (e) {
        console.log(`  cleanup: ${e.message}`);
      }
    }
    const passed = this.results.filter(([, ok]) => ok).length;
    const failed = this.results.length - passed + (crashed ? 1 : 0);
    if (failed > 0 && existsSync(join(this.work, "server.log"))) {
      const text = readFileSync(join(this.work, "server.log"), "utf8");
      console.log(`--- server output (last 40 lines)\n${text.split("\n").slice(-40).join("\n")}`);
    }
    console.log(`screenshots in ${this.shots}`);
    console.log(`${passed} passed, ${failed} failed`);
    if (!process.env.OLVENK_E2E_KEEP) rmSync(this.work, { recursive: true, force: true });
    process.exit(failed > 0 ? 1 : 0);
  }
}

// Slows the browser's uploads so the progress bar has something to show, then restores.
export async function throttled(page, bytesPerSecond, fn) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: bytesPerSecond,
  });
  try {
    return await fn();
  } finally {
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await cdp.detach();
  }
}

// Starts an upload and records the progress values the page shows until it ends.
export async function uploadWithProgress(page, inputLabel, file) {
  const seen = new Set();
  const watch = (async () => {
    for (let i = 0; i < 600; i++) {
      const v = await page
        .locator('[role=progressbar][aria-label^="Uploading"]')
        .first()
        .getAttribute("aria-valuenow", { timeout: 100 })
        .catch(() => null);
      if (v !== null) seen.add(Number(v));
      else if (seen.size > 0) break;
      await sleep(50);
    }
  })();
  await page.locator(`input[type=file][aria-label="${inputLabel}"]`).setInputFiles(file);
  await watch;
  return [...seen].sort((a, b) => a - b);
}

// Uploads a Windows ISO on the Images page and imports it as an image named name.
export async function importWindowsISO(page, file, name) {
  await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Images and ISOs", exact: true }).click();
  await page.getByRole("heading", { name: "Images and ISOs" }).waitFor();
  await page.locator('input[type=file][aria-label="Upload ISO"]').setInputFiles(file);
  const table = page.getByRole("table", { name: "ISO library" });
  await table.getByText(file.split("/").pop()).waitFor();
  await table.getByRole("button", { name: "Import" }).click();
  await page.getByRole("dialog").getByLabel("Image name").fill(name);
  await page.getByRole("dialog").getByRole("button", { name: "Import" }).click();
  const images = page.getByRole("table", { name: "Windows images" });
  await images.getByText(name).waitFor();
  await images.locator(".badge", { hasText: "ready" }).waitFor({ timeout: 60000 });
}

// Runs main, then ends the suite (a throw outside the steps counts as one failure).
export async function runSuite(suite, main) {
  let crashed = false;
  try {
    await main();
  } catch (e) {
    crashed = true;
    console.log(`FAIL  setting up: ${e.stack || e}`);
  } finally {
    await suite.finish(crashed);
  }
}
