// The event service's page script: lets the page release the callback of one of its listeners.
(function () {
  function unregisterListener(event, eventId) {
    var table = window.__internal_unstable_listeners_object_id__;
    if (table === undefined || table === null) {
      return;
    }
    var listeners = table[event];
    if (listeners === undefined || listeners === null) {
      return;
    }
    var record = listeners[eventId];
    if (record === undefined || record === null) {
      return;
    }
    window.__WEFT_INTERNALS__.unregisterCallback(record.handlerId);
  }

  var internals = Object.create(null);
  Object.defineProperty(internals, "unregisterListener", { value: unregisterListener });
  Object.defineProperty(window, "__WEFT_EVENT_PLUGIN_INTERNALS__", { value: internals });
})();
