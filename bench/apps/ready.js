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
  // Where the first screen's time went, as the engine's own timing entries tell it (ms from this document's
  // time origin; 0 where the engine has no such entry): the document's request and response, its parsing,
  // the first paints, and the resources of this document and of its same-origin frames (count, bytes, the
  // last one's end). Taken after the ready moment, so it does not delay it.
  function breakdown() {
    var out = {};
    var nav = performance.getEntriesByType("navigation")[0] || {};
    var keys = ["connectStart", "secureConnectionStart", "connectEnd", "requestStart", "responseStart",
      "responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"];
    for (var k = 0; k < keys.length; k++) {
      out["doc_" + keys[k]] = nav[keys[k]] || 0;
    }
    performance.getEntriesByType("paint").forEach(function (entry) {
      out[entry.name] = entry.startTime;
    });
    var resources = {count: 0, transfer: 0, body: 0, decoded: 0, end: 0, frames: 0};
    function add(perf, shift) {
      perf.getEntriesByType("resource").forEach(function (entry) {
        resources.count++;
        resources.transfer += entry.transferSize || 0;
        resources.body += entry.encodedBodySize || 0;
        resources.decoded += entry.decodedBodySize || 0;
        resources.end = Math.max(resources.end, entry.responseEnd + shift);
      });
    }
    add(performance, 0);
    for (var i = 0; i < window.frames.length; i++) {
      try {
        var inner = window.frames[i].performance;
        var frameNav = inner.getEntriesByType("navigation")[0];
        var shift = (inner.timeOrigin || 0) - (performance.timeOrigin || 0);
        if (frameNav && i === 0) {
          out.frame_start = shift;
          out.frame_responseEnd = frameNav.responseEnd + shift;
          out.frame_domContentLoadedEventEnd = frameNav.domContentLoadedEventEnd + shift;
        }
        resources.frames++;
        add(inner, shift);
      } catch (e) {
        // a frame of another origin: its entries are not ours to read
      }
    }
    out.resources = resources.count;
    out.resource_transfer_kb = resources.transfer / 1024;
    out.resource_body_kb = resources.body / 1024;
    out.resource_decoded_kb = resources.decoded / 1024;
    out.resources_end = resources.end;
    if (performance.memory) {
      out.js_heap_mb = performance.memory.usedJSHeapSize / 1048576;
    }
    return out;
  }
  function poll() {
    if (!check()) {
      requestAnimationFrame(poll);
      return;
    }
    requestAnimationFrame(function () {
      setTimeout(function () {
        var page_ms = performance.now();
        fetch("/__bench/report", {
          method: "POST",
          headers: {"Content-Type": "text/plain"},
          body: JSON.stringify({op: "app-ready", app: app, page_ms: page_ms, breakdown: breakdown()}),
        });
      }, 0);
    });
  }
  requestAnimationFrame(poll);
})();
