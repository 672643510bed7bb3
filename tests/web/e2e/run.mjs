// The dashboard end to end: a real `olvenk serve`, Debian's Chromium driven by playwright-core,
// and a simulated agent making the plain HTTP calls a booting machine makes.
//
//   node tests/web/e2e/run.mjs <olvenk binary> [screenshot folder]
//
// Exit 0 when every step passed, 1 when one failed, 77 when a needed tool is missing. Run as
// root it moves itself into a network namespace of its own (loopback only), so the server's
// network-boot services never touch the machine's interfaces.
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import {
  Agent, Suite, check, freePort, intoOwnNetns, loadChromium, rawGet, runSuite, throttled, top, uploadWithProgress, waitFor,
} from "./lib.mjs";

const inNetns = intoOwnNetns();
const binary = resolve(process.argv[2] || join(top, "build/release/olvenk"));
const shots = resolve(process.argv[3] || process.env.OLVENK_E2E_OUT || join(process.cwd(), "web-e2e"));
const chromium = loadChromium(binary, ["genisoimage", "wimlib-imagex"]);
const suite = new Suite(chromium, shots);
const step = (name, fn) => suite.step(name, fn);
const openBrowser = (name) => suite.openBrowser(name);
const shot = (page, name) => suite.shot(page, name);

async function main() {
  // Outside a namespace of our own the network-boot services stay off.
  const base = await suite.startServer(binary, {
    port: await freePort(),
    records: inNetns ? {} : { "settings.json": { bootMode: "off", tftp: false } },
  });
  const media = suite.makeMedia();
  const installer = join(suite.work, "tool-1.0.msi");
  writeFileSync(installer, Buffer.alloc(3 << 20, 0x4d));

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
    await page.getByLabel("Time zone").selectOption("W. Europe Standard Time");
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
    check((await form.getByLabel("Disk that may be erased").inputValue()) === "", "no disk is confirmed unless picked");
    await form.getByLabel("Disk that may be erased").selectOption("0");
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

await runSuite(suite, main);
