// The Secure Boot path on the dashboard: a machine's next network boot and the bench's list.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { BenchNetworkBootPanel, NetworkBootPanel } from "./netboot";
import { fakeServer } from "../test/server";
import type { Deployment } from "../lib/types";

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("network boot next time", () => {
  it("asks for one network boot and shows that it will be answered", async () => {
    const srv = fakeServer({
      "GET /api/devices/dev1/network-boot": { json: { secureBootPath: true, networkBootNext: false, answer: "" } },
      "POST /api/devices/dev1/network-boot": { json: { secureBootPath: true, networkBootNext: true, answer: "next" } },
    });
    render(<NetworkBootPanel deviceId="dev1" />);
    expect(await screen.findByText("Boots its disk")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Network boot next time" }));
    expect(await screen.findByText("Network boots next time (once)")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Cancel network boot next time" })).toBeInTheDocument();
    expect(srv.calls.find((c) => c.method === "POST")!.body).toEqual({ next: true });
  });

  it("is not shown while the Secure Boot path is off", async () => {
    const srv = fakeServer({
      "GET /api/devices/dev1/network-boot": { json: { secureBootPath: false, networkBootNext: false, answer: "" } },
    });
    const { container } = render(<NetworkBootPanel deviceId="dev1" />);
    await vi.waitFor(() => expect(srv.calls.length).toBe(1));
    expect(container).toBeEmptyDOMElement();
  });
});

describe("the bench", () => {
  const machine = (id: string, deviceId: string, computerName: string) =>
    ({ id, deviceId, computerName, hardware: { mac: "", serial: "" } }) as unknown as Deployment;

  it("lists which machines the next network boot answers, each once", () => {
    render(
      <BenchNetworkBootPanel
        netboot={{ secureBootPath: true, answerNewMachines: false, answers: { d1: "deployment", d2: "" } }}
        machines={[machine("a", "d1", "PC-ONE"), machine("b", "d2", "PC-TWO"), machine("c", "d2", "PC-TWO-OLD")]}
      />,
    );
    const rows = screen.getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "PC-ONE Network boots: its deployment needs Windows PE",
      "PC-TWO Boots its disk",
    ]);
    expect(screen.getByText(/not seen yet are not answered/)).toBeInTheDocument();
  });

  it("says nothing while the path is off", () => {
    const { container } = render(
      <BenchNetworkBootPanel netboot={{ secureBootPath: false, answerNewMachines: true, answers: {} }} machines={[machine("a", "d1", "PC")]} />,
    );
    expect(container).toBeEmptyDOMElement();
  });
});
