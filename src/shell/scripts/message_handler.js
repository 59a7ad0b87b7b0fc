// Defines the global `ipc`, whose `postMessage` passes one text to the web view's "ipc" script message
// handler. The handler exists only in the bridge's own script world, so this script first opens the private
// link to that world: an element that is never put in the document, handed to that world as the related
// target of a "weft-link" event on the document. Messages cross it as "weft-up" events, answers come back as
// "weft-down" events.
//
// The engine does not always run the two worlds' document-start scripts in the order they were added, so the
// hand-over works either way round: this script offers the element at once, and again when the bridge
// world's script announces itself later with a "weft-hello" event. Until the link stands, messages wait here.
//
// Everything used here and later through the link is taken now: a page may replace any global or prototype
// method afterwards. The link stays in this closure; the transport script takes it from a property that it
// removes again before any page script runs.
//
// When the shell's web-process extension runs, it has given this world an object that keeps bytes in blocks
// by number (put and take), so that only numbers cross to the bridge's world: it is taken here, with the
// link, and removed from the global object before any page script runs.
(function () {
  'use strict';
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const toText = String;
  const NativeCustomEvent = CustomEvent;
  const NativeFocusEvent = FocusEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const element = apply(Document.prototype.createElement, document, ['span']);
  const blocksName = '__weftFastBlocks';
  const found = window[blocksName];
  Reflect.deleteProperty(window, blocksName);
  const blocks = found !== null && typeof found === 'object' && typeof found.put === 'function' &&
    typeof found.take === 'function' ? freeze({ put: found.put, take: found.take }) : null;

  let linked = false;
  let receiver = null;
  const waiting = [];

  function up(detail) {
    apply(dispatch, element, [new NativeCustomEvent('weft-up', { __proto__: null, detail })]);
  }

  apply(listen, element, ['weft-down', (event) => {
    const detail = apply(detailOf, event, []);
    if (detail !== null && typeof detail === 'object' && detail.kind === 'linked') {
      linked = true;
    } else if (receiver !== null) {
      receiver(detail);
    }
  }]);

  function offer() {
    apply(dispatch, document, [new NativeFocusEvent('weft-link', { __proto__: null, relatedTarget: element })]);
    if (!linked) {
      return;
    }
    apply(unlisten, document, ['weft-hello', offer, true]);
    for (let i = 0; i < waiting.length; i++) {
      up(waiting[i]);
    }
    waiting.length = 0;
  }

  apply(listen, document, ['weft-hello', offer, true]);
  offer();

  function send(detail) {
    if (linked) {
      up(detail);
    } else {
      waiting[waiting.length] = detail;
    }
  }

  function postMessage(message) {
    send({ kind: 'raw', text: toText(message) });
  }

  defineProperty(window, 'ipc', {
    value: freeze({ postMessage: freeze(postMessage) }),
  });
  defineProperty(window, '__WEFT_LINK__', {
    value: freeze({ send, receive: (callback) => { receiver = callback; }, blocks }),
    configurable: true,
  });
})();
