// Drag regions. An element takes part through the attribute "data-weft-drag-region": no value or "true"
// lets a press directly on it move the window, "deep" a press anywhere inside it, and "false" keeps it and
// its ancestors from moving the window. Walking outwards from the pressed element, a clickable element
// without the attribute stops the walk (no drag); the first element with the attribute decides.
// A single left press in a drag region starts moving the window. A double press is acted on when it is
// released at the same place, still in a drag region: it toggles the window's maximized state.
(function () {
  'use strict';
  const ATTRIBUTE = 'data-weft-drag-region';
  const CLICKABLE_TAGS = ['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'];
  const CLICKABLE_ROLES = ['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'];

  function isClickable(element) {
    if (CLICKABLE_TAGS.indexOf(String(element.tagName).toUpperCase()) !== -1) {
      return true;
    }
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable.trim().toLowerCase() !== 'false') {
      return true;
    }
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && tabindex.trim() !== '-1') {
      return true;
    }
    const role = element.getAttribute('role');
    return role !== null && CLICKABLE_ROLES.indexOf(role.trim().toLowerCase()) !== -1;
  }

  function isDragRegion(path) {
    for (let i = 0; i < path.length; i++) {
      const element = path[i];
      if (!element || typeof element.getAttribute !== 'function') {
        continue; // text nodes, shadow roots, the document and the window
      }
      const value = element.getAttribute(ATTRIBUTE);
      if (value === null) {
        if (isClickable(element)) {
          return false;
        }
        continue;
      }
      const mode = value.trim().toLowerCase();
      if (mode === '' || mode === 'true') {
        return i === 0;
      }
      return mode === 'deep';
    }
    return false;
  }

  function send(command) {
    window.__WEFT_INTERNALS__.invoke(command).catch((reason) => {
      console.warn('[Weft] ' + command + ' failed:', reason);
    });
  }

  let doublePress = null;

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0) {
      return;
    }
    doublePress = null;
    if (!isDragRegion(event.composedPath())) {
      return;
    }
    if (event.detail === 1) {
      event.preventDefault();
      event.stopImmediatePropagation();
      send('plugin:window|start_dragging');
    } else if (event.detail === 2) {
      doublePress = { x: event.clientX, y: event.clientY };
    }
  }, true);

  document.addEventListener('mouseup', (event) => {
    const press = doublePress;
    if (event.button !== 0) {
      return;
    }
    doublePress = null;
    if (press === null || event.detail !== 2 || event.clientX !== press.x || event.clientY !== press.y) {
      return;
    }
    if (isDragRegion(event.composedPath())) {
      send('plugin:window|internal_toggle_maximize');
    }
  }, true);
})();
