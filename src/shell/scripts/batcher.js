// Batches: calls to one receiver that cross together. A call made while nothing else is on its way goes at
// once: a lone call waits for nothing. Otherwise calls gather until the end of this turn of work and go as
// one batch, in the order they were made; a call never overtakes one made before it. A batch holds at most
// maxCount calls and maxSize units (as sizeOf measures a call), unless one call alone is bigger, and only
// calls that may go together (joins): a call that would overfill the batch, or may not join it, sends the
// batch first.
//
// This text goes inside the closure of each script that uses it, in the page's world and in the bridge's:
// what it uses is taken when that script starts, so a page that replaces queueMicrotask, Object or any
// prototype afterwards reaches nothing here, and nothing here is reachable from outside that closure.
const makeBatcher = (function () {
  'use strict';
  const defineProperty = Object.defineProperty;
  const later = queueMicrotask;

  // Appends as an own data property: a setter the page put on Array.prototype is never called.
  function append(list, call) {
    defineProperty(list, list.length, { __proto__: null, value: call, writable: true, enumerable: true,
      configurable: true });
  }

  // options (read once, here):
  //   deliver(list)  sends one batch: a new array of at least one call. Should it throw, the batcher is
  //                  already empty again; a deliver that must answer its calls with the failure catches.
  //   lone()         asked when a call finds nothing gathered before it: whether it is the only call on its
  //                  way, which then goes at once. Without it, every call waits for the end of the turn.
  //   maxCount, maxSize, sizeOf(call), joins(first, call)   the limits above; none by default.
  // Gives { add(call), flush() }: flush sends what has gathered now.
  return function makeBatcher(options) {
    const deliver = options.deliver;
    const lone = typeof options.lone === 'function' ? options.lone : null;
    const maxCount = typeof options.maxCount === 'number' ? options.maxCount : Infinity;
    const maxSize = typeof options.maxSize === 'number' ? options.maxSize : Infinity;
    const sizeOf = typeof options.sizeOf === 'function' ? options.sizeOf : null;
    const joins = typeof options.joins === 'function' ? options.joins : null;
    let list = [];
    let size = 0;

    function flush() {
      if (list.length === 0) {
        return;
      }
      const batch = list;
      list = [];
      size = 0;
      deliver(batch);
    }

    function add(call) {
      const callSize = sizeOf !== null ? sizeOf(call) : 0;
      if (list.length > 0 && (size + callSize > maxSize || (joins !== null && !joins(list[0], call)))) {
        flush();
      }
      append(list, call);
      size += callSize;
      if (list.length >= maxCount || size >= maxSize) {
        flush();
      } else if (list.length === 1) {
        if (lone !== null && lone()) {
          flush();
        } else {
          later(flush);
        }
      }
    }

    return { __proto__: null, add, flush };
  };
})();
