// The path service's page data: the separators of this platform's paths.
(function () {
  'use strict';
  Object.defineProperty(window.__WEFT_INTERNALS__.plugins, 'path', {
    value: Object.freeze({ sep: '/', delimiter: ':' }),
  });
})();
