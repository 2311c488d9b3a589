// When the page trusts the native picture: hidden canvas only after the surface reports our
// identity, healthy and revealed, with frames presented beyond the first read; active checks
// that tolerate three busy replies and reset on the fourth or on any loss; a stall after the
// eighth readiness attempt until the next frame; another owner ends the watch.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NativeCanvasBinding, sharedHealthReader, type NativeHealthReply } from "../src/live/native_binding";

const OWNER = { session: 3, epoch: 1, handoffNonce: 4096 };
const health = (extra: Partial<NativeHealthReply> = {}): NativeHealthReply => ({
  initialized: true,
  session: 3,
  epoch: 2,
  handoffNonce: 4096,
  healthy: true,
  revealed: true,
  presentSequence: 10,
  layerBusy: false,
  admission: { state: "known", owner: { session: 3, epoch: 2, handoffNonce: 4096 } },
  ...extra,
});

const clock = { now: () => Date.now(), sleep: (ms: number) => new Promise<void>((r) => setTimeout(r, ms)) };

function harness(replies: Array<NativeHealthReply | Error>) {
  const events: string[] = [];
  let last: NativeHealthReply | Error = health();
  const read = vi.fn(async () => {
    last = replies.length > 0 ? replies.shift()! : last;
    if (last instanceof Error) throw last;
    return last;
  });
  const binding = new NativeCanvasBinding(clock, read, OWNER, {
    activated: (o) => events.push(`activated epoch ${o.epoch}`),
    reset: (reason) => events.push(`reset ${reason}`),
    superseded: (ownerSlotEmpty) => events.push(ownerSlotEmpty ? "superseded, no owner" : "superseded"),
  });
  return { binding, events, read };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("the native canvas binding", () => {
  it("activates only once the present counter grows past the first read, with the admitted epoch", async () => {
    const { binding, events } = harness([
      health(), // the baseline
      health({ layerBusy: true, presentSequence: 11 }),
      health({ revealed: false, presentSequence: 12 }),
      health(), // not grown
      health({ presentSequence: 11, epoch: 5 }),
    ]);
    binding.start();
    await vi.advanceTimersByTimeAsync(50 + 100 + 200 + 400);
    expect(events).toEqual(["activated epoch 5"]);
    expect(binding.$state.get()).toBe("active");
    binding.stop();
  });

  it("stalls after the eighth attempt (about 4.55 s) and tries again on the next frame", async () => {
    const { binding, events, read } = harness([]); // presentSequence never grows
    binding.start();
    await vi.advanceTimersByTimeAsync(4549);
    expect(binding.$state.get()).toBe("readying");
    await vi.advanceTimersByTimeAsync(2);
    expect([binding.$state.get(), read.mock.calls.length, events]).toEqual(["stalled", 9, []]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(read.mock.calls.length).toBe(9); // nothing until asked
    binding.retry();
    await vi.advanceTimersByTimeAsync(0);
    expect([binding.$state.get(), read.mock.calls.length]).toEqual(["readying", 10]);
    binding.stop();
  });

  it.each([
    ["three busy replies are tolerated", [health({ layerBusy: true }), health({ admission: { state: "busy" } }), health({ layerBusy: true }), health({ presentSequence: 12 })], []],
    ["a fourth busy reply resets", [health({ layerBusy: true }), health({ layerBusy: true }), health({ layerBusy: true }), health({ layerBusy: true })], ["reset layer-busy-retries-exhausted"]],
    ["a failed read resets", [new Error("bridge closed")], ["reset health-read-failed"]],
    ["a hidden layer resets", [health({ revealed: false })], ["reset concrete-layer-unhealthy"]],
    ["another nonce resets", [health({ handoffNonce: 8192 })], ["reset concrete-layer-unhealthy"]],
    ["another owner ends the watch", [health({ admission: { state: "known", owner: { session: 3, epoch: 0, handoffNonce: 9999 } } })], ["superseded"]],
    ["a surface admitting no one ends the watch", [health({ admission: { state: "known", owner: null } })], ["superseded, no owner"]],
  ] as [string, Array<NativeHealthReply | Error>, string[]][])("while active: %s", async (_, replies, after) => {
    const { binding, events } = harness([health(), health({ presentSequence: 11 }), ...replies]);
    binding.start();
    await vi.advanceTimersByTimeAsync(50);
    expect(events).toEqual(["activated epoch 2"]);
    await vi.advanceTimersByTimeAsync(2000 + 3 * 100 + 50);
    expect(events.slice(1)).toEqual(after);
    const reset = after[0]?.startsWith("reset") ?? false;
    expect(binding.$state.get()).toBe(reset ? "readying" : after.length ? "off" : "active");
    binding.stop();
  });

  it("gives up a health read after 750 ms and shares the one in flight", async () => {
    let answer: (h: NativeHealthReply) => void = () => {};
    const invoke = vi.fn(() => new Promise<NativeHealthReply>((r) => (answer = r)));
    const read = sharedHealthReader({ invoke: invoke as never });
    const first = read();
    const second = read();
    expect(invoke).toHaveBeenCalledTimes(1);
    answer(health());
    expect(await second).toBe(await first);
    const slow = new NativeCanvasBinding(clock, () => new Promise(() => {}), OWNER, { activated: () => {}, reset: () => {}, superseded: () => {} });
    slow.start();
    await vi.advanceTimersByTimeAsync(751);
    expect(slow.healthLog[0]?.error).toBe("native present health check timed out");
    slow.stop();
  });
});
