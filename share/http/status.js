// The status page live: it polls the server's small status document and, whenever anything in it
// changes, takes the tables anew from the page (as the server writes and translates them) without
// reloading; percentages become bars. Without script the tables stay as they were sent.
(function () {
  function bars(root) {
    var cells = root.querySelectorAll("table.writers td");
    for (var i = 0; i < cells.length; i++) {
      var m = cells[i].textContent.trim().match(/^(\d+)%$/);
      if (m) {
        cells[i].className = "bar";
        cells[i].style.setProperty("--p", Math.min(100, +m[1]) + "%");
      }
    }
  }

  var last = null;
  function renew() {
    return fetch("/status.html", { cache: "no-store" })
      .then(function (r) { return r.text(); })
      .then(function (html) {
        var fresh = new DOMParser().parseFromString(html, "text/html");
        var tables = document.querySelectorAll("main table[class]");
        for (var i = 0; i < tables.length; i++) {
          var other = fresh.querySelector("main table." + tables[i].className.split(" ")[0]);
          if (other) tables[i].innerHTML = other.innerHTML;
        }
        var hint = fresh.querySelector("p.hint");
        if (hint && document.querySelector("p.hint"))
          document.querySelector("p.hint").innerHTML = hint.innerHTML;
        bars(document);
      });
  }

  function poll() {
    fetch("/status.json", { cache: "no-store" })
      .then(function (r) { return r.text(); })
      .then(function (text) {
        var changed = last !== null && text !== last;
        last = text;
        return changed ? renew() : null;
      })
      .catch(function () {})
      .then(function () { setTimeout(poll, 1500); });
  }

  bars(document);
  document.documentElement.dataset.live = "on";
  if (location.search.indexOf("interval=") < 0) poll();
})();
