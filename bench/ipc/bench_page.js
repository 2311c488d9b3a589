// Runs in the editor's page once it has loaded: times ipc: calls against a loopback HTTP server
// and posts the figures to bench_report. @PORT@ and @REPS@ are filled in by the program.
(async () => {
  const httpBase = "http://127.0.0.1:@PORT@";
  const reps = @REPS@;
  const blobSize = 33554432;
  const pingInit = () => ({method: "POST", headers: {"Content-Type": "application/json"}, body: "{}"});
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b);
    const m = s.length >> 1;
    return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
  };
  const report = (figures) =>
    fetch("ipc://localhost/bench_report", {method: "POST", headers: {"Content-Type": "application/json"},
                                           body: JSON.stringify(figures)});
  // The same formula as the program's blob; sampled so the check stays outside the timing.
  const expectByte = (i) => (Math.imul(i, 2654435761) >>> 13) & 0xff;
  const checkBlob = (buf, what) => {
    if (buf.byteLength !== blobSize) throw new Error(what + ": " + buf.byteLength + " bytes");
    const b = new Uint8Array(buf);
    for (let i = 0; i < blobSize; i += 4093)
      if (b[i] !== expectByte(i)) throw new Error(what + ": wrong byte at " + i);
    if (b[blobSize - 1] !== expectByte(blobSize - 1)) throw new Error(what + ": wrong last byte");
  };
  const okJson = async (resp, what) => {
    if (!resp.ok) throw new Error(what + ": status " + resp.status);
    return resp.json();
  };

  try {
    while (!window.__QV_IPC__) await new Promise((r) => setTimeout(r, 20));

    const pingIpc = async () => okJson(await fetch("ipc://localhost/bench_ping", pingInit()), "ipc ping");
    const pingHttp = async () => okJson(await fetch(httpBase + "/ping", {cache: "no-store"}), "http ping");
    const sequential = async (one) => {
      const t0 = performance.now();
      for (let i = 0; i < 1000; ++i) await one();
      return performance.now() - t0;
    };
    const concurrent = async (one) => {
      const t0 = performance.now();
      await Promise.all(Array.from({length: 1000}, one));
      return performance.now() - t0;
    };
    const blob = async (url, init, what) => {
      const t0 = performance.now();
      const resp = await fetch(url, init);
      if (!resp.ok) throw new Error(what + ": status " + resp.status);
      const buf = await resp.arrayBuffer();
      const ms = performance.now() - t0;
      checkBlob(buf, what);
      return ms;
    };
    const blobIpc = () => blob("ipc://localhost/bench_blob", {method: "POST"}, "ipc blob");
    const blobHttp = () => blob(httpBase + "/blob", {cache: "no-store"}, "http blob");
    // The same answer handed over as the editor hands frames over: a memory file the page's
    // process copies in, delivered through the bridge's entry, which this wraps for its own slots.
    const shmWaiting = new Map();
    let shmId = 0;
    const bridgeDeliver = window.__QV_IPC__.sharedFrame.bind(window.__QV_IPC__);
    window.__QV_IPC__.sharedFrame = (slot, payload) => {
      const done = shmWaiting.get(slot);
      if (!done) return bridgeDeliver(slot, payload);
      shmWaiting.delete(slot);
      done(payload);
    };
    const blobShm = async () => {
      const t0 = performance.now();
      const id = ++shmId & 0xff;
      const arrived = new Promise((resolve) => shmWaiting.set(id, resolve));
      const init = {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify({id})};
      await okJson(await fetch("ipc://localhost/bench_shm", init), "ipc shm");
      const buf = await arrived;
      const ms = performance.now() - t0;
      if (typeof buf === "string") throw new Error("shm: " + buf);
      checkBlob(buf, "shm");
      return ms;
    };
    // The same answer as n parts asked for at once and joined into one buffer.
    const blobSplit = async (n) => {
      const t0 = performance.now();
      const out = new Uint8Array(blobSize);
      await Promise.all(Array.from({length: n}, async (_, k) => {
        const init = {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify({part: k, parts: n})};
        const resp = await fetch("ipc://localhost/bench_blob_part", init);
        if (!resp.ok) throw new Error("ipc part: status " + resp.status);
        out.set(new Uint8Array(await resp.arrayBuffer()), k * (blobSize / n));
      }));
      const ms = performance.now() - t0;
      checkBlob(out.buffer, "ipc split " + n);
      return ms;
    };

    // Warm-up: connections, code paths and the first large allocations.
    const first = await pingIpc();
    if (!first || first.ok !== true) throw new Error("bench_ping answered " + JSON.stringify(first));
    await sequential(pingIpc);
    await sequential(pingHttp);
    await blobIpc();
    await blobHttp();
    await blobSplit(4);
    await blobShm();

    const t = {seqIpc: [], seqHttp: [], conIpc: [], conHttp: [], blobIpc: [], blobHttp: [], blobIpcSplit4: [], blobIpcSplit8: [], blobShm: []};
    for (let r = 0; r < reps; ++r) {
      // Alternating so drift affects both sides alike.
      t.seqIpc.push(await sequential(pingIpc));
      t.seqHttp.push(await sequential(pingHttp));
      t.conIpc.push(await concurrent(pingIpc));
      t.conHttp.push(await concurrent(pingHttp));
    }
    for (let r = 0; r < reps; ++r) {
      t.blobIpc.push(await blobIpc());
      t.blobHttp.push(await blobHttp());
      t.blobIpcSplit4.push(await blobSplit(4));
      t.blobIpcSplit8.push(await blobSplit(8));
      t.blobShm.push(await blobShm());
    }
    const figures = {reps, blob_bytes: blobSize, samples_ms: {}, median_ms: {}};
    for (const k of Object.keys(t)) {
      figures.samples_ms[k] = t[k].map((x) => Math.round(x * 10) / 10);
      figures.median_ms[k] = median(t[k]);
    }
    await report(figures);
  } catch (e) {
    await report({error: String(e && e.stack ? e.message + "\n" + e.stack : e)});
  }
})();
