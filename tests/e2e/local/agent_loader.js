// Every local test page loads this first. The test server's address comes in the page's query; its agent
// reports and takes commands from there.
(function () {
  var match = /[?&]server=([^&#]+)/.exec(location.search);
  if (match) {
    var agent = document.createElement("script");
    agent.src = "https://" + decodeURIComponent(match[1]) + "/agent.js";
    document.head.appendChild(agent);
  }
})();
