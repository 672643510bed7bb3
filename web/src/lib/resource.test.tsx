// Page data and the live stream: which events reload a page, and a reload after the stream reopens.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import { useResource } from "./resource";
import { stream } from "./events";
import { fakeServer } from "../test/server";

// The browser's EventSource as far as the stream uses it; the test plays the server's side.
class FakeSource {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSED = 2;
  static last: FakeSource | null = null;
  readyState = FakeSource.CONNECTING;
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onerror: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSource.last = this;
  }
  open() {
    this.readyState = FakeSource.OPEN;
    this.onopen?.();
  }
  send(event: object) {
    this.onmessage?.({ data: JSON.stringify(event) });
  }
  drop() {
    this.readyState = FakeSource.CONNECTING;
    this.onerror?.();
  }
  close() {
    this.readyState = FakeSource.CLOSED;
  }
}

function Client(props: { id: string }) {
  const r = useResource<{ name: string }>(`/api/clients/${props.id}`, ["client"], props.id);
  return <p>{r.data ? r.data.name : "loading"}</p>;
}

beforeEach(() => {
  vi.stubGlobal("EventSource", FakeSource);
  stream.reconnect();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("a page kept fresh by the event stream", () => {
  it("reloads for its own record's events only, once per burst, and after the stream reopens", async () => {
    let n = 0;
    const srv = fakeServer({ "GET /api/clients/c1": () => ({ json: { name: `Acme ${++n}` } }) });
    const loads = () => srv.calls.filter((c) => c.path === "/api/clients/c1").length;
    render(<Client id="c1" />);
    await screen.findByText("Acme 1");
    const src = FakeSource.last!;
    expect(src.url).toBe("/api/events");

    act(() => src.open());
    await screen.findByText("Acme 2");

    act(() => {
      src.send({ type: "client", id: "c2" });
      src.send({ type: "build", id: "c1" });
    });
    await new Promise((r) => setTimeout(r, 350));
    expect(loads()).toBe(2);

    act(() => {
      for (let i = 0; i < 5; i++) src.send({ type: "client", id: "c1" });
    });
    await screen.findByText("Acme 3");
    await new Promise((r) => setTimeout(r, 350));
    expect(loads()).toBe(3);

    // Events sent while the stream was down never arrive; reopening loads the page again.
    act(() => src.drop());
    expect(stream.state).toBe("connecting");
    act(() => src.open());
    await waitFor(() => expect(screen.getByText("Acme 4")).toBeInTheDocument());
  });
});
