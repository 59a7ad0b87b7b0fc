// The core members of `__WEFT_INTERNALS__`: the callback map and `invoke`.
(function () {
  'use strict';
  const internals = window.__WEFT_INTERNALS__;
  const apply = Reflect.apply;
  const setTimer = window.setTimeout;
  const cryptoObject = window.crypto;
  const getRandomValues = cryptoObject.getRandomValues;
  const encodeComponent = encodeURIComponent;

  // Callback identifier -> function taking one argument.
  const callbacks = new Map();

  // Random numbers are drawn a few dozen at a time: each draw costs far more than one number.
  const randomPool = new Uint32Array(64);
  let randomNext = randomPool.length;

  function newCallbackId() {
    let id;
    do {
      if (randomNext === randomPool.length) {
        apply(getRandomValues, cryptoObject, [randomPool]);
        randomNext = 0;
      }
      id = randomPool[randomNext++];
    } while (callbacks.has(id));
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function transformCallback(callback, once) {
    const id = newCallbackId();
    callbacks.set(id, (data) => {
      if (once) {
        unregisterCallback(id);
      }
      return callback ? callback(data) : undefined;
    });
    return id;
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn('[Weft] no callback is registered under the id ' + id +
                   '; the page may have been reloaded while the shell was answering it');
    }
  }

  function convertFileSrc(filePath, protocol = 'asset') {
    return protocol + '://localhost/' + encodeComponent(filePath);
  }

  // Calls made before the dispatcher exists wait here; they are looked at again every 50 milliseconds and
  // sent in the order they were made.
  const waiting = [];
  let checkScheduled = false;

  function dispatcherReady() {
    return typeof internals.ipc === 'function';
  }

  function sendWaiting() {
    const calls = waiting.splice(0, waiting.length);
    for (const send of calls) {
      send();
    }
  }

  function checkLater() {
    if (checkScheduled) {
      return;
    }
    checkScheduled = true;
    apply(setTimer, window, [() => {
      checkScheduled = false;
      if (dispatcherReady()) {
        sendWaiting();
      } else {
        checkLater();
      }
    }, 50]);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((response) => {
        resolve(response);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((reason) => {
        reject(reason);
        unregisterCallback(callback);
      }, true);
      const send = () => {
        try {
          internals.ipc({ cmd, callback, error, payload, options });
        } catch (reason) {
          unregisterCallback(callback);
          unregisterCallback(error);
          reject(reason);
        }
      };
      if (dispatcherReady()) {
        sendWaiting();
        send();
      } else {
        waiting.push(send);
        checkLater();
      }
    });
  }

  const members = { convertFileSrc, transformCallback, unregisterCallback, runCallback, callbacks, invoke };
  for (const name of Object.keys(members)) {
    Object.defineProperty(internals, name, { value: members[name] });
  }
})();
