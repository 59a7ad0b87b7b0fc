// Marks the page as running in the shell and creates the object that holds the bridge's page side.
(function () {
  'use strict';
  Object.defineProperty(window, 'isWeft', { value: true });
  if (!Object.prototype.hasOwnProperty.call(window, '__WEFT_INTERNALS__')) {
    const internals = {};
    Object.defineProperty(internals, 'plugins', { value: {} });
    Object.defineProperty(window, '__WEFT_INTERNALS__', { value: internals });
  }
})();
