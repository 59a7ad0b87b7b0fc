// The benchmark page, the same file in Tarnwell (served from its asset table) and in the baseline program
// (served by its bare "weft" scheme). It asks the runner for work (GET /next, long poll), does it, and posts
// the results (POST /report). Everything it measures is timed here, with performance.now().
//
// The transport, chosen by what the program offers and the road the runner names (road=…):
//   weft       __WEFT_INTERNALS__.invoke(<echo command>, payload) and a channel command of the program;
//   scheme     fetch POST to ipc://localhost/ (an echo) and the "ipc" script message handler for channels;
//   post       the "post" script message handler, answered by evaluated script (JSON only);
//   reply      the reply-capable handler of the isolated world "bench", through bench_world.js (JSON only);
//   extension  the web-process extension in that world, through bench_world.js; channels as for scheme
//              (the extension carries no pushes: the shell's own channels go by script and fetch too).
(function () {
  'use strict';
  const params = new URLSearchParams(location.search);
  const server = 'https://localhost:' + params.get('port');
  const program = params.get('program') || 'unknown';
  const W = window.__WEFT_INTERNALS__;
  const mode = W && typeof W.invoke === 'function' ? 'weft' : (params.get('road') || 'scheme');
  let echoCommand = 'plugin:bench|echo';
  let channelCommand = 'plugin:bench|channel';

  function status(text) {
    const node = document.getElementById('status');
    if (node) { node.textContent = text; }
  }

  // ---- transports -----------------------------------------------------------------------------------

  // Whether the transport carries raw bytes.
  const carriesRaw = mode === 'weft' || mode === 'scheme' || mode === 'extension';

  let nextCall = 1;
  const pendingCalls = new Map();
  function settle(id, error, value) {
    const pending = pendingCalls.get(id);
    if (!pending) { return; }
    pendingCalls.delete(id);
    if (error !== null && error !== undefined) { pending.reject(new Error(error)); } else { pending.resolve(value); }
  }
  function pendingCall(send) {
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pendingCalls.set(id, { resolve: resolve, reject: reject });
      send(id);
    });
  }
  window.__benchAnswer = (id, value) => settle(id, null, value);
  document.addEventListener('bench-down', (event) => {
    const answer = event.detail;
    settle(answer.id, answer.error, answer);
  });

  // A call through the isolated world: text and bytes (a Uint8Array or null) in, {text, bytes} out.
  function worldCall(text, bytes) {
    return pendingCall((id) => document.dispatchEvent(
      new CustomEvent('bench-up', { detail: { id: id, text: text, bytes: bytes } })));
  }

  function wholeBuffer(bytes) {
    return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ?
      bytes.buffer : bytes.slice().buffer;
  }

  function echo(payload) {
    if (mode === 'weft') {
      return W.invoke(echoCommand, payload);
    }
    const isRaw = payload instanceof Uint8Array;
    if (isRaw && !carriesRaw) {
      return Promise.reject(new Error('the ' + mode + ' road carries no raw bytes'));
    }
    if (mode === 'post') {
      const text = JSON.stringify(payload);
      return pendingCall((id) => window.webkit.messageHandlers.post.postMessage(id + ':' + text));
    }
    if (mode === 'reply' || mode === 'extension') {
      return worldCall(isRaw ? '' : JSON.stringify(payload), isRaw ? payload : null).then(
        (answer) => (isRaw ? wholeBuffer(answer.bytes) : JSON.parse(answer.text)));
    }
    const raw = payload instanceof Uint8Array;
    return fetch('ipc://localhost/' + encodeURIComponent(echoCommand), {
      method: 'POST',
      body: raw ? payload : JSON.stringify(payload),
      headers: { 'Content-Type': raw ? 'application/octet-stream' : 'application/json' },
    }).then((response) => (raw ? response.arrayBuffer() : response.json()));
  }

  const bareChannels = new Map();
  let nextBareChannel = 1;
  window.__benchChannel = function (channel, message) {
    const handler = bareChannels.get(channel);
    if (handler) { handler(message); }
  };
  window.__benchFetch = function (channel, id, index) {
    fetch('ipc://localhost/data/' + id, {
      method: 'POST', body: 'null', headers: { 'Content-Type': 'application/json' },
    }).then((response) => response.arrayBuffer()).then(
      (buffer) => window.__benchChannel(channel, { message: buffer, index: index }),
      (error) => console.error('channel fetch failed', error));
  };

  // Asks the program to send count messages of size bytes (a JSON string of size "x" below 1 KiB, raw
  // bytes from 1 KiB) and calls onMessage for each {message, index} and once for {end, index}.
  function openChannel(count, size, onMessage) {
    if (mode === 'weft') {
      const id = W.transformCallback(onMessage, false);
      const done = W.invoke(channelCommand, { channel: '__CHANNEL__:' + id, count: count, size: size });
      return { close: () => W.unregisterCallback(id), request: done };
    }
    const id = nextBareChannel++;
    bareChannels.set(id, onMessage);
    window.webkit.messageHandlers.ipc.postMessage(
      JSON.stringify({ cmd: 'channel', channel: id, count: count, size: size }));
    return { close: () => bareChannels.delete(id), request: Promise.resolve(null) };
  }

  // ---- helpers --------------------------------------------------------------------------------------

  const now = () => performance.now();

  function quantile(sorted, q) {
    if (sorted.length === 0) { return null; }
    const index = Math.min(sorted.length - 1, Math.max(0, Math.ceil(q * sorted.length) - 1));
    return sorted[index];
  }

  function median(values) {
    return quantile(values.slice().sort((a, b) => a - b), 0.5);
  }

  function smallPayload(i) {
    return { id: i, name: 'bench', flag: true, values: [1, 2, 3] };
  }

  // A JSON payload whose text is exactly size bytes: {"d":"xxx…"}.
  function jsonPayload(size) {
    return { d: 'x'.repeat(Math.max(0, size - 8)) };
  }

  function rawPayload(size) {
    const bytes = new Uint8Array(size);
    for (let i = 0; i < size; i += 4096) { bytes[i] = (i / 4096) & 255; }
    bytes[size - 1] = 7;
    return bytes;
  }

  function checkEcho(kind, size, reply) {
    if (kind === 'json') {
      return reply !== null && typeof reply === 'object' && typeof reply.d === 'string' &&
        reply.d.length === Math.max(0, size - 8);
    }
    if (!(reply instanceof ArrayBuffer) || reply.byteLength !== size) { return false; }
    const bytes = new Uint8Array(reply);
    return bytes[size - 1] === 7 && (size <= 4096 || bytes[4096] === 1);
  }

  // Single intervals below the page clock's step (the engine rounds performance.now() down to whole
  // milliseconds here). start() waits for the clock to step, so an interval begins on a step; stop() spins
  // to the next step and takes the part of the step that was left from the spin count, calibrated against
  // whole steps. With a fine clock both are plain readings.
  class FineClock {
    constructor() {
      // The step: the smallest change seen over a run of changes (a preemption can hide steps).
      this.tick = Infinity;
      let last = now();
      for (let i = 0, changes = 0; i < 5000000 && changes < 30; ++i) {
        const t = now();
        if (t !== last) { this.tick = Math.min(this.tick, t - last); last = t; ++changes; }
      }
      this.fine = this.tick < 0.005;
      if (this.fine) { return; }
      // Whole steps counted in spins, after the loop has been warmed up. Being preempted only lowers a
      // count, so the rate is taken near the top of the counts.
      for (let i = 0; i < 20; ++i) { this.spinToStep(); }
      const counts = [];
      for (let i = 0; i < 200; ++i) {
        const t = this.spinToStep().at;
        let n = 0;
        while (now() === t) { ++n; }
        counts.push(n);
      }
      counts.sort((a, b) => a - b);
      this.spinsPerMs = quantile(counts, 0.9) / this.tick;
    }
    spinToStep() {
      const t = now();
      let n = 0;
      let u = t;
      while (u === t) { u = now(); ++n; }
      return { at: u, spins: n };
    }
    start() {
      return this.fine ? now() : this.spinToStep().at;
    }
    stop(t0) {
      if (this.fine) { return now() - t0; }
      const step = this.spinToStep();
      const left = Math.min(this.tick, step.spins / this.spinsPerMs);
      return step.at - left - t0;
    }
  }

  // ---- operations -----------------------------------------------------------------------------------

  const operations = {
    // The clock's resolution as seen by this page: the smallest non-zero step of performance.now().
    async probe() {
      let smallest = Infinity;
      let last = now();
      for (let i = 0; i < 200000 && smallest > 0.001; ++i) {
        const t = now();
        if (t !== last) { smallest = Math.min(smallest, t - last); last = t; }
      }
      const reply = await echo(smallPayload(1));
      return { mode: mode, resolution_ms: smallest, echo_ok: reply !== null && reply.id === 1 };
    },

    // Sequential round trips of a small JSON command: one tight pass for the rate, one timed pass for the
    // distribution of single calls. With plain set, only the warm-up and the tight pass (no clock
    // calibration, no spinning: the runner reads the CPU time of this pass).
    async rtt(command) {
      const calls = command.calls;
      for (let i = 0; i < command.warmup; ++i) { await echo(smallPayload(i)); }
      let failures = 0;
      const start = now();
      for (let i = 0; i < calls; ++i) {
        const reply = await echo(smallPayload(i));
        if (reply === null || reply.id !== i) { ++failures; }
      }
      const total = now() - start;
      if (command.plain) {
        return { calls: calls, failures: failures, total_ms: total, calls_per_s: calls / (total / 1000) };
      }

      const clock = new FineClock();
      const times = new Float64Array(calls);
      for (let i = 0; i < calls; ++i) {
        const t0 = clock.start();
        const reply = await echo(smallPayload(i));
        times[i] = clock.stop(t0);
        if (reply === null || reply.id !== i) { ++failures; }
      }
      const sorted = Array.from(times).sort((a, b) => a - b);
      return {
        calls: calls, failures: failures, total_ms: total, tick_ms: clock.tick, spins_per_ms: clock.spinsPerMs,
        p50_ms: quantile(sorted, 0.5), p99_ms: quantile(sorted, 0.99),
        mean_ms: total / calls, calls_per_s: calls / (total / 1000),
      };
    },

    // count calls started at once; every answer must come back with its own payload.
    async concurrent(command) {
      const count = command.count;
      let answered = 0;
      let wrong = 0;
      let failed = 0;
      let last = 0;
      const start = now();
      const all = [];
      for (let i = 0; i < count; ++i) {
        all.push(echo(smallPayload(i)).then((reply) => {
          ++answered;
          if (reply === null || reply.id !== i) { ++wrong; }
          last = now();
        }, () => { ++failed; last = now(); }));
      }
      const limit = new Promise((resolve) => setTimeout(resolve, command.limit_ms));
      await Promise.race([Promise.all(all), limit]);
      return {
        count: count, answered: answered, wrong: wrong, failed: failed,
        lost: count - answered - failed, last_answer_ms: last - start,
      };
    },

    // Many small calls with a few in flight (to load the program; the runner measures memory around it).
    async calls(command) {
      let next = 0;
      let failures = 0;
      const start = now();
      async function worker() {
        while (next < command.count) {
          const i = next++;
          const reply = await echo(smallPayload(i));
          if (reply === null || reply.id !== i) { ++failures; }
        }
      }
      const workers = [];
      for (let w = 0; w < command.in_flight; ++w) { workers.push(worker()); }
      await Promise.all(workers);
      return { count: command.count, failures: failures, total_ms: now() - start };
    },

    // Echo round trips of raw and JSON payloads of each size. With plain set, intervals are plain clock
    // readings (no calibration, no spinning: the runner reads the CPU time of such a pass). A payload kind
    // the transport cannot carry gets a row with ok null.
    async sweep(command) {
      const results = [];
      const clock = command.plain ? { start: now, stop: (t0) => now() - t0 } : new FineClock();
      for (const size of command.sizes) {
        for (const kind of command.kinds) {
          if (kind === 'raw' && !carriesRaw) {
            results.push({ size: size, kind: kind, reps: 0, ok: null, rtt_ms: null, times_ms: [] });
            continue;
          }
          const payload = kind === 'json' ? jsonPayload(size) : rawPayload(size);
          const reps = size >= 4 * 1024 * 1024 ? command.reps_large : size >= 1024 * 1024 ?
            command.reps_medium : command.reps_small;
          await echo(payload); // warm-up
          const times = [];
          let ok = true;
          for (let r = 0; r < reps; ++r) {
            const t0 = clock.start();
            const reply = await echo(payload);
            times.push(clock.stop(t0));
            ok = ok && checkEcho(kind, size, reply);
          }
          results.push({ size: size, kind: kind, reps: reps, ok: ok, rtt_ms: median(times), times_ms: times });
        }
      }
      return { results: results };
    },

    // count messages of size bytes pushed by the program to a channel.
    async channel(command) {
      const count = command.count;
      const size = command.size;
      let received = 0;
      let bad = 0;
      let ended = false;
      let finish;
      const done = new Promise((resolve) => { finish = resolve; });
      const start = now();
      const seen = new Uint8Array(count);
      const channel = openChannel(count, size, (m) => {
        if (m.end) {
          ended = true;
        } else {
          const length = typeof m.message === 'string' ? m.message.length :
            m.message instanceof ArrayBuffer ? m.message.byteLength : -1;
          if (length !== size || m.index >= count || seen[m.index]) { ++bad; } else { seen[m.index] = 1; }
          ++received;
        }
        if (ended && received === count) { finish(); }
      });
      let refused = null;
      channel.request.catch((error) => { refused = String(error); finish(); });
      const limit = new Promise((resolve) => setTimeout(resolve, command.limit_ms));
      await Promise.race([done, limit]);
      const total = now() - start;
      channel.close();
      if (refused !== null) { return { error: 'the channel command failed: ' + refused }; }
      return {
        count: count, size: size, received: received, bad: bad, ended: ended, total_ms: total,
        messages_per_s: received / (total / 1000), mb_per_s: (received * size) / (1024 * 1024) / (total / 1000),
      };
    },
  };

  // ---- the runner's loop ----------------------------------------------------------------------------

  function post(path, message) {
    return fetch(server + path, {
      method: 'POST', body: JSON.stringify(message), headers: { 'Content-Type': 'text/plain' },
    });
  }

  async function serve() {
    await post('/report', { program: program, op: 'ready', result: { mode: mode } });
    for (;;) {
      let command;
      try {
        const response = await fetch(server + '/next?program=' + encodeURIComponent(program), { cache: 'no-store' });
        command = await response.json();
      } catch (error) {
        await new Promise((resolve) => setTimeout(resolve, 200));
        continue;
      }
      if (command.op === 'idle') { continue; }
      if (command.echo_command) { echoCommand = command.echo_command; }
      if (command.channel_command) { channelCommand = command.channel_command; }
      status('running ' + command.op);
      let result;
      try {
        result = await operations[command.op](command);
      } catch (error) {
        result = { error: String(error && error.message ? error.message : error) };
      }
      status('done ' + command.op);
      await post('/report', { program: program, op: command.op, id: command.id, result: result });
    }
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', serve);
  } else {
    serve();
  }
})();
