// A day at the bench in the real browser, against the release-built `olvenk serve`: one step per
// behaviour a technician meets, each keeping screenshots in the output folder.
//
//   node tests/web/e2e/bench_day.mjs <olvenk binary> [screenshot folder]
//
// Exit 0 when every step passed, 1 when one failed, 77 when a needed tool is missing. Run as
// root it works in a network namespace of its own.
import { spawn, spawnSync } from "node:child_process";
import { createSocket } from "node:dgram";
import { writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Agent, Suite, check, freePort, have, importWindowsISO, intoOwnNetns, loadChromium, runSuite, sleep, top, waitFor } from "./lib.mjs";

const inNetns = intoOwnNetns();
const binary = resolve(process.argv[2] || join(top, "build/release/olvenk"));
const shots = resolve(process.argv[3] || process.env.OLVENK_E2E_OUT || join(process.cwd(), "web-bench-day"));
const chromium = loadChromium(binary, ["genisoimage", "wimlib-imagex"]);
const suite = new Suite(chromium, shots);

// wimboot as released is both a Linux/x86 boot image and a UEFI x64 program: a stand-in with
// both headers (the upload check reads nothing else).
function wimbootStandIn() {
  const b = Buffer.alloc(64 << 10);
  for (let i = 0x400; i < b.length; i++) b[i] = (i * 7 + 1) & 0xff;
  b.write("MZ", 0, "latin1");
  b.writeUInt32LE(0x300, 0x3c);
  b.write("PE\0\0", 0x300, "latin1");
  b.writeUInt16LE(0x8664, 0x304);
  b.writeUInt16LE(0x20b, 0x318);
  b.writeUInt16LE(10, 0x318 + 68);
  b.writeUInt16LE(0xaa55, 0x1fe);
  b.write("HdrS", 0x202, "latin1");
  return b;
}

// A client stored before time zones were checked, with a zone Windows setup does not know.
const legacyClient = {
  id: "prevacme23456", name: "Old Acme", code: "OLDACM", color: "#888888", namingPattern: "{CLIENT}-{SERIAL}",
  nextSequence: 1, timeZone: "Europe/Berlin", locale: "en-US", joinType: "workgroup", workgroup: "WORKGROUP",
  variables: [], created: "2026-01-05T10:00:00Z", updated: "2026-01-05T10:00:00Z",
};

// A link of the main navigation.
const nav = (page, name) => page.getByRole("navigation", { name: "Main" }).getByRole("link", { name, exact: true });

// The internal disk holds an older Windows; the USB stick it booted beside is no place for one.
const hpLaptop = (serial) => ({
  serial, manufacturer: "HP", model: "HP EliteBook 840 G8", firmware: "uefi", chassis: "laptop", memoryMb: 16384,
  disks: [
    { index: 0, model: "SAMSUNG MZVL2512", sizeGb: 512, bus: "NVMe", hasOs: true, removable: false, serial: `S6${serial}`,
      sizeBytes: 512110190592, contents: "windows", partitions: 4, usable: true },
    { index: 1, model: "SanDisk Ultra", sizeGb: 32, bus: "USB", hasOs: false, removable: true, serial: "4C530001",
      sizeBytes: 30752000000, contents: "data", partitions: 1, usable: false, reason: "removable" },
  ],
});

