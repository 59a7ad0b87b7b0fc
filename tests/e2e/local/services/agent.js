// The test agent of local pages (weft://localhost). The page cannot read answers from the test server,
// which is another origin, so commands come as scripts (<script src>, which needs no permission) and
// reports and results go out as beacons with a plain-text body. The server's address is the page's
// "server" query parameter.
(function () {
  var server = "https://" + new URLSearchParams(location.search).get("server");
  var token = Math.random().toString(36).slice(2);
  function post(path, message) {
    return navigator.sendBeacon(server + path, JSON.stringify(message));
  }
  window.__report = function (kind, data) {
    return post("/report", {kind: kind, data: data === undefined ? null : data, page: token, href: location.href});
  };
  // Called by each command script with its id and its work.
  window.__run = function (id, work) {
    Promise.resolve().then(work).then(
      function (value) { post("/result", {id: id, value: value === undefined ? null : value}); },
      function (error) { post("/result", {id: id, error: typeof error === "string" ? error : String(error)}); });
  };
  var next = 1;
  function poll() {
    var script = document.createElement("script");
    script.src = server + "/local-command/" + next + ".js?page=" + token;
    script.onload = function () { script.remove(); next += 1; poll(); };
    script.onerror = function () { script.remove(); setTimeout(poll, 100); };
    document.head.appendChild(script);
  }
  function start() { window.__report("loaded", {title: document.title}); poll(); }
  if (document.readyState === "loading") { document.addEventListener("DOMContentLoaded", start); } else { start(); }
})();
