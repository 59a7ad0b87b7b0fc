// Printing goes through the shell: `print()` sends "plugin:webview|print" and returns its promise.
(function () {
  'use strict';
  function print() {
    return window.__WEFT_INTERNALS__.invoke('plugin:webview|print');
  }

  // `print` is already a property of the window: every attribute is given so that none is kept.
  Object.defineProperty(window, 'print', {
    value: print,
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