// Another DHCP server with a PXE offer on the bench network: dnsmasq in a namespace of its own,
// on the far end of a veth pair whose near end (10.77.0.1) is this suite's network. Needs the
// suite's own namespace (root); resolves once dnsmasq listens.
async function otherDhcpServer(suite) {
  const ns = `olvenk-web-${process.pid}`;
  const ip = (...args) => {
    const r = spawnSync("ip", args, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`ip ${args.join(" ")}: ${r.stderr}`);
  };
  ip("netns", "add", ns);
  suite.onCleanup(() => spawnSync("ip", ["netns", "del", ns]));
  ip("link", "add", "bench0", "type", "veth", "peer", "name", "bench1", "netns", ns);
  ip("addr", "add", "10.77.0.1/24", "dev", "bench0");
  ip("link", "set", "bench0", "up");
  ip("-n", ns, "link", "set", "lo", "up");
  ip("-n", ns, "addr", "add", "10.77.0.2/24", "dev", "bench1");
  ip("-n", ns, "link", "set", "bench1", "up");
  // nsenter execs in place, and detached makes dnsmasq lead a process group of its own.
  const dns = spawn(
    "nsenter",
    [`--net=/run/netns/${ns}`, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--port=0", "--no-resolv",
      "--no-hosts", "--interface=bench1", "--bind-interfaces", "--dhcp-range=10.77.0.100,10.77.0.150,255.255.255.0,1h",
      "--dhcp-boot=pxelinux.0", "--leasefile-ro", "--log-dhcp", "--log-facility=-"],
    { detached: true, stdio: ["ignore", "pipe", "pipe"] },
  );
  const out = [];
  dns.stdout.on("data", (c) => out.push(c));
  dns.stderr.on("data", (c) => out.push(c));
  suite.onCleanup(async () => {
    if (dns.exitCode !== null) return;
    process.kill(-dns.pid, "SIGTERM");
    await new Promise((r) => dns.on("exit", r));
  });
  await waitFor(async () => dns.exitCode === null && Buffer.concat(out).toString().includes("DHCP, IP range"),
    `dnsmasq to start: ${Buffer.concat(out)}`, 10000);
  return () => Buffer.concat(out).toString();
}

// A machine's DHCPDISCOVER, as a plain (not PXE) client asks, broadcast on the bench network.
async function discover(mac) {
  const b = Buffer.alloc(244);
  b[0] = 1; b[1] = 1; b[2] = 6;
  b.writeUInt32BE((Math.random() * 0xffffffff) >>> 0, 4);
  b.writeUInt16BE(0x8000, 10); // answer by broadcast: the machine has no address yet
  Buffer.from(mac.split(":").map((x) => parseInt(x, 16))).copy(b, 28);
  b.writeUInt32BE(0x63825363, 236);
  b.set([53, 1, 1, 255], 240);
  const sock = createSocket("udp4");
  await new Promise((r) => sock.bind(0, "10.77.0.1", r));
  sock.setBroadcast(true);
  await new Promise((r, j) => sock.send(b, 67, "10.77.0.255", (e) => (e ? j(e) : r())));
  sock.close();
}

