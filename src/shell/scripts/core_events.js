// Event delivery: the shell calls this function with an event ({event, payload}) and the ids of the
// listeners it reaches; each listener recorded in this page gets the event with its own id.
(function () {
  'use strict';
  const internals = window.__WEFT_INTERNALS__;

  function deliver(event, ids) {
    const table = window['__internal_unstable_listeners_object_id__'];
    if (!table) {
      return;
    }
    const listeners = table[event.event];
    if (!listeners) {
      return;
    }
    for (const id of ids) {
      const record = listeners[id];
      if (record) {
        event.id = id;
        internals.runCallback(record.handlerId, event);
      }
    }
  }

  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', { value: deliver });
})();
