// The labels of the window and the web view that show this page.
(function () {
  'use strict';
  Object.defineProperty(window.__WEFT_INTERNALS__, 'metadata', {
    value: {
      currentWindow: { label: __TEMPLATE_window_label__ },
      currentWebview: { label: __TEMPLATE_webview_label__ },
    },
  });
})();