async function main() {
  // The bench network is there before the server starts, so the server knows its own address on it.
  const dnsmasqLog = inNetns && have("dnsmasq") && have("nsenter") ? await otherDhcpServer(suite) : null;
  const base = await suite.startServer(binary, {
    port: await freePort(),
    records: {
      "settings.json": { internet: false, bootMode: inNetns ? "proxy" : "off", tftp: false },
      "clients.json": [legacyClient],
    },
  });
  const media = suite.makeMedia();
  const html = join(suite.work, "wimboot-download.html");
  writeFileSync(html, "<!DOCTYPE html><html><body>Rate limit exceeded</body></html>\n");
  const wimboot = join(suite.work, "wimboot");
  writeFileSync(wimboot, wimbootStandIn());
  const csv1 = join(suite.work, "delivery-1.csv");
  writeFileSync(csv1, "serial,name\nSN-CSV-1,DESK-1\nSN-CSV-2\n");
  const csv2 = join(suite.work, "delivery-2.csv");
  writeFileSync(csv2, "serial,name\nSN-CSV-1,DESK-9\nSN-CSV-2\n");
  const menuFor = async (mac) => (await fetch(`${base}/boot/ipxe/menu?mac=${mac}&platform=efi`)).text();

  const page = await suite.openBrowser("bench");
  const ok = await suite.step("set-up", async () => {
    await page.goto(`${base}/`);
    await page.waitForURL(`${base}/setup`);
    await page.getByLabel("Organization name").fill("Bench Day MSP");
    await page.getByRole("button", { name: "Finish setup" }).click();
    await page.getByRole("heading", { name: "Bench" }).waitFor();
  });
  if (!ok) return;

  await suite.step("2: the bench and the boot menu say why deployments cannot start, and wimboot is checked", async () => {
    const banner = page.getByRole("alert", { name: "Deployments cannot start" });
    await banner.getByText("no Windows image is ready: import a Windows ISO under Images and ISOs.").waitFor();
    await banner.getByText("wimboot is missing: upload it under Settings → Network boot.").waitFor();
    await suite.shot(page, "2-bench-blocked");
    let menu = await menuFor("52-54-00-d0-00-01");
    check(menu.includes("item --gap     no Windows image is ready: import a Windows ISO under Images and ISOs\n"), `menu:\n${menu}`);
    check(menu.includes("item --gap     wimboot is missing: upload it under Settings > Network boot\n"), `menu:\n${menu}`);
    check(!menu.includes("Import a Windows ISO in OLVENK"), "the general line gives way to the reasons");

    // With internet access off, the repair claims no download.
    await nav(page, "System").click();
    await page.getByRole("button", { name: "Run checks now" }).click();
    await page.getByText("Checks ran").waitFor();
    const boot = page.locator(".check-row", { hasText: "Network boot files" });
    await boot.getByText("Missing: wimboot").waitFor();
    check((await boot.getByText(/queued/).count()) === 0, "no download is said to be queued while internet access is off");

    await importWindowsISO(page, join(media, "windows.iso"), "Windows 11 Pro");
    await nav(page, "Bench").click();
    await banner.getByText("wimboot is missing").waitFor();
    check((await banner.getByText("no Windows image is ready").count()) === 0, "the image is there now");

    // A page a download returned instead of wimboot is refused, with what it is; the real one is taken.
    await banner.getByRole("link", { name: "Upload wimboot" }).click();
    const files = page.getByRole("table", { name: "Boot files" });
    const row = files.getByRole("row").filter({ hasText: "wimboot" });
    await row.locator('input[type=file][aria-label="Upload wimboot"]').setInputFiles(html);
    await row.getByRole("alert").getByText("That file is not wimboot").waitFor();
    check((await row.getByRole("alert").innerText()).includes("this file is a text or HTML file"), "says what the file is");
    await suite.shot(page, "2-wimboot-refused");
    await row.locator('input[type=file][aria-label="Upload wimboot"]').setInputFiles(wimboot);
    await row.locator(".badge", { hasText: "64.0 KB" }).waitFor();
    await nav(page, "Bench").click();
    await page.getByRole("heading", { name: "Bench" }).waitFor();
    await waitFor(async () => (await banner.count()) === 0, "the banner to go");
    menu = await menuFor("52-54-00-d0-00-01");
    check(menu.includes("item deploy    Start OLVENK"), `deployments can start now:\n${menu}`);
  });

  await suite.step("3: time zones come from Windows' list, and names are checked as they are typed", async () => {
    // The stored zone Windows does not know is shown as an error and refused on save.
    await page.goto(`${base}/clients/${legacyClient.id}`);
    await page.getByText('"Europe/Berlin" is not a Windows time zone').waitFor();
    await page.getByLabel("Organization", { exact: true }).fill("Old Acme Ltd");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByRole("alert").getByText('"Europe/Berlin" is not a Windows time zone. Pick one from the list').waitFor();
    await suite.shot(page, "3-timezone-refused");
    await page.getByLabel("Time zone").selectOption("W. Europe Standard Time");
    await page.getByRole("button", { name: "Save", exact: true }).click();
    await page.getByText("Saved", { exact: true }).waitFor();
    const stored = await (await fetch(`${base}/api/clients/${legacyClient.id}`)).json();
    check(stored.timeZone === "W. Europe Standard Time" && stored.organization === "Old Acme Ltd", "saved with a Windows zone");

    // A new client starts in the server's own zone; its pattern is previewed and warned about.
    const zones = await (await fetch(`${base}/api/timezones`)).json();
    await nav(page, "Clients").click();
    await page.getByRole("button", { name: "New client" }).click();
    await waitFor(async () => (await page.getByLabel("Time zone").inputValue()) === zones.server, `the server's zone ${zones.server}`);
    await page.getByLabel("Name", { exact: true }).fill("Smith & Sons");
    await page.getByLabel("Naming pattern").fill("{CLIENT}-{MODEL}_{#}");
    const preview = page.getByLabel("Name preview");
    await preview.getByText("{MODEL} has no length limit").waitFor();
    await preview.getByText('Windows refuses "_" in computer names').waitFor();
    await suite.shot(page, "3-naming-preview");
    await page.getByLabel("Naming pattern").fill("{CLIENT}-{SERIAL:6}");
    await preview.getByText("is named SMITHS-234XYZ").waitFor();
    check((await preview.getByRole("status").count()) === 0, "a pattern within 15 characters gets no warning");
  });

  let clientId = "";
  let buildId = "";
  const agent = new Agent(base, "52:54:00:d0:00:02", hpLaptop("5CG2345ABC"));
  await suite.step("1: a typed administrator password is the machine's password", async () => {
    // Still on the new client's form.
    check(!(await page.getByLabel("Generate a random password for every machine").isChecked()), "random passwords start off");
    await page.getByLabel("Password", { exact: true }).fill("Acme!Local2026");
    await page.getByLabel("Generate a random password for every machine").check();
    await page.getByText("Both are set: every machine gets a random password").waitFor();
    await suite.shot(page, "1-both-passwords");
    await page.getByLabel("Generate a random password for every machine").uncheck();
    await page.getByRole("button", { name: "Create client" }).click();
    await page.waitForURL(/\/clients\/[a-z2-9]{13}$/);
    clientId = page.url().split("/").pop();
    await page.getByRole("button", { name: "New build" }).click();
    await page.getByLabel("Name", { exact: true }).fill("Standard Windows 11");
    await page.getByLabel("Windows image").selectOption({ label: "Windows 11 Pro" });
    await page.getByRole("button", { name: "Create build" }).click();
    await page.waitForURL(/\/builds\/[a-z2-9]{13}$/);
    buildId = page.url().split("/").pop();

    await nav(page, "Bench").click();
    await agent.checkIn();
    const card = page.getByRole("article", { name: "5CG2345ABC" });
    await card.getByText("HP EliteBook 840 G8", { exact: false }).waitFor();
    check(!(await card.innerText()).includes("HP HP"), "the maker is not repeated");
    await card.getByRole("button", { name: "Assign" }).click();
    const form = card.getByRole("form", { name: "Assign" });
    await form.getByLabel("Client").selectOption({ label: "Smith & Sons" });
    await form.getByLabel("Build").selectOption({ label: "Standard Windows 11" });
    await form.getByLabel("Computer name", { exact: true }).fill("front desk");
    await form.getByLabel("Computer name check").getByText("Becomes FRONTDESK.").waitFor();
    await suite.shot(page, "1-typed-name");
    await form.getByLabel("Computer name", { exact: true }).fill("");
    // Nothing is confirmed until the technician picks the disk, and the choice names it; the
    // USB stick is not offered.
    const disk = form.getByLabel("Disk that may be erased");
    check((await disk.inputValue()) === "", "the wipe starts unconfirmed");
    const offered = await disk.locator("option").allInnerTexts();
    check(offered.length === 2 && offered[1] === "Disk 0 · SAMSUNG MZVL2512 · 512 GB · NVMe · holds Windows · serial S65CG2345ABC",
      `the disks offered: ${offered.join(" | ")}`);
    await suite.shot(page, "1-wipe-unconfirmed");
    await form.getByRole("button", { name: "Assign" }).click();
    const ready = page.getByRole("article", { name: "SMITHS-345ABC" });
    await ready.getByText("Ready", { exact: true }).waitFor();
    check((await (await fetch(`${base}/api/deployments/${agent.deploymentId}`)).json()).diskConfirmed === false,
      "assigning without a disk picked confirms none");
    await ready.getByRole("button", { name: "Confirm disk wipe" }).click();
    await ready.getByRole("form", { name: "Confirm disk wipe" }).getByRole("button", { name: "Confirm wipe" }).click();
    await ready.getByText("Disk 0 (serial S65CG2345ABC) may be erased").waitFor();
    const plan = await agent.plan();
    check(plan.unattend.includes("<Value>Acme!Local2026</Value>"), "the answer file carries the typed password");
    // The image's own language, not the client's locale.
    check(plan.unattend.includes("<UILanguage>de-DE</UILanguage>") && plan.unattend.includes("<UserLocale>en-US</UserLocale>"),
      "UILanguage is the WIM's language");
  });

  await suite.step("4: batches show on the bench, pre-staging has its place, a changed pre-stage is named", async () => {
    await nav(page, "Pre-stage").click();
    await page.getByRole("heading", { name: "Pre-staging and batches" }).waitFor();
    const batch = page.getByRole("form", { name: "New batch" });
    await batch.getByLabel("Batch name").fill("Smith delivery");
    await batch.getByLabel("Client").selectOption({ label: "Smith & Sons" });
    await batch.getByLabel("Build").selectOption({ label: "Standard Windows 11" });
    await batch.getByLabel("How many").fill("5");
    await batch.getByRole("button", { name: "Start batch" }).click();
    await page.getByText("Smith delivery").first().waitFor();

    // A list imported twice: the second names the line that changed a pre-stage.
    const pre = page.getByRole("form", { name: "Pre-stage a machine" });
    await pre.getByLabel("Client").selectOption({ label: "Smith & Sons" });
    await pre.getByLabel("Build").selectOption({ label: "Standard Windows 11" });
    await page.locator('input[type=file][aria-label="Import CSV"]').setInputFiles(csv1);
    await page.getByText("Imported 2 machines.").waitFor();
    await page.locator('input[type=file][aria-label="Import CSV"]').setInputFiles(csv2);
    await page
      .getByLabel("Changed pre-stages")
      .getByText("line 2: SN-CSV-1 changed from Smith & Sons Standard Windows 11 as DESK-1 to Smith & Sons Standard Windows 11 as DESK-9")
      .waitFor();
    check((await page.getByLabel("Changed pre-stages").getByRole("listitem").count()) === 1, "only the changed line is named");
    await suite.shot(page, "4-prestage");

    await nav(page, "Bench").click();
    const strip = page.getByRole("status", { name: "Batch Smith delivery" });
    await strip.getByText("Next 5 machines →").waitFor();
    check((await strip.innerText()).includes("Smith & Sons · Standard Windows 11"), "the strip names client and build");
    await suite.shot(page, "4-batch-strip");
    await strip.getByRole("button", { name: "Close" }).click();
    await waitFor(async () => (await strip.count()) === 0, "the strip to go");
    const batches = await (await fetch(`${base}/api/batches`)).json();
    check(batches.some((b) => b.batch.name === "Smith delivery" && !b.batch.active), "closing stopped the batch");
  });

  await suite.step("9: each message says what it means, where the technician looks", async () => {
    // A MAC that is not one.
    await nav(page, "Pre-stage").click();
    const pre = page.getByRole("form", { name: "Pre-stage a machine" });
    await pre.getByLabel("Client").selectOption({ label: "Smith & Sons" });
    await pre.getByLabel("Build").selectOption({ label: "Standard Windows 11" });
    await pre.getByLabel("MAC address").fill("not-a-mac");
    await pre.getByRole("button", { name: "Pre-stage" }).click();
    await page.getByRole("alert").getByText('"not-a-mac" is not a valid MAC address').waitFor();

    // The machine's boot menu names it without the maker twice.
    const menu = await menuFor("52-54-00-d0-00-02");
    check(menu.includes("HP EliteBook 840 G8") && !menu.includes("HP HP"), `the menu's title:\n${menu}`);

    // A catalog search before any catalog is loaded.
    await nav(page, "Drivers").click();
    await page.getByLabel("Model", { exact: true }).fill("EliteBook 840");
    await page.getByRole("button", { name: "Search" }).click();
    await page.getByText("No driver catalogs are loaded yet — refresh them under Drivers").waitFor();

    // A refused delete shows its error at its own button.
    await nav(page, "Images and ISOs").click();
    const images = page.getByRole("table", { name: "Windows images" });
    await images.getByRole("button", { name: "Delete" }).click();
    await images.getByRole("button", { name: "Yes" }).click();
    const refusal = images.getByRole("alert");
    await refusal.getByText(/uses this image/).waitFor();
    await suite.shot(page, "9-refused-delete");

    // The settings audit names what changed.
    await nav(page, "Settings").click();
    await page.getByLabel("Organization name").fill("Bench Day MSP North");
    await page.getByLabel("Boot menu time-out (seconds)").fill("7");
    await page.getByRole("button", { name: "Save settings" }).click();
    await page.getByText("Settings saved").waitFor();
    await nav(page, "System").click();
    await page.getByRole("tab", { name: "Audit trail" }).click();
    await page.getByRole("row").filter({ hasText: "update settings" }).filter({ hasText: "orgName, menuTimeout" }).first().waitFor();
    await suite.shot(page, "9-audit");
  });

  await suite.step("6: a failed run stays on the bench, red, until dismissed; the counters count what they say", async () => {
    const count = (label) => page.locator(".count", { hasText: label }).locator(".count-value").innerText();
    const dep = await (await fetch(`${base}/api/deployments/${agent.deploymentId}`)).json();
    const [first, second] = dep.steps;
    await nav(page, "Bench").click();
    await agent.progress({ status: "running", step: first.key, state: "running", progress: 5, message: "Preparing the disk" });
    await agent.progress({ step: first.key, state: "done", progress: 20, message: "Disk ready" });
    await agent.progress({ step: second.key, state: "running", progress: 30, message: `${second.name}…` });
    await waitFor(async () => (await count("Imaging now")) === "1", "one machine imaging");
    check((await count("Waiting to image")) === "0", "no machine waits");
    await agent.progress({ step: second.key, state: "failed", progress: 30, message: "The disk is too small for this image",
      log: ["Reading the image"] });
    const card = page.getByRole("article", { name: "SMITHS-345ABC" });
    await card.getByText("The disk is too small for this image").waitFor();
    check((await card.getAttribute("class")).includes("status-failed"), "the card is marked failed");
    await waitFor(async () => (await count("Imaging now")) === "0", "nothing imaging");
    check((await count("Failed today")) === "1", "the failure is counted");
    await suite.shot(page, "6-failed-card");
    // Its page opens with the log shown at the failing step.
    await card.getByRole("link", { name: "SMITHS-345ABC" }).click();
    const stop = page.getByLabel("Where the run stopped");
    await stop.getByText(`${second.name} failed: The disk is too small for this image`).waitFor();
    await waitFor(async () => {
      const box = await stop.boundingBox();
      return box && box.y >= 0 && box.y + box.height <= 900;
    }, "the failing line to be scrolled into view");
    await suite.shot(page, "6-failed-log");
    check(!(await page.getByLabel("Deployment log").innerText()).includes("HP HP"), "the log does not repeat the maker");
    // Still on the bench after a reload; gone once dismissed.
    await nav(page, "Bench").click();
    await page.reload();
    await card.getByRole("button", { name: "Dismiss" }).click();
    await waitFor(async () => (await card.count()) === 0, "the dismissed card to go");
    check((await count("Failed today")) === "1", "a dismissed failure still counts for the day");
  });

  await suite.step("5: several waiting machines assigned at once, a selection cancelled and retried, the CSV as listed", async () => {
    const serials = ["5CG2345B01", "5CG2345B02", "5CG2345B03"];
    for (const [i, serial] of serials.entries()) await new Agent(base, `52:54:00:d0:01:0${i}`, hpLaptop(serial)).checkIn();
    await nav(page, "Bench").click();
    for (const serial of serials) await page.getByRole("article", { name: serial }).waitFor();
    // A click and a shift-click select the three.
    await page.getByLabel(`Select ${serials[0]}`).click();
    await page.getByLabel(`Select ${serials[2]}`).click({ modifiers: ["Shift"] });
    const bulk = page.getByRole("form", { name: "Assign the selected machines" });
    await bulk.getByText("3 machines selected").waitFor();
    await bulk.getByLabel("Client").selectOption({ label: "Smith & Sons" });
    await bulk.getByLabel("Build").selectOption({ label: "Standard Windows 11" });
    await suite.shot(page, "5-bulk-assign");
    await bulk.getByRole("button", { name: "Assign 3" }).click();
    for (const name of ["SMITHS-345B01", "SMITHS-345B02", "SMITHS-345B03"]) {
      await page.getByRole("article", { name }).getByText("Ready", { exact: true }).waitFor();
    }
    check((await bulk.count()) === 0, "the selection is done");
    check((await page.locator(".count", { hasText: "Waiting to image" }).locator(".count-value").innerText()) === "3", "three wait to image");

    // From the list: two cancelled together, the export holds what the list shows, then both retried.
    await nav(page, "Deployments").click();
    const table = page.getByRole("table", { name: "Deployments" });
    await page.getByLabel("Select SMITHS-345B01").click();
    await page.getByLabel("Select SMITHS-345B02").click();
    const sel = page.getByRole("group", { name: "Selected deployments" });
    await sel.getByText("2 selected").waitFor();
    await sel.getByRole("button", { name: "Cancel selected" }).click();
    await table.getByRole("row").filter({ hasText: "SMITHS-345B02" }).getByText("Cancelled").waitFor();
    await table.getByRole("row").filter({ hasText: "SMITHS-345B01" }).getByText("Cancelled").waitFor();
    await page.getByLabel("Status").selectOption({ label: "Cancelled" });
    const today = await page.evaluate(() => new Date().toLocaleDateString("sv"));
    await page.getByLabel("From").fill(today);
    await waitFor(async () => (await table.getByRole("row").count()) === 3, "the two cancelled ones listed");
    await suite.shot(page, "5-cancelled-listed");
    const href = await page.getByRole("link", { name: "Export CSV" }).getAttribute("href");
    const csv = (await (await fetch(base + href)).text()).trim().split("\n");
    check(csv.length === 3 && csv.slice(1).every((l) => /^SMITHS-345B0[12],Smith & Sons,Standard Windows 11,cancelled,/.test(l)),
      `the export holds the listed rows:\n${csv.join("\n")}`);
    const cells = csv[1].split(",");
    check(cells[8] === "", `never started: an empty cell, not a zero time (${cells[8]})`);
    check(/^\d{4}-\d\d-\d\d \d\d:\d\d(:\d\d)?$/.test(cells[9]), `finished in local time as read: ${cells[9]}`);
    await table.getByLabel("Select all shown").check();
    await sel.getByRole("button", { name: "Retry selected" }).click();
    await waitFor(async () => (await table.getByRole("row").count()) === 1 || (await page.getByText("No deployments match.").count()) > 0,
      "the retried ones to leave the cancelled list");
    const listed = await (await fetch(`${base}/api/deployments?status=active`)).json();
    check(["SMITHS-345B01", "SMITHS-345B02"].every((n) => listed.some((d) => d.computerName === n)), "both are active again");
  });

  if (dnsmasqLog) {
    await suite.step("7: another DHCP/PXE server on the bench network is noticed and shown", async () => {
      await nav(page, "Bench").click();
      const banner = page.getByRole("alert", { name: "Bench network" });
      check((await banner.count()) === 0, "no other server is known yet");
      await waitFor(async () => {
        await discover("52:54:00:d0:02:01");
        await sleep(300);
        return (await banner.count()) > 0;
      }, `the bench to show the other server (dnsmasq said: ${dnsmasqLog()})`);
      await banner.getByText("Another DHCP/PXE server answers on this network: 10.77.0.2 offers boot file pxelinux.0").waitFor();
      await suite.shot(page, "7-other-server");
      await nav(page, "System").click();
      await page.locator(".check-row", { hasText: "Other DHCP/PXE servers" }).getByText("10.77.0.2 offers boot file pxelinux.0", { exact: false }).waitFor();
    });
  } else {
    console.log("skipped: 7 needs root, dnsmasq and nsenter for a second DHCP server in a namespace");
  }

  await suite.step("8: at 390 px no page scrolls sideways, the menu folds, the first machine is in view", async () => {
    const phone = await suite.openBrowser("phone", { width: 390, height: 844 });
    const paths = [
      ["/", "Bench"], ["/deployments", "Deployments"], [`/deployments/${agent.deploymentId}`, "SMITHS-345ABC"],
      ["/prestage", "Pre-staging and batches"], ["/clients", "Clients"], [`/clients/${clientId}`, "Smith & Sons"],
      ["/builds", "Builds"], [`/builds/${buildId}`, "Standard Windows 11"], ["/apps", "Applications"],
      ["/images", "Images and ISOs"], ["/drivers", "Drivers"], ["/system", "System"], ["/settings", "Settings"],
      ["/wall", "OLVENK"],
    ];
    for (const [path, heading] of paths) {
      await phone.goto(base + path);
      await phone.getByRole("heading", { name: heading, exact: true }).first().waitFor();
      await phone.waitForTimeout(300);
      const [sw, iw] = await phone.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      await suite.shot(phone, `8-phone${path === "/" ? "-bench" : path.replaceAll("/", "-")}`);
      check(sw <= iw, `${path} scrolls sideways: scrollWidth ${sw} > innerWidth ${iw}`);
    }
    // System tabs with long texts: the log and the audit trail.
    await phone.goto(`${base}/system`);
    for (const tab of ["Boots and jobs", "Server log", "Audit trail"]) {
      await phone.getByRole("tab", { name: tab }).click();
      await phone.waitForTimeout(300);
      const [sw, iw] = await phone.evaluate(() => [document.documentElement.scrollWidth, window.innerWidth]);
      check(sw <= iw, `System, ${tab}: scrollWidth ${sw} > innerWidth ${iw}`);
    }
    await phone.goto(`${base}/`);
    const nav = phone.getByRole("navigation", { name: "Main" });
    check(!(await nav.isVisible()), "the navigation is folded away");
    await phone.getByRole("button", { name: "Menu" }).click();
    await nav.getByRole("link", { name: "Deployments" }).click();
    await phone.getByRole("heading", { name: "Deployments", exact: true }).waitFor();
    check(!(await nav.isVisible()), "the menu closes on the next page");
    await phone.goto(`${base}/`);
    const card = phone.getByRole("article").first();
    await card.waitFor();
    const box = await card.boundingBox();
    check(box && box.y < 844, `the first machine card starts in the first screen (at ${box?.y})`);
    await phone.screenshot({ path: join(shots, "8-phone-bench-first-screen.png") });
  });
}

await runSuite(suite, main);
