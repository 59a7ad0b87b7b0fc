// The bridge pattern the shell runs with, deep-frozen.
(function () {
  'use strict';
  function deepFreeze(object) {
    for (const key of Reflect.ownKeys(object)) {
      const value = object[key];
      if (value && (typeof value === 'object' || typeof value === 'function')) {
        deepFreeze(value);
      }
    }
    return Object.freeze(object);
  }

  Object.defineProperty(window.__WEFT_INTERNALS__, '__WEFT_PATTERN__', {
    value: deepFreeze({ pattern: __TEMPLATE_pattern__ }),
  });
})();
