// The control input session against the fake bridge: the start's checks, an old session ended
// first, only new events handed on and only while healthy, a stale generation ending the
// session, and the discard boundary.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ControlInputClient } from "../src/control_input/input_client";
import type { ControlEvent } from "../src/control_input/mapping";
import { errorAnswer, installFakeBackend, type FakeBackend } from "./fake_backend";

let backend: FakeBackend;
let reply: { generation: number; events: { sequence: number; event: ControlEvent }[]; status: Record<string, unknown> };
const status = (changes: Record<string, unknown> = {}) => ({ sessionId: "s2", running: true, oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null, ...changes });
const osc = (sequence: number, value: number) => ({ sequence, event: { kind: "osc" as const, address: "/a", value } });

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  for (const level of ["info", "warn", "debug", "error"] as const) vi.spyOn(console, level).mockImplementation(() => {});
  backend.on("get_control_input_status", () => status({ sessionId: "s1" }));
  backend.on("stop_control_input", () => status({ sessionId: null, running: false }));
  backend.on("start_control_input", () => status());
  reply = { generation: 0, events: [], status: status() };
  backend.on("poll_control_input", () => ({ sessionId: "s2", ...reply }));
  backend.on("discard_control_input_events", () => 1);
});

afterEach(() => vi.useRealTimers());

async function started(): Promise<{ client: ControlInputClient; got: ControlEvent[][] }> {
  const client = new ControlInputClient(() => true);
  const got: ControlEvent[][] = [];
  client.subscribeEvents((e) => got.push(e));
  await client.start({ oscPort: 9000 });
  return { client, got };
}

describe("the control input session", () => {
  it.each([
    [{}, "Choose a MIDI input or enable OSC input"],
    [{ oscPort: 0 }, "OSC port must be between 1 and 65535"],
    [{ oscPort: 70000 }, "OSC port must be between 1 and 65535"],
  ])("refuses %j", async (config, text) => {
    await expect(new ControlInputClient(() => true).start(config)).rejects.toThrow(text);
  });

  it("needs an open project, and ends the backend's old session before starting", async () => {
    await expect(new ControlInputClient(() => false).start({ oscPort: 9000 })).rejects.toThrow("Open a project before monitoring input");
    const { client } = await started();
    expect(backend.callsOf("stop_control_input").map((c) => c.body)).toEqual([{ sessionId: "s1" }]);
    expect(backend.callsOf("start_control_input")[0].body).toEqual({ config: { midiPortId: null, oscPort: 9000 } });
    expect(client.$state.get()).toBe("running");
    await client.stop();
  });

  it("ends in error, not starting, when the backend refuses the start", async () => {
    backend.on("start_control_input", () => errorAnswer("Selected MIDI input port is unavailable; refresh and reselect it."));
    const client = new ControlInputClient(() => true);
    await expect(client.start({ midiPortId: "7" })).rejects.toThrow("Selected MIDI input port is unavailable; refresh and reselect it.");
    expect([client.$state.get(), client.$error.get()]).toEqual(["error", "Selected MIDI input port is unavailable; refresh and reselect it."]);
  });

  it("hands on only new events, keeps them for the panel, and withholds them once events were dropped", async () => {
    const { client, got } = await started();
    reply.events = [osc(1, 0.1), osc(2, 0.2)];
    await client.poll();
    reply.events = [osc(2, 0.2), osc(3, 0.3)];
    await client.poll();
    expect(got.map((b) => b.map((e) => e.value))).toEqual([[0.1, 0.2], [0.3]]);
    expect(client.$events.get().map((e) => e.sequence)).toEqual([1, 2, 3]);
    reply = { ...reply, events: [osc(4, 0.4)], status: status({ droppedEvents: 3 }) };
    await client.poll();
    expect(got).toHaveLength(2);
    await client.stop();
  });

  it("ends the session on a reply of another generation, keeping its error", async () => {
    const { client } = await started();
    reply.generation = 5;
    await client.poll();
    expect(client.$state.get()).toBe("error");
    expect(client.$error.get()).toContain("Stale control input generation");
    expect(backend.callsOf("stop_control_input").at(-1)?.body).toEqual({ sessionId: "s2" });
  });

  it("sets a discard boundary that must move forward, and only on a running session", async () => {
    await expect(new ControlInputClient(() => true).discardPendingEvents()).rejects.toThrow("Enable input before applying mappings or learning a control");
    const { client } = await started();
    await client.discardPendingEvents();
    await expect(client.discardPendingEvents()).rejects.toThrow("Invalid control input generation");
    await client.stop();
  });

  it("polls every 100 ms, and about every frame while mappings are active", async () => {
    const { client } = await started();
    await vi.advanceTimersByTimeAsync(350);
    const idle = backend.callsOf("poll_control_input").length;
    client.setMappingActive(true);
    await vi.advanceTimersByTimeAsync(340);
    const active = backend.callsOf("poll_control_input").length - idle;
    expect(idle).toBe(3);
    expect(active).toBeGreaterThanOrEqual(15);
    await client.stop();
  });
});
