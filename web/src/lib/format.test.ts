import { describe, expect, it } from "vitest";
import { ago, bytes, duration, isZeroTime, machineName, makerModel } from "./format";
import { applyTheme, themeName } from "./theme";

describe("format", () => {
  it.each([
    ["HP", "HP EliteBook 840 G8", "HP EliteBook 840 G8"],
    ["hp", "HP ProDesk 400", "HP ProDesk 400"],
    ["Dell Inc.", "OptiPlex 7010", "Dell Inc. OptiPlex 7010"],
    ["Dell Inc.", "Dell Pro 14", "Dell Pro 14"],
    ["LENOVO", "20XW004GUS", "LENOVO 20XW004GUS"],
    ["HPE", "HP EliteBook", "HPE HP EliteBook"],
    ["", "Surface Pro", "Surface Pro"],
    ["Microsoft Corporation", "", "Microsoft Corporation"],
  ])("makerModel(%s, %s) = %s", (maker, model, want) => expect(makerModel(maker, model)).toBe(want));

  it.each([
    [0, "0s"],
    [59, "59s"],
    [200, "3m 20s"],
    [3600, "1h"],
    [7505, "2h 5m"],
    [90061, "1d 1h"],
  ])("duration(%i) = %s", (s, want) => expect(duration(s)).toBe(want));

  it.each([
    [512, "512 B"],
    [1536, "1.5 KB"],
    [5 * 1024 ** 3, "5.0 GB"],
    [-1, "—"],
  ])("bytes(%i) = %s", (n, want) => expect(bytes(n)).toBe(want));

  it("treats the records' zero time as not yet", () => {
    expect(isZeroTime("0001-01-01T00:00:00Z")).toBe(true);
    expect(isZeroTime("2025-03-07T14:05:00+01:00")).toBe(false);
    expect(ago("0001-01-01T00:00:00Z")).toBe("—");
    expect(ago("2025-03-07T14:05:00Z", Date.parse("2025-03-07T14:15:00Z"))).toBe("10 min ago");
  });

  it("names a machine by computer name, serial, then MAC", () => {
    expect(machineName({ computerName: "", hardware: { serial: "", mac: "52:54:00:12:34:56" } })).toBe("52:54:00:12:34:56");
    expect(machineName({ computerName: "", hardware: { serial: "SN1", mac: "m" } })).toBe("SN1");
  });
});

describe("theme", () => {
  it("applies a known theme and falls back to rack for anything else", () => {
    applyTheme("signal");
    expect(document.documentElement.dataset.theme).toBe("signal");
    applyTheme("neon");
    expect(document.documentElement.dataset.theme).toBe("rack");
    expect(themeName(undefined)).toBe("rack");
  });
});
