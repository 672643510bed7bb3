import { describe, expect, it } from "vitest";
import { matchRoute } from "./router";
import { section } from "../App";

describe("matchRoute", () => {
  it.each([
    ["/", "/", {}],
    ["/clients", "/clients/", {}],
    ["/clients/:id", "/clients/abc23", { id: "abc23" }],
    ["/clients/:id", "/clients", null],
    ["/clients/:id", "/clients/a/b", null],
    ["/builds/:id", "/clients/a", null],
    ["/apps/:id", "/apps/Notepad%2B%2B", { id: "Notepad++" }],
    ["/apps/:id", "/apps/%E0%A4%A", null],
  ])("%s against %s", (pattern, path, want) => {
    expect(matchRoute(pattern, path)).toEqual(want);
  });
});

describe("section", () => {
  it.each([
    ["/", "/"],
    ["/clients/x", "/clients"],
    ["/apps", "/apps"],
    ["/prestage", "/prestage"],  // its own place in the navigation
    ["/deployments/x", "/deployments"],
    ["/setup", ""],
    ["/applesauce", ""],
  ])("%s belongs to %s", (path, want) => {
    expect(section(path)).toBe(want);
  });
});
