// The transport: `__WEFT_INTERNALS__.postMessage` sends one message to the shell as a POST to the "ipc"
// custom scheme. Once a custom-scheme request of this page has failed, it and every later message go
// through the "ipc" script message handler instead, for the rest of the page's life. Both roads are the
// same on every operating system and for every command, the channel data fetch included.
//
// The page's side of the work happens here, in the page's world: the payload is encoded (calling the
// page's own hooks) and the callbacks are run. The sending itself happens in the bridge's own script world,
// reached through the link the message-handler script opened: only that world holds the invoke key, and
// nothing it sends back carries it.
//
// When the link has blocks (the shell's web-process extension runs), a byte body goes into a block and only
// its number crosses to the bridge's world, and an answer's bytes come back the same way: they are taken
// here, straight into this world's own array. Should the bridge's world be unable to send a block (its fast
// road failed), it asks for the message again, and this page sends bytes as they are from then on.
//
// While earlier messages are still waiting for their answers, messages sent in one turn of the page's work
// cross to the bridge's world together, in one event, at the end of that turn; answers may come back
// together too. A message sent while nothing else is on its way crosses at once: a lone call waits for
// nothing.
(function () {
  'use strict';
  __TEMPLATE_batcher__

  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;

  const link = window.__WEFT_LINK__;
  delete window.__WEFT_LINK__;

  const TO_IPC_KEY = '__WEFT_TO_IPC_KEY__';
  const JSON_TYPE = 'application/json';
  const RAW_TYPE = 'application/octet-stream';
  const FALLBACK_WARNING = 'IPC custom protocol failed, Weft will now use the postMessage interface instead';

  // Taken before any page script runs.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parseJson = JSON.parse;
  const toText = String;
  const create = Object.create;
  const objectKeys = Object.keys;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const isInteger = Number.isInteger;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const NativeMap = Map;
  const bufferOf = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'buffer').get;
  const sliceBytes = Object.getPrototypeOf(Uint8Array.prototype).slice;
  const blocks = link.blocks;
  const utf8 = blocks !== null ? new TextDecoder() : null;
  const decode = blocks !== null ? TextDecoder.prototype.decode : null;

  let blocksInUse = blocks !== null;
  let customProtocolIpcFailed = false;
  // Messages sent by the scheme whose answer has not come yet, by a number of this page's own.
  const pending = create(null);
  let pendingCount = 0;
  let lastId = 0;

  function isByte(value) {
    return typeof value === 'number' && isInteger(value) && value >= 0 && value <= 255;
  }

  // JSON.stringify replacer, applied at every level.
  function replacer(_key, value) {
    if (value !== null && typeof value === 'object') {
      if (TO_IPC_KEY in value && typeof value[TO_IPC_KEY] === 'function') {
        return apply(value[TO_IPC_KEY], value, []);
      }
      if (value instanceof NativeMap) {
        return fromEntries(value);
      }
      if (value instanceof NativeUint8Array) {
        return arrayFrom(value);
      }
      if (value instanceof NativeArrayBuffer) {
        return arrayFrom(new NativeUint8Array(value));
      }
    }
    return value;
  }

  function encodeJson(value) {
    const text = stringify(value, replacer);
    return text === undefined ? 'null' : text;
  }

  // Binary payloads go as array buffers or typed arrays (never as Blobs); an array of byte values goes as
  // the bytes it lists; anything else as JSON. copied: the data is a new array of this script's, not the
  // page's own.
  function encodePayload(payload) {
    if (payload instanceof NativeArrayBuffer) {
      return { contentType: RAW_TYPE, data: payload, copied: false };
    }
    if (isView(payload)) {
      // A view on a shared buffer cannot be a request body: send a copy.
      return payload.buffer instanceof NativeArrayBuffer ? { contentType: RAW_TYPE, data: payload, copied: false } :
        { contentType: RAW_TYPE, data: copyOf(payload), copied: true };
    }
    if (isArray(payload)) {
      let bytes = true;
      for (let i = 0; i < payload.length && bytes; i++) {
        bytes = isByte(payload[i]);
      }
      if (bytes) {
        const data = new NativeUint8Array(payload.length);
        for (let i = 0; i < payload.length; i++) {
          data[i] = payload[i];
        }
        return { contentType: RAW_TYPE, data, copied: true };
      }
    }
    return { contentType: JSON_TYPE, data: encodeJson(payload), copied: false };
  }

  // Puts bytes into a block: an array of this script's as it is, the page's own through a copy in the
  // scratch array, which is kept for the next block (put has copied it into the block when it returns,
  // and nothing else ever sees it). Bytes beyond SCRATCH_LIMIT are copied into an array of their own.
  const SCRATCH_LIMIT = 16 << 20;
  const lengthOf = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get;
  const setBytes = Object.getPrototypeOf(Uint8Array.prototype).set;
  const subarray = Object.getPrototypeOf(Uint8Array.prototype).subarray;
  let scratch = null;
  function putBlock(data, copied) {
    if (copied) {
      return blocks.put(data);
    }
    const bytes = data instanceof NativeArrayBuffer ? new NativeUint8Array(data) :
      new NativeUint8Array(data.buffer, data.byteOffset, data.byteLength);
    const length = apply(lengthOf, bytes, []);
    if (length > SCRATCH_LIMIT) {
      return blocks.put(apply(sliceBytes, bytes, []));
    }
    if (scratch === null || apply(lengthOf, scratch, []) < length) {
      scratch = new NativeUint8Array(length);
    }
    const view = apply(subarray, scratch, [0, length]);
    apply(setBytes, view, [bytes]);
    return blocks.put(view);
  }

  // A new Uint8Array with the bytes of an array buffer or a view. Bytes the extension has read can never be
  // transferred or detached again, so it never gets the page's own buffer, only a copy; for the same reason
  // the page gets a copy of an answer's block.
  function copyOf(data) {
    const bytes = data instanceof NativeArrayBuffer ? new NativeUint8Array(data) :
      new NativeUint8Array(data.buffer, data.byteOffset, data.byteLength);
    return apply(sliceBytes, bytes, []);
  }

  // The page's extra headers (a plain object, a Headers or Map object, or a list of pairs) as a list of
  // [name, value] texts.
  function headerList(headers) {
    const list = [];
    const add = (name, value) => {
      list[list.length] = [toText(name), toText(value)];
    };
    if (headers === undefined || headers === null) {
      return list;
    }
    if (isArray(headers)) {
      for (let i = 0; i < headers.length; i++) {
        add(headers[i][0], headers[i][1]);
      }
    } else if (typeof headers.forEach === 'function') {
      headers.forEach((value, name) => add(name, value));
    } else if (typeof headers === 'object') {
      const names = objectKeys(headers);
      for (let i = 0; i < names.length; i++) {
        add(names[i], headers[names[i]]);
      }
    }
    return list;
  }

  function runCallback(id, value) {
    window.__WEFT_INTERNALS__.runCallback(id, value);
  }

  function sendByHandler(message) {
    const headers = create(null);
    const list = headerList(message.options ? message.options.headers : undefined);
    for (let i = 0; i < list.length; i++) {
      headers[list[i][0]] = list[i][1];
    }
    const options = create(null);
    options.headers = headers;
    options.customProtocolIpcBlocked = customProtocolIpcFailed;
    const outer = create(null);
    outer.cmd = message.cmd;
    outer.callback = message.callback;
    outer.error = message.error;
    outer.options = options;
    outer.payload = message.payload;
    // The bridge's world adds the key after the last "}".
    link.send({ kind: 'post', text: encodeJson(outer) });
  }

  function sendByScheme(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const encoded = encodePayload(message.payload);
    const headers = headerList(message.options ? message.options.headers : undefined);
    let body = encoded.data;
    let block = null;
    if (blocksInUse && encoded.contentType === RAW_TYPE) {
      block = putBlock(body, encoded.copied);
      if (typeof block === 'number') {
        body = null;
      }
    }
    const id = ++lastId;
    pending[id] = { message, callback, error };
    pendingCount++;
    outgoing.add({
      kind: 'fetch',
      id,
      cmd: toText(cmd),
      callback: toText(callback),
      error: toText(error),
      contentType: encoded.contentType,
      body,
      block,
      keep: blocks !== null,
      headers,
    });
  }

  // Requests for the bridge's world: one alone goes at once, those of one turn go together at its end. Should
  // the link refuse a batch, each of its requests still waiting is answered with the failure.
  const outgoing = makeBatcher({
    deliver(list) {
      try {
        link.send(list.length === 1 ? list[0] : { kind: 'many', list });
      } catch (reason) {
        for (let i = 0; i < list.length; i++) {
          const sent = pending[list[i].id];
          if (sent === undefined) {
            continue; // answered while it was being sent
          }
          delete pending[list[i].id];
          pendingCount--;
          runCallback(sent.error, toText(reason));
        }
      }
    },
    lone: () => pendingCount === 1, // the only message on its way
  });

  // An answer's value: as it came, or the bytes of its block (text for a text type).
  function replyValue(reply) {
    if (typeof reply.block !== 'number') {
      return reply.value;
    }
    const bytes = blocks !== null ? blocks.take(reply.block) : null;
    if (bytes === null) {
      return undefined;
    }
    return reply.type === JSON_TYPE || reply.type === 'text/plain' ? apply(decode, utf8, [bytes]) :
      apply(bufferOf, apply(sliceBytes, bytes, []), []);
  }

  function readReply(sent, reply) {
    const callbackId = reply.ok === true ? sent.callback : sent.error;
    const body = replyValue(reply);
    if (body === undefined) {
      runCallback(sent.error, 'the reply could not be read: its bytes are gone');
      return;
    }
    if (reply.type !== JSON_TYPE) {
      runCallback(callbackId, body);
      return;
    }
    let value;
    try {
      value = parseJson(body);
    } catch (reason) {
      runCallback(sent.error, 'the reply could not be read: ' + toText(reason));
      return;
    }
    runCallback(callbackId, value);
  }

  function receive(reply) {
    if (reply === null || typeof reply !== 'object') {
      return;
    }
    const sent = pending[reply.id];
    if (sent === undefined) {
      return;
    }
    delete pending[reply.id];
    pendingCount--;
    if (reply.kind === 'reply') {
      readReply(sent, reply);
    } else if (reply.kind === 'resend') {
      blocksInUse = false;
      sendByScheme(sent.message);
    } else if (reply.kind === 'unreadable') {
      runCallback(sent.error, 'the reply could not be read: ' + reply.reason);
    } else if (reply.kind === 'failed') {
      // The page's console as it is now (a page may watch it); nothing it does stops the fallback.
      try {
        console.warn(FALLBACK_WARNING, reply.reason);
      } catch (ignored) {
        // the page replaced its console with something that throws
      }
      customProtocolIpcFailed = true;
      sendByHandler(sent.message);
    }
  }

  link.receive((detail) => {
    if (detail !== null && typeof detail === 'object' && detail.kind === 'many' && isArray(detail.list)) {
      const list = detail.list;
      for (let i = 0; i < list.length; i++) {
        receive(list[i]);
      }
    } else {
      receive(detail);
    }
  });

  function postMessage(message) {
    if (customProtocolIpcFailed) {
      sendByHandler(message);
    } else {
      sendByScheme(message);
    }
  }

  void fetchChannelDataCommand;
  Object.defineProperty(window.__WEFT_INTERNALS__, 'postMessage', { value: Object.freeze(postMessage) });
})();
