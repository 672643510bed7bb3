import { afterEach, describe, expect, it, vi } from "vitest";
import { coalesce, parseEvent, wanted } from "./events";

afterEach(() => vi.useRealTimers());

describe("parseEvent", () => {
  it.each([
    ['{"type":"deployment","id":"d1","time":"2025-03-07T14:05:00Z"}', { type: "deployment", id: "d1" }],
    ['{"type":"settings","time":"2025-03-07T14:05:00Z"}', { type: "settings" }],
    ['{"id":"x"}', null],
    ["not json", null],
    ["42", null],
  ])("%s", (data, want) => {
    const e = parseEvent(data);
    if (want === null) expect(e).toBeNull();
    else expect(e).toMatchObject(want);
  });
});

describe("coalesce", () => {
  it("runs once after a burst, and again for a later event", () => {
    vi.useFakeTimers();
    const fn = vi.fn();
    const trigger = coalesce(fn, 200);
    for (let i = 0; i < 50; i++) trigger();
    expect(fn).not.toHaveBeenCalled();
    vi.advanceTimersByTime(200);
    expect(fn).toHaveBeenCalledTimes(1);
    trigger();
    vi.advanceTimersByTime(200);
    expect(fn).toHaveBeenCalledTimes(2);
    trigger();
    trigger.cancel();
    vi.advanceTimersByTime(1000);
    expect(fn).toHaveBeenCalledTimes(2);
  });
});

describe("wanted", () => {
  it.each([
    [{ type: "deployment", id: "d1" }, ["deployment"], undefined, true],
    [{ type: "job", id: "j1" }, ["deployment"], undefined, false],
    [{ type: "deployment", id: "d2" }, ["deployment"], "d1", false],
    [{ type: "deployment", id: "d1" }, ["deployment"], "d1", true],
    // an event without an ID (a catalog refresh, settings) concerns every record of its type
    [{ type: "driver" }, ["driver"], "p1", true],
  ])("%j for %j / %s", (e, types, id, want) => {
    expect(wanted(e, types, id)).toBe(want);
  });
});
