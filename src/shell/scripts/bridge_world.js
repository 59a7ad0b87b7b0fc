// The bridge's own script world. Only this script holds the invoke key and reaches the shell: it sends the
// page's requests to the "ipc" custom scheme and posts messages to the "ipc" script message handler, which
// exists in this world alone. Page scripts run in the page's world and cannot reach anything here.
//
// The page's world talks to this one through a private element that its first injected script creates and
// hands over here once, at document start, as the related target of a "weft-link" event on the document.
// The engine does not always run this world's script before the page world's, so this script also announces
// itself with a "weft-hello" event, to which the page world's script answers with the hand-over; only the
// first hand-over counts. Requests arrive as "weft-up" events on that element; answers go back as "weft-down"
// events. Event details cross between worlds as copies: nothing here ever calls a function of the page's
// world directly, and nothing sent back holds the key.
//
// Every message to the handler names the document that sent it: the address this document had when it
// started, and the token the shell gave this document when it was committed. Messages wait here until the
// token has come.
//
// Requests take the fast road when the shell's web-process extension has defined its object in this world
// (the shell does so only when the road is switched on): the same request as on the "ipc" scheme, as one
// user message (a header line, then a text body) with a byte body as a sealed memory file, answered through
// the message's reply. Fast requests name their document like messages and wait for the token too. When the
// road itself fails (the shell refused the message, for example a version mismatch), this document warns
// once on the console and sends that request and all later ones to the "ipc" scheme.
//
// A request's bytes may come as the number of a block the page's world put them in (the extension keeps
// it): such a request goes only by the fast road, which sends the block itself; with the road closed, the
// page's world is asked to send it again with its bytes. For a request marked keep, the extension keeps an
// answer's bytes in a block too and only its number goes back to the page's world, which takes them.
//
// While other requests wait for their answers, requests without bytes sent in one turn of this world's work
// go to the extension together, as one batch (each still answered on its own, as soon as the shell has its
// answer), and answers that come in one turn go down to the page's world in one event: on each hop, one
// crossing carries many calls. A request or answer with nothing else on its way goes at once.
(function () {
  'use strict';
  __TEMPLATE_batcher__

  const invokeKey = __TEMPLATE_invoke_key__;
  // Longer texts are not sent: the shell refuses them without reading them.
  const maxMessageLength = __TEMPLATE_max_message_length__;

  const JSON_TYPE = 'application/json';
  const RESERVED_HEADERS = ['content-type', 'weft-callback', 'weft-error', 'weft-invoke-key'];
  const handler = window.webkit.messageHandlers.ipc;
  const documentAddress = String(location.href);
  const fastRoad = typeof globalThis.__weftFastRoad === 'object' && globalThis.__weftFastRoad !== null &&
    typeof globalThis.__weftFastRoad.call === 'function' ? globalThis.__weftFastRoad : null;
  let fastRoadOpen = fastRoad !== null;
  const heldFast = [];
  const maxBatchCalls = fastRoad !== null && typeof fastRoad.calls === 'function' &&
    typeof fastRoad.maxCalls === 'number' ? fastRoad.maxCalls : 1;

  let link = null;
  let token = null;
  const held = [];

  function down(detail) {
    link.dispatchEvent(new CustomEvent('weft-down', { detail }));
  }

  // Requests of the page's world not answered yet.
  let waiting = 0;

  // Answers for the page's world: the answer to the only request on its way goes at once, those of one turn
  // go together at its end.
  const answers = makeBatcher({
    deliver: (list) => down(list.length === 1 ? list[0] : { kind: 'many', list }),
    lone: () => waiting === 0,
  });

  // Every request taken from the page's world ends here, once.
  function toPage(detail) {
    waiting--;
    answers.add(detail);
  }

  // Messages go to the handler in batches: one post for all the texts sent in one turn of the page's work
  // (each post costs the engine far more than its text, so even a lone text waits for the end of the turn),
  // at most 1000 texts or 2^20 characters in one post unless a single text is longer.
  const posts = makeBatcher({
    deliver: (texts) => handler.postMessage({ address: documentAddress, token, texts }),
    maxCount: 1000,
    maxSize: 1 << 20,
    sizeOf: (text) => text.length,
  });

  function toHandler(text) {
    if (text.length > maxMessageLength) {
      console.error('[Weft] an IPC message of ' + text.length + ' characters was not sent: messages are limited to ' +
                    maxMessageLength + ' bytes');
      return;
    }
    if (token === null) {
      held.push(text);
      return;
    }
    posts.add(text);
  }

  // Called by the shell's token script, once per committed document (a later call wins).
  function receiveToken(value) {
    if (typeof value !== 'string') {
      return;
    }
    posts.flush(); // what was sent with the previous token
    token = value;
    for (const text of held.splice(0, held.length)) {
      toHandler(text);
    }
    for (const request of heldFast.splice(0, heldFast.length)) {
      send(request);
    }
  }

  // A text that may come from the engine must never carry the key back to the page.
  function withoutKey(text) {
    return String(text).split(invokeKey).join('');
  }

  function readReply(id, response) {
    if (response.status === 204) {
      toPage({ kind: 'dropped', id }); // the shell dropped the request: no answer comes
      return;
    }
    const ok = response.headers.get('Weft-Response') === 'ok';
    const type = (response.headers.get('Content-Type') || '').split(',')[0].trim();
    const body = type === JSON_TYPE || type === 'text/plain' ? response.text() : response.arrayBuffer();
    body.then(
      (value) => toPage({ kind: 'reply', id, ok, type, value }),
      (reason) => toPage({ kind: 'unreadable', id, reason: withoutKey(reason) }));
  }

  function isRequest(request) {
    return typeof request.cmd === 'string' && typeof request.callback === 'string' &&
      typeof request.error === 'string' && typeof request.contentType === 'string' && Array.isArray(request.headers);
  }

  // The page's extra headers, without those the request sets itself.
  function pageHeaders(request) {
    const list = [];
    for (const entry of request.headers) {
      if (Array.isArray(entry) && typeof entry[0] === 'string' && typeof entry[1] === 'string' &&
          RESERVED_HEADERS.indexOf(entry[0].toLowerCase()) === -1) {
        list.push([entry[0], entry[1]]);
      }
    }
    return list;
  }

  // A request body as the fast road sends it: JSON text of up to FAST_INLINE_LENGTH characters inline
  // after the header line, anything else as bytes (text encoded as UTF-8, as fetch would: a longer text
  // is cheaper as bytes than as a message string).
  const FAST_INLINE_LENGTH = 65536;
  function fastBody(request) {
    if (typeof request.block === 'number') {
      return { text: '', bytes: request.block };
    }
    const body = request.body;
    if (typeof body === 'string') {
      return request.contentType === JSON_TYPE && body.length <= FAST_INLINE_LENGTH ? { text: body, bytes: null } :
        { text: '', bytes: new TextEncoder().encode(body) };
    }
    if (body instanceof ArrayBuffer) {
      return { text: '', bytes: new Uint8Array(body) };
    }
    if (ArrayBuffer.isView(body)) {
      return { text: '', bytes: new Uint8Array(body.buffer, body.byteOffset, body.byteLength) };
    }
    return { text: '', bytes: null };
  }

  function wholeBuffer(bytes) {
    return bytes.byteOffset === 0 && bytes.byteLength === bytes.buffer.byteLength ? bytes.buffer :
      bytes.slice().buffer;
  }

  function readFastAnswer(id, text, bytes) {
    const cut = text.indexOf('\n');
    const head = JSON.parse(cut < 0 ? text : text.substring(0, cut));
    if (head.status === 204) {
      toPage({ kind: 'dropped', id });
      return;
    }
    const fullType = String(head.type);
    const comma = fullType.indexOf(',');
    const type = (comma < 0 ? fullType : fullType.substring(0, comma)).trim();
    if (typeof bytes === 'number') {
      toPage({ kind: 'reply', id, ok: head.ok === true, type, value: null, block: bytes });
      return;
    }
    let value;
    if (type === JSON_TYPE || type === 'text/plain') {
      value = bytes !== null ? new TextDecoder().decode(bytes) : text.substring(cut + 1);
    } else {
      value = bytes !== null ? wholeBuffer(bytes) : new ArrayBuffer(0);
    }
    toPage({ kind: 'reply', id, ok: head.ok === true, type, value });
  }

  // The page's headers as fetch would send them: a name that is not an HTTP token or a value with a NUL, CR
  // or LF fails the request (as fetch throws), and forbidden request-header names are left out (as fetch
  // ignores them). Returns null for a request fetch would refuse.
  const HEADER_NAME = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  const FORBIDDEN_HEADERS = ['accept-charset', 'accept-encoding', 'access-control-request-headers',
    'access-control-request-method', 'connection', 'content-length', 'cookie', 'cookie2', 'date', 'dnt', 'expect',
    'host', 'keep-alive', 'origin', 'referer', 'set-cookie', 'te', 'trailer', 'transfer-encoding', 'upgrade', 'via'];
  const NO_HEADERS = Object.freeze([]);
  function fetchHeaders(request) {
    if (request.headers.length === 0) {
      return NO_HEADERS;
    }
    const list = [];
    for (const entry of pageHeaders(request)) {
      const name = entry[0];
      const value = entry[1].replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
      if (!HEADER_NAME.test(name) || /[\0\r\n]/.test(value)) {
        return null;
      }
      const lower = name.toLowerCase();
      if (FORBIDDEN_HEADERS.indexOf(lower) === -1 && !lower.startsWith('proxy-') && !lower.startsWith('sec-')) {
        list.push([name, value]);
      }
    }
    return list;
  }

  function sendByFastRoad(request) {
    const id = request.id;
    if (token === null) {
      heldFast.push(request);
      return;
    }
    const headers = fetchHeaders(request);
    if (headers === null) {
      toPage({ kind: 'failed', id, reason: 'TypeError: Invalid header' });
      return;
    }
    const body = fastBody(request);
    const head = JSON.stringify({
      cmd: request.cmd, callback: request.callback, error: request.error, contentType: request.contentType,
      headers, key: invokeKey, address: documentAddress, token,
    });
    const fallBack = (error) => {
      if (fastRoadOpen) {
        fastRoadOpen = false;
        console.warn('[Weft] the fast bridge road failed, requests now go to the ipc scheme: ' + withoutKey(error));
      }
      send(request);
    };
    let settled = false;
    const done = (error, text, bytes) => {
      if (settled) {
        return; // a request is answered once
      }
      settled = true;
      if (error !== null) {
        fallBack(error);
        return;
      }
      try {
        readFastAnswer(id, text, bytes);
      } catch (reason) {
        toPage({ kind: 'unreadable', id, reason: withoutKey(reason) });
      }
    };
    const keep = request.keep === true;
    if (body.bytes === null && maxBatchCalls > 1) {
      calls.add({ text: head + '\n' + body.text, done, keep });
      return;
    }
    calls.flush(); // calls made before this one go first
    try {
      fastRoad.call(head + '\n' + body.text, body.bytes, done, keep);
    } catch (reason) {
      fallBack(reason);
    }
  }

  // Fast calls without bytes: the only request on its way goes at once, those of one turn go together at its
  // end (at most maxBatchCalls, all with the same keep; one alone goes as a single call). Should the road
  // refuse them, each call falls back on its own.
  const calls = makeBatcher({
    deliver(list) {
      const keep = list[0].keep;
      try {
        if (list.length === 1) {
          fastRoad.call(list[0].text, null, list[0].done, keep);
          return;
        }
        fastRoad.calls(list.map((call) => call.text), (error, index, text, bytes) => {
          if (index === -1) {
            list.forEach((call) => call.done(error, null, null));
          } else if (list[index] !== undefined) {
            list[index].done(error, text, bytes);
          }
        }, keep);
      } catch (reason) {
        list.forEach((call) => call.done(reason, null, null));
      }
    },
    lone: () => waiting === 1,
    maxCount: maxBatchCalls,
    joins: (first, call) => first.keep === call.keep,
  });

  function send(request) {
    if (fastRoadOpen) {
      sendByFastRoad(request);
    } else if (typeof request.block === 'number') {
      toPage({ kind: 'resend', id: request.id });
    } else {
      sendByScheme(request);
    }
  }

  function sendByScheme(request) {
    const id = request.id;
    if (!isRequest(request)) {
      return;
    }
    const headers = {};
    for (const entry of pageHeaders(request)) {
      headers[entry[0]] = entry[1];
    }
    headers['Content-Type'] = request.contentType;
    headers['Weft-Callback'] = request.callback;
    headers['Weft-Error'] = request.error;
    headers['Weft-Invoke-Key'] = invokeKey;
    let sent;
    try {
      sent = fetch('ipc://localhost/' + encodeURIComponent(request.cmd),
                   { method: 'POST', body: request.body, headers });
    } catch (reason) {
      sent = Promise.reject(reason);
    }
    sent.then(
      (response) => readReply(id, response),
      (reason) => toPage({ kind: 'failed', id, reason: withoutKey(reason) }));
  }

  function fromPage(event) {
    const request = event.detail;
    if (request !== null && typeof request === 'object' && request.kind === 'many' && Array.isArray(request.list)) {
      request.list.forEach((entry) => {
        if (entry !== null && typeof entry === 'object' && entry.kind === 'fetch') {
          fromPageOne(entry);
        }
      });
    } else {
      fromPageOne(request);
    }
  }

  function fromPageOne(request) {
    if (request === null || typeof request !== 'object') {
      return;
    }
    if (request.kind === 'fetch') {
      if (isRequest(request)) {
        waiting++;
        send(request);
      }
    } else if (request.kind === 'post' && typeof request.text === 'string' && request.text.startsWith('{') &&
               request.text.endsWith('}')) {
      // The transport's fallback: a JSON object, encoded in the page's world; the key goes in last.
      const text = request.text;
      toHandler(text.substring(0, text.length - 1) + ',"__WEFT_INVOKE_KEY__":' + JSON.stringify(invokeKey) + '}');
    } else if (request.kind === 'raw' && typeof request.text === 'string') {
      toHandler(request.text); // `ipc.postMessage`: the page's text as it is
    }
  }

  document.addEventListener('weft-link', (event) => {
    event.stopImmediatePropagation();
    if (link !== null || !(event.relatedTarget instanceof Element)) {
      return;
    }
    link = event.relatedTarget;
    link.addEventListener('weft-up', fromPage);
    down({ kind: 'linked' });
  }, true);
  document.dispatchEvent(new Event('weft-hello'));

  // The token may have come before this script ran.
  const early = globalThis.__WEFT_DOCUMENT_TOKEN__;
  globalThis.__WEFT_DOCUMENT_TOKEN__ = receiveToken;
  if (typeof early === 'string') {
    receiveToken(early);
  }
})();
