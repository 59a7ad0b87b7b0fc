// The dispatcher: hands each message to the transport as the bridge pattern asks.
(function () {
  'use strict';
  const internals = window.__WEFT_INTERNALS__;
  const pattern = internals.__WEFT_PATTERN__.pattern;

  function ipc(message) {
    if (pattern === 'brownfield') {
      internals.postMessage(message);
      return;
    }
    console.error('[Weft] the bridge pattern "' + pattern + '" is not supported by this shell; nothing was sent');
  }

  Object.defineProperty(internals, 'ipc', { value: Object.freeze(ipc) });
})();
