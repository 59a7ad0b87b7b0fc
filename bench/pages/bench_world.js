// The baseline's script for its isolated world "bench" (the roads "reply" and "extension"): it carries the
// bench page's calls from the page's world to the road and back, the way a shell's own world would, over
// CustomEvents on the document (their details are copied between worlds).
//   bench-up    {id, text, bytes}     page → world: one call (bytes a Uint8Array or null)
//   bench-down  {id, text, bytes, error}  world → page: its answer
(function () {
  'use strict';
  const road = window.__weftFastRoad ? 'extension' : 'reply';
  const handler = road === 'reply' ? window.webkit.messageHandlers.reply : null;

  function down(detail) {
    document.dispatchEvent(new CustomEvent('bench-down', { detail: detail }));
  }

  document.addEventListener('bench-up', (event) => {
    const call = event.detail;
    if (road === 'extension') {
      window.__weftFastRoad.call(call.text, call.bytes, (error, text, bytes) => {
        down({ id: call.id, text: text, bytes: bytes, error: error });
      });
      return;
    }
    handler.postMessage(call.text).then(
      (text) => down({ id: call.id, text: text, bytes: null, error: null }),
      (error) => down({ id: call.id, text: null, bytes: null, error: String(error) }));
  });
})();
