// Zoom hot keys: Ctrl with "-" zooms out, with "=" or "+" in, with "0" back to 1; Ctrl with the wheel
// zooms in (scrolling up) or out (scrolling down) instead of scrolling. Steps of 0.2, between 0.2 and 10;
// every change is sent to the shell.
(function () {
  'use strict';
  const STEP = 0.2;
  const MIN = 0.2;
  const MAX = 10;
  let zoom = 1;

  function setZoom(value) {
    const next = Math.min(MAX, Math.max(MIN, Math.round(value * 10) / 10));
    if (next === zoom) {
      return;
    }
    zoom = next;
    window.__WEFT_INTERNALS__.invoke('plugin:webview|set_webview_zoom', { value: zoom }).catch((reason) => {
      console.warn('[Weft] the zoom could not be set:', reason);
    });
  }

  window.addEventListener('keydown', (event) => {
    if (!event.ctrlKey || event.altKey || event.metaKey) {
      return;
    }
    if (event.key === '-') {
      setZoom(zoom - STEP);
    } else if (event.key === '=' || event.key === '+') {
      setZoom(zoom + STEP);
    } else if (event.key === '0') {
      setZoom(1);
    } else {
      return;
    }
    event.preventDefault();
  });

  window.addEventListener('wheel', (event) => {
    if (!event.ctrlKey || event.deltaY === 0) {
      return;
    }
    event.preventDefault();
    setZoom(event.deltaY < 0 ? zoom + STEP : zoom - STEP);
  }, { passive: false });
})();
