// The dashboard end to end: a real `olvenk serve`, Debian's Chromium driven by playwright-core,
// and a simulated agent making the plain HTTP calls a booting machine makes.
//
//   node tests/web/e2e/run.mjs <olvenk binary> [screenshot folder]
//
// Exit 0 when every step passed, 1 when one failed, 77 when a needed tool is missing. Run as
// root it moves itself into a network namespace of its own (loopback only), so the server's
// network-boot services never touch the machine's interfaces.
import { spawn, spawnSync } from "node:child_process";
import { createServer } from "node:net";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { request as httpRequest } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const here = dirname(fileURLToPath(import.meta.url));
const top = resolve(here, "../../..");
const SKIP = 77;
const chromiumPath = process.env.OLVENK_CHROMIUM || "/usr/bin/chromium";
const binary = resolve(process.argv[2] || join(top, "build/release/olvenk"));
const shots = resolve(process.argv[3] || process.env.OLVENK_E2E_OUT || join(process.cwd(), "web-e2e"));

function skip(why) {
  console.log(`skipped: ${why}`);
  process.exit(SKIP);
}

function have(cmd) {
  return spawnSync("sh", ["-c", `command -v ${cmd}`], { stdio: "ignore" }).status === 0;
}

// Into a network namespace of our own when we can (root, unshare); loopback comes up inside.
if (!process.env.OLVENK_E2E_INNER && process.getuid?.() === 0 && have("unshare") && have("ip")) {
  const r = spawnSync(
    "unshare",
    ["--net", "--", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', process.execPath, ...process.argv.slice(1)],
    { stdio: "inherit", env: { ...process.env, OLVENK_E2E_INNER: "netns" } },
  );
  process.exit(r.status ?? 1);
}
const inNetns = process.env.OLVENK_E2E_INNER === "netns";

if (!existsSync(chromiumPath)) skip(`no Chromium at ${chromiumPath}`);
if (!existsSync(binary)) skip(`no olvenk program at ${binary}`);
for (const tool of ["genisoimage", "wimlib-imagex"]) if (!have(tool)) skip(`${tool} is not installed`);
let chromium;
try {
  chromium = createRequire(join(top, "web/package.json"))("playwright-core").chromium;
} catch {
  skip("playwright-core is not installed (npm ci in web/)");
}

const work = mkdtempSync(join(tmpdir(), "olvenk-e2e-"));
mkdirSync(shots, { recursive: true });
const results = [];
let server;
const browsers = [];

function freePort() {
  return new Promise((res, rej) => {
    const s = createServer();
    s.once("error", rej);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => res(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, what, ms = 20000) {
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

function check(cond, what) {
  if (!cond) throw new Error(what);
}

// A raw GET that keeps the path exactly as written (fetch would resolve "..").
function rawGet(base, path) {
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
class Agent {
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

async function step(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok    ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
    return true;
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL  ${name}: ${e.stack || e}`);
    // What each open browser showed when the step failed.
    let n = 0;
    for (const ctx of browsers) {
      for (const p of ctx.pages()) {
        await p.screenshot({ path: join(shots, `failed-${results.length}-${n++}.png`), fullPage: true }).catch(() => {});
      }
    }
    return false;
  }
}

async function openBrowser(name) {
  // A fresh profile folder per browser: no cookies, storage or cache from any earlier run.
  const ctx = await chromium.launchPersistentContext(join(work, `profile-${name}`), {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1440, height: 900 },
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
  browsers.push(ctx);
  const page = ctx.pages()[0] ?? (await ctx.newPage());
  page.setDefaultTimeout(20000);
  page.on("pageerror", (e) => console.log(`  page error (${name}): ${e.message}`));
  return page;
}

async function shot(page, name) {
  await page.waitForTimeout(150);
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

// Slows the browser's uploads so the progress bar has something to show, then restores.
async function throttled(page, bytesPerSecond, fn) {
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
async function uploadWithProgress(page, inputLabel, file) {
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

async function main() {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const dataDir = join(work, "data");
  const contentDir = join(work, "content");
  writeFileSync(
    join(work, "config.json"),
    JSON.stringify({ dataDir, contentDir, httpPort: port, httpsPort: 0, listenAddr: "127.0.0.1" }),
  );
  if (!inNetns) {
    // Outside a namespace of our own the network-boot services stay off.
    mkdirSync(join(dataDir, "db"), { recursive: true });
    writeFileSync(join(dataDir, "db/settings.json"), JSON.stringify({ bootMode: "off", tftp: false }));
  }
  const media = join(work, "media");
  const made = spawnSync(join(top, "tests/data/iso/make-media.sh"), [media], { env: { ...process.env, MEDIA_SMALL: "1" }, encoding: "utf8" });
  if (made.status !== 0) throw new Error(`make-media.sh failed: ${made.stderr}`);
  const installer = join(work, "tool-1.0.msi");
  writeFileSync(installer, Buffer.alloc(3 << 20, 0x4d));

  const log = join(work, "server.log");
  server = spawn(binary, ["serve", "--config", join(work, "config.json")], { stdio: ["ignore", "pipe", "pipe"] });
  const out = [];
  server.stdout.on("data", (c) => out.push(c));
  server.stderr.on("data", (c) => out.push(c));
  server.on("exit", () => writeFileSync(log, Buffer.concat(out)));
  await waitFor(async () => (await fetch(`${base}/api/health`)).ok, "the server to answer", 60000);

  let indexHTML = "";
  await step("the handler serves the bundle with its caching and fallback rules", async () => {
    const root = await fetch(`${base}/`);
    indexHTML = await root.text();
    check(root.status === 200 && indexHTML.includes('<div id="root">'), `"/" is not the dashboard (was it built into this program?):\n${indexHTML.slice(0, 300)}`);
    check(root.headers.get("cache-control") === "no-cache", "index.html must not be cached");
    const js = /src="(\/assets\/index-[\w-]+\.js)"/.exec(indexHTML)?.[1];
    const css = /href="(\/assets\/[\w-]+\.css)"/.exec(indexHTML)?.[1];
    check(js && css, "index.html names one script bundle and one style sheet under assets/");
    for (const asset of [js, css]) {
      const r = await fetch(base + asset);
      check(r.status === 200, `${asset}: ${r.status}`);
      check(r.headers.get("cache-control") === "public, max-age=31536000, immutable", `${asset} is cached for a year`);
    }
    check((await fetch(base + js)).headers.get("content-type")?.includes("javascript"), "the script is served as JavaScript");
    const fav = await fetch(`${base}/favicon.svg`);
    check(fav.headers.get("cache-control") === "no-cache" && fav.headers.get("content-type")?.startsWith("image/svg+xml"), "favicon.svg, no-cache");
    const route = await fetch(`${base}/clients/abc123`);
    check(route.status === 200 && (await route.text()) === indexHTML && route.headers.get("cache-control") === "no-cache", "a client route gets the application page");
    const api = await fetch(`${base}/api/no-such-route`);
    check(api.status === 404 && (await api.text()).trim() === "404 page not found", "an unknown API path is a plain 404");
    // ".." is resolved inside the embedded folder: answered at once, or redirected to the cleaned
    // path (the router's way); either way the reply is the embedded file or the application page.
    for (const [path, want] of [
      ["/assets/../../../etc/passwd", indexHTML],
      ["/assets/../favicon.svg", await (await fetch(`${base}/favicon.svg`)).text()],
    ]) {
      let r = await rawGet(base, path);
      if (r.status === 301 || r.status === 308) {
        const to = r.headers.location ?? "";
        check(to.startsWith("/") && !to.includes(".."), `${path} is redirected to a clean path (got ${to})`);
        r = await rawGet(base, to);
      }
      check(r.status === 200 && r.body === want, `${path}: ".." stays inside the embedded folder (got ${r.status})`);
    }
    const redirect = await fetch(`${base}/index.html`, { redirect: "manual" });
    check(redirect.status >= 300 && redirect.status < 400 && redirect.headers.get("location") === "/", "/index.html redirects to /");
    const fonts = [...readCss(await (await fetch(base + css)).text())];
    check(fonts.some((f) => f.includes("barlow-semi-condensed")) && fonts.some((f) => /barlow-latin-\d/.test(f)), "both font families are bundled");
  });

  const page = await openBrowser("main");
  const ok = await step("first-run setup", async () => {
    await page.goto(`${base}/`);
    await page.waitForURL(`${base}/setup`);
    await page.getByLabel("Organization name").fill("Bench Test MSP");
    if (!inNetns) await page.getByLabel("Boot mode").selectOption("off");
    await shot(page, "setup");
    await page.getByRole("button", { name: "Finish setup" }).click();
    await page.waitForURL(`${base}/`);
    await page.getByRole("heading", { name: "Bench" }).waitFor();
    const settings = await (await fetch(`${base}/api/settings`)).json();
    check(settings.settings.setupDone === true && settings.settings.orgName === "Bench Test MSP", "setup saved the settings");
    await shot(page, "bench-empty");
  });
  if (!ok) return;

  await step("uploading a Windows ISO with progress and importing it with job progress", async () => {
    await page.getByRole("link", { name: "Images and ISOs" }).click();
    await page.getByRole("heading", { name: "Images and ISOs" }).waitFor();
    const seen = await throttled(page, 1 << 20, () => uploadWithProgress(page, "Upload ISO", join(media, "windows.iso")));
    check(seen.some((v) => v > 0 && v < 100), `the upload showed its progress (saw ${seen.join(", ")})`);
    const table = page.getByRole("table", { name: "ISO library" });
    await table.getByText("windows.iso").waitFor();
    await table.getByRole("button", { name: "Import" }).click();
    await page.getByRole("dialog").getByLabel("Image name").fill("Windows 11 Pro");
    await page.getByRole("dialog").getByRole("button", { name: "Import" }).click();
    const images = page.getByRole("table", { name: "Windows images" });
    await images.getByText("Windows 11 Pro").waitFor();
    await images.locator(".badge", { hasText: "ready" }).waitFor({ timeout: 60000 });
    check(await images.getByText("default").isVisible(), "the first image is the default");
    await shot(page, "images");
  });

  let clientId = "";
  await step("creating a client", async () => {
    await page.getByRole("link", { name: "Clients" }).click();
    await page.getByRole("button", { name: "New client" }).click();
    await page.getByLabel("Name", { exact: true }).fill("Acme Corp");
    await page.getByLabel("Naming pattern").fill("ACME-{#}");
    await page.getByLabel("Time zone").fill("W. Europe Standard Time");
    await page.getByRole("button", { name: "Create client" }).click();
    await page.waitForURL(/\/clients\/[a-z2-9]{13}$/);
    clientId = page.url().split("/").pop();
    await waitFor(async () => (await page.getByLabel("Code").inputValue()) === "ACMECO", "the code made from the name");
    await shot(page, "client");
  });

  let buildId = "";
  await step("creating a build for the client", async () => {
    await page.getByRole("button", { name: "New build" }).click();
    await page.waitForURL(/\/builds\/new\?client=/);
    await page.getByLabel("Name", { exact: true }).fill("Acme Standard");
    await page.getByLabel("Windows image").selectOption({ label: "Windows 11 Pro" });
    await page.getByLabel("Turn off fast startup").check();
    await page.getByRole("button", { name: "Create build" }).click();
    await page.waitForURL(/\/builds\/[a-z2-9]{13}$/);
    buildId = page.url().split("/").pop();
    await page.getByRole("heading", { name: "Effective recipe" }).waitFor();
    await page.getByText("Acme Standard", { exact: true }).last().waitFor();
    await shot(page, "build");
  });

  const agent = new Agent(base, "52:54:00:aa:bb:01", {
    serial: "SN-E2E-0001",
    manufacturer: "Dell Inc.",
    model: "OptiPlex 7010",
    firmware: "uefi",
    chassis: "desktop",
    memoryMb: 16384,
    disks: [{ index: 0, model: "NVMe SSD", sizeGb: 256, bus: "NVMe", hasOs: true, removable: false, serial: "NV-E2E-1",
      sizeBytes: 256060514304, contents: "windows", partitions: 4, usable: true }],
  });
  let plan;
  const live = await step("a waiting machine assigned from the Bench, its progress arriving live", async () => {
    await page.getByRole("link", { name: "Bench" }).click();
    await page.getByRole("heading", { name: "Bench" }).waitFor();
    await page.evaluate(() => (window.__sameDocument = true));
    await agent.checkIn();
    const card = page.getByRole("article", { name: "SN-E2E-0001" });
    await card.getByText("Waiting", { exact: true }).waitFor();
    await shot(page, "bench-waiting");
    await card.getByRole("button", { name: "Assign" }).click();
    const form = card.getByRole("form", { name: "Assign" });
    await form.getByLabel("Client").selectOption({ label: "Acme Corp" });
    await form.getByLabel("Build").selectOption({ label: "Acme Standard" });
    await form.getByRole("button", { name: "Assign" }).click();
    const named = page.getByRole("article", { name: "ACME-1" });
    await named.getByText("Ready", { exact: true }).waitFor();
    plan = await agent.plan();
    check(plan.status === "ready" && plan.computerName === "ACME-1" && plan.confirmDisk === false &&
      plan.confirmedDisk?.serial === "NV-E2E-1", `the plan: ${JSON.stringify(plan).slice(0, 300)}`);
    await agent.progress({ step: "disk", state: "running", status: "running", progress: 5, message: "Preparing disk 0" });
    await named.getByText("Preparing disk 0").waitFor();
    await agent.progress({ step: "image", state: "running", progress: 42, message: "Applying Windows 11 Pro" });
    await named.getByText("Applying Windows 11 Pro").waitFor();
    await waitFor(async () => (await named.getByRole("progressbar").getAttribute("aria-valuenow")) === "42", "42% on the card");
    check(await page.evaluate(() => window.__sameDocument === true), "the page was never reloaded");
    await shot(page, "bench-live");
    await page.getByRole("link", { name: "Wall board" }).first().click();
    await page.getByRole("heading", { name: "ACME-1" }).waitFor();
    await shot(page, "wall");
    await page.getByRole("link", { name: "Exit" }).click();
  });

  await step("finishing the deployment and revealing the generated password", async () => {
    check(live, "needs the assigned machine");
    await agent.progress({ step: "setup", state: "done", status: "firstboot", progress: 80, message: "Installing applications" });
    await agent.call("POST", "/api/agent/complete", { success: true, windowsBuild: "Windows 11 Pro 23H2 (build 22631.4037)" });
    const recent = page.getByRole("link", { name: "ACME-1" }).first();
    await page.locator("table").getByText("Done").first().waitFor();
    await recent.click();
    await page.waitForURL(new RegExp(`/deployments/${agent.deploymentId}$`));
    await page.getByRole("button", { name: "Reveal administrator password" }).click();
    const value = await page.locator(".secret-value").innerText();
    check(value.length === 16, `a 16-character password (got ${JSON.stringify(value)})`);
    const xml = value.replaceAll("&", "&amp;").replaceAll("<", "&lt;").replaceAll(">", "&gt;").replaceAll('"', "&quot;").replaceAll("'", "&apos;");
    check(plan.unattend.includes(`<Value>${value}</Value>`) || plan.unattend.includes(`<Value>${xml}</Value>`), "the password is the one the answer file carries");
    await page.getByRole("button", { name: "Show log" }).click();
    await page.locator("pre.log").waitFor();
    await shot(page, "deployment");
  });

  await step("uploading an application version with progress", async () => {
    await page.getByRole("link", { name: "Applications" }).click();
    await page.getByRole("button", { name: "New application" }).click();
    await page.getByLabel("Name", { exact: true }).fill("Line-of-business Tool");
    await page.getByLabel("Publisher").fill("Acme IT");
    await page.getByRole("button", { name: "Create application" }).click();
    await page.waitForURL(/\/apps\/[a-z2-9]{13}$/);
    await page.getByLabel("Version", { exact: true }).first().fill("1.0");
    const seen = await throttled(page, 512 << 10, () => uploadWithProgress(page, "Upload installer", installer));
    check(seen.some((v) => v > 0 && v < 100), `the upload showed its progress (saw ${seen.join(", ")})`);
    const versions = page.getByRole("table", { name: "Versions" });
    await versions.getByText("1.0", { exact: true }).waitFor();
    await versions.getByText("production").waitFor();
    check((await page.getByLabel("Installer type").inputValue()) === "msi", "an .msi upload makes the application an MSI install");
    await shot(page, "app");
  });

  await step("saving settings shows the server's validation sentence and keeps the form", async () => {
    await page.getByRole("link", { name: "Settings" }).click();
    await page.getByLabel("Organization name").fill("Bench Test MSP North");
    await page.getByLabel("Admin networks").fill("10.0.0.0/33");
    await page.getByRole("button", { name: "Save settings" }).click();
    await page.getByRole("alert").getByText('"10.0.0.0/33" is not a network like 192.168.10.0/24').waitFor();
    check((await page.getByLabel("Admin networks").inputValue()) === "10.0.0.0/33", "the refused value stays in the form");
    check((await page.getByLabel("Organization name").inputValue()) === "Bench Test MSP North", "the other edits stay too");
    await shot(page, "settings-error");
    await page.getByLabel("Admin networks").fill("10.0.0.0/8");
    await page.getByRole("button", { name: "Save settings" }).click();
    await page.getByText("Settings saved").waitFor();
    const s = (await (await fetch(`${base}/api/settings`)).json()).settings;
    check(s.orgName === "Bench Test MSP North" && s.adminNetworks?.[0] === "10.0.0.0/8", "the second save stored both");
  });

  await step("switching the theme", async () => {
    for (const theme of ["bench", "signal", "harbor"]) {
      await page.getByLabel("Theme").selectOption(theme);
      check((await page.evaluate(() => document.documentElement.dataset.theme)) === theme, `${theme} applies at once`);
      await page.getByRole("button", { name: "Save settings" }).click();
      await page.getByText("Settings saved").waitFor();
      await page.getByRole("link", { name: "Bench" }).click();
      await page.getByRole("heading", { name: "Bench" }).waitFor();
      await shot(page, `theme-${theme}`);
      await page.getByRole("link", { name: "Settings" }).click();
    }
    // A browser that never saw the theme gets it from the server before the page draws.
    const other = await openBrowser("theme");
    await other.goto(`${base}/deployments`);
    await other.getByRole("heading", { name: "Deployments" }).waitFor();
    check((await other.evaluate(() => document.documentElement.dataset.theme)) === "harbor", "the saved theme reaches a fresh browser");
    await other.context().close();
  });

  await step("screenshots of every page", async () => {
    const pages = [
      ["/deployments", "Deployments", "deployments"],
      ["/prestage", "Pre-staging and batches", "prestage"],
      ["/clients", "Clients", "clients"],
      ["/builds", "Builds", "builds"],
      [`/builds/${buildId}`, "Acme Standard", "build-detail"],
      ["/apps", "Applications", "apps"],
      ["/drivers", "Drivers", "drivers"],
      ["/system", "System", "system"],
      ["/settings", "Settings", "settings"],
      ["/", "Bench", "bench"],
    ];
    for (const [path, heading, name] of pages) {
      await page.goto(base + path);
      await page.getByRole("heading", { name: heading, exact: true }).first().waitFor();
      await shot(page, name);
    }
  });

  await step("an access password: sign-in screen, sign-in, and the throttle sentence", async () => {
    await page.goto(`${base}/settings`);
    const form = page.getByRole("form", { name: "Access password" });
    await form.getByLabel("New password").fill("bench-pass-1");
    await form.getByLabel("Again").fill("bench-pass-1");
    await form.getByRole("button", { name: "Set password" }).click();
    await page.getByText("Password set").waitFor();
    await page.reload();
    await page.getByRole("heading", { name: "Settings" }).waitFor();

    const fresh = await openBrowser("signin");
    await fresh.goto(`${base}/clients/${clientId}`);
    await fresh.getByRole("heading", { name: "Sign in to OLVENK" }).waitFor();
    await shot(fresh, "signin");
    await fresh.getByLabel("Access password").fill("not-the-password");
    await fresh.getByRole("button", { name: "Sign in" }).click();
    await fresh.getByRole("alert").getByText("That password is not right").waitFor();
    await fresh.getByLabel("Access password").fill("bench-pass-1");
    await fresh.getByRole("button", { name: "Sign in" }).click();
    await fresh.getByLabel("Name", { exact: true }).waitFor();
    check((await fresh.getByLabel("Name", { exact: true }).inputValue()) === "Acme Corp", "after sign-in the page asked for loads");
    await fresh.getByRole("button", { name: "Sign out" }).click();
    await fresh.getByRole("heading", { name: "Sign in to OLVENK" }).waitFor();
    // Wrong passwords until the server locks this address; each answer is read after its reply
    // arrived, so two equal sentences in a row are still two answers.
    const answers = [];
    for (let i = 0; i < 7 && !answers.at(-1)?.startsWith("429"); i++) {
      await fresh.getByLabel("Access password").fill(`wrong-${i}`);
      const reply = fresh.waitForResponse((r) => r.url().endsWith("/api/auth/login"));
      await fresh.getByRole("button", { name: "Sign in" }).click();
      const status = (await reply).status();
      const alert = fresh.getByRole("alert");
      await alert.waitFor();
      answers.push(`${status} ${await alert.innerText()}`);
    }
    check(
      answers.slice(0, 5).every((a) => a === "401 That password is not right") &&
        /^429 Too many attempts\. Try again in (1m0s|[1-5]?\ds)\.$/.test(answers[5] ?? ""),
      `five refusals, then the throttle sentence (got ${JSON.stringify(answers)})`,
    );
    await shot(fresh, "signin-throttled");
  });
}

function* readCss(css) {
  for (const m of css.matchAll(/url\(([^)]+)\)/g)) yield m[1];
}

let crashed = false;
try {
  await main();
} catch (e) {
  crashed = true;
  console.log(`FAIL  setting up: ${e.stack || e}`);
} finally {
  for (const b of browsers) await b.close().catch(() => {});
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
}
const passed = results.filter(([, ok]) => ok).length;
const failed = results.length - passed + (crashed ? 1 : 0);
if (failed > 0 && existsSync(join(work, "server.log"))) {
  const text = readFileSync(join(work, "server.log"), "utf8");
  console.log(`--- server output (last 40 lines)\n${text.split("\n").slice(-40).join("\n")}`);
}
console.log(`screenshots in ${shots}`);
console.log(`${passed} passed, ${failed} failed`);
if (!process.env.OLVENK_E2E_KEEP) rmSync(work, { recursive: true, force: true });
process.exit(failed > 0 ? 1 : 0);
