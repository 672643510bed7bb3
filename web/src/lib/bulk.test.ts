import { describe, expect, it } from "vitest";
import { clickSelect, runEach } from "./bulk";

const order = ["a", "b", "c", "d", "e"];
const sorted = (s: Set<string>) => [...s].sort();

describe("selecting machines", () => {
  it.each([
    ["a plain click adds one", [], "c", true, false, null, ["c"]],
    ["a shift-click adds the range from the anchor", ["b"], "d", true, true, "b", ["b", "c", "d"]],
    ["upwards too", [], "a", true, true, "c", ["a", "b", "c"]],
    ["a shift-click clears a range", ["a", "b", "c", "d"], "c", false, true, "a", ["d"]],
    ["without an anchor a shift-click is a plain one", ["a"], "e", true, true, null, ["a", "e"]],
    ["an anchor no longer shown is no range", [], "b", true, true, "gone", ["b"]],
  ])("%s", (_, before, id, checked, shift, anchor, want) => {
    expect(sorted(clickSelect(order, new Set(before as string[]), id as string, checked as boolean, shift as boolean, anchor as string | null))).toEqual(want);
  });
});

describe("calls for several records", () => {
  it("runs one at a time, in order, and keeps each refusal", async () => {
    const seen: string[] = [];
    let running = 0;
    const counts: number[] = [];
    const res = await runEach(
      ["x", "y", "z"],
      async (id) => {
        running++;
        expect(running).toBe(1);
        seen.push(id);
        await new Promise((r) => setTimeout(r, 5));
        running--;
        if (id === "y") throw new Error("This machine is already past the point where its build can change");
      },
      (n) => counts.push(n),
    );
    expect(seen).toEqual(["x", "y", "z"]);
    expect(counts).toEqual([1, 2, 3]);
    expect(res).toEqual([{ id: "x" }, { id: "y", error: "This machine is already past the point where its build can change" }, { id: "z" }]);
  });
});
