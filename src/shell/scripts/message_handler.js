// Defines the global `ipc`, whose `postMessage` passes one text to the web view's "ipc" script message
// handler. The handler and its method are taken now, before any page script runs, so that a page cannot
// put something else in their place later.
(function () {
  'use strict';
  const apply = Reflect.apply;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers ? handlers.ipc : undefined;
  const post = handler ? handler.postMessage : undefined;

  function postMessage(message) {
    if (typeof post !== 'function') {
      throw new Error('the "ipc" message handler is not available in this page');
    }
    apply(post, handler, [String(message)]);
  }

  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: Object.freeze(postMessage) }),
  });
})();
