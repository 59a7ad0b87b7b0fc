// Reports an application's first screen to the benchmark runner (bench/apps/apps.py), the same way in every
// program: served by the runner's front for the app at /__bench/ready.js (which puts the app's name in place
// of __APP__) and loaded at the top of the app's document, by the host page (Excalidraw) or by the front
// itself (Cockpit, whose document it passes on). Each frame it checks the app's own DOM; once the app's
// screen is there, it waits for the next frame, then posts "app-ready" to the front after that frame's paint
// (the animation-frame callback runs before the paint, the timeout after it).
(function () {
  "use strict";
  if (window.top !== window) {
    return;
  }
  var app = "__APP__";
  var checks = {
    // The editor's toolbar and its drawing canvas.
    excalidraw: function () {
      return document.querySelector(".excalidraw .App-toolbar") !== null &&
          document.querySelector("canvas.excalidraw__canvas") !== null;
    },
    // The shell's navigation and, in the page frame it shows (the system overview), the overview's cards.
    cockpit: function () {
      if (document.querySelector("#host-apps a") === null) {
        return false;
      }
      var frames = document.querySelectorAll("iframe.container-frame");
      for (var i = 0; i < frames.length; i++) {
        if (frames[i].style.display === "none") {
          continue;
        }
        var inner = null;
        try {
          inner = frames[i].contentDocument;
        } catch (e) {
          continue;
        }
        if (inner !== null && inner.querySelector("#overview .pf-c-card") !== null) {
          return true;
        }
      }
      return false;
    },
  };
  var check = checks[app];
  if (check === undefined) {
    return;
  }
  function poll() {
    if (!check()) {
      requestAnimationFrame(poll);
      return;
    }
    requestAnimationFrame(function () {
      setTimeout(function () {
        fetch("/__bench/report", {
          method: "POST",
          headers: {"Content-Type": "text/plain"},
          body: JSON.stringify({op: "app-ready", app: app, page_ms: performance.now()}),
        });
      }, 0);
    });
  }
  requestAnimationFrame(poll);
})();
