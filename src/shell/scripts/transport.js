// The transport: `__WEFT_INTERNALS__.postMessage` sends one message to the shell as a POST to the "ipc"
// custom scheme. Once a custom-scheme request of this page has failed, it and every later message go
// through the "ipc" script message handler instead, for the rest of the page's life. Both roads are the
// same on every operating system and for every command, the channel data fetch included.
(function () {
  'use strict';
  // Written in by the shell. The invoke key lives in this scope only: it is on no global and is placed in
  // nothing that page code can reach (request objects are made without a prototype, and the fallback text
  // gets the key only after every page hook of the payload has run).
  const invokeKey = __TEMPLATE_invoke_key__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;

  const TO_IPC_KEY = '__WEFT_TO_IPC_KEY__';
  const JSON_TYPE = 'application/json';
  const RAW_TYPE = 'application/octet-stream';
  const RESERVED_HEADERS = ['content-type', 'weft-callback', 'weft-error', 'weft-invoke-key'];

  // Taken before any page script runs.
  const apply = Reflect.apply;
  const nativeFetch = window.fetch;
  const stringify = JSON.stringify;
  const encodeComponent = encodeURIComponent;
  const create = Object.create;
  const objectKeys = Object.keys;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const NativeMap = Map;
  const postToHandler = window.ipc.postMessage;

  let customProtocolIpcFailed = false;

  function isByte(value) {
    return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= 255;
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
  // the bytes it lists; anything else as JSON.
  function encodePayload(payload) {
    if (payload instanceof NativeArrayBuffer) {
      return { contentType: RAW_TYPE, data: payload };
    }
    if (isView(payload)) {
      // A view on a shared buffer cannot be a request body: send a copy.
      const data = payload.buffer instanceof NativeArrayBuffer
        ? payload
        : new NativeUint8Array(payload.buffer, payload.byteOffset, payload.byteLength).slice();
      return { contentType: RAW_TYPE, data };
    }
    if (isArray(payload) && payload.every(isByte)) {
      return { contentType: RAW_TYPE, data: NativeUint8Array.from(payload) };
    }
    return { contentType: JSON_TYPE, data: encodeJson(payload) };
  }

  // The page's extra headers (a plain object, a Headers or Map object, or a list of pairs) as a list of
  // [name, value] texts.
  function headerList(headers) {
    const list = [];
    if (headers === undefined || headers === null) {
      return list;
    }
    if (isArray(headers)) {
      for (const pair of headers) {
        list.push([String(pair[0]), String(pair[1])]);
      }
    } else if (typeof headers.forEach === 'function') {
      headers.forEach((value, name) => list.push([String(name), String(value)]));
    } else if (typeof headers === 'object') {
      for (const name of objectKeys(headers)) {
        list.push([name, String(headers[name])]);
      }
    }
    return list;
  }

  function runCallback(id, value) {
    window.__WEFT_INTERNALS__.runCallback(id, value);
  }

  function readReply(response, callback, error) {
    if (response.status === 204) {
      return; // the shell dropped the request: no answer comes
    }
    const callbackId = response.headers.get('Weft-Response') === 'ok' ? callback : error;
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0].trim();
    let body;
    if (contentType === JSON_TYPE) {
      body = response.json();
    } else if (contentType === 'text/plain') {
      body = response.text();
    } else {
      body = response.arrayBuffer();
    }
    body.then(
      (value) => runCallback(callbackId, value),
      (reason) => runCallback(error, 'the reply could not be read: ' + String(reason)));
  }

  function sendByHandler(message) {
    const headers = create(null);
    for (const entry of headerList(message.options ? message.options.headers : undefined)) {
      headers[entry[0]] = entry[1];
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
    const text = encodeJson(outer);
    // The text is an object ending in "}"; the key goes in last, after every page hook has run.
    postToHandler(text.substring(0, text.length - 1) + ',"__WEFT_INVOKE_KEY__":' + stringify(invokeKey) + '}');
  }

  function sendByScheme(message) {
    const cmd = message.cmd;
    const callback = message.callback;
    const error = message.error;
    const encoded = encodePayload(message.payload);
    const headers = create(null);
    for (const entry of headerList(message.options ? message.options.headers : undefined)) {
      if (RESERVED_HEADERS.indexOf(entry[0].toLowerCase()) === -1) {
        headers[entry[0]] = entry[1];
      }
    }
    headers['Content-Type'] = encoded.contentType;
    headers['Weft-Callback'] = String(callback);
    headers['Weft-Error'] = String(error);
    headers['Weft-Invoke-Key'] = invokeKey;
    const init = create(null);
    init.method = 'POST';
    init.body = encoded.data;
    init.headers = headers;
    apply(nativeFetch, window, ['ipc://localhost/' + encodeComponent(cmd), init]).then(
      (response) => readReply(response, callback, error),
      (reason) => {
        console.warn('IPC custom protocol failed, Weft will now use the postMessage interface instead', reason);
        customProtocolIpcFailed = true;
        sendByHandler(message);
      });
  }

  function postMessage(message) {
    if (customProtocolIpcFailed) {
      sendByHandler(message);
    } else {
      sendByScheme(message);
    }
  }

  void osName;
  void fetchChannelDataCommand;
  Object.defineProperty(window.__WEFT_INTERNALS__, 'postMessage', { value: Object.freeze(postMessage) });
})();
