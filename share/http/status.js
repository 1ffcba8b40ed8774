// The status page live: it polls the server's small status document and, whenever anything in it
// changes, takes the tables anew from the page (as the server writes and translates them) without
// reloading. The cells that carry a percent are drawn (the progress as a bar, the fifo as a gauge
// of its own), and the moments of the recent jobs are shown in the reader's own form. Without
// script the tables stay as they were sent, with the server's dates and times.
(function () {
  function draw(root) {
    var cells = root.querySelectorAll("td[data-percent]");
    for (var i = 0; i < cells.length; i++)
      cells[i].style.setProperty("--p", Math.min(100, +cells[i].dataset.percent) + "%");
    var moments = root.querySelectorAll("td[data-epoch]");
    for (var j = 0; j < moments.length; j++) {
      var when = new Date(+moments[j].dataset.epoch * 1000);
      moments[j].textContent =
        moments[j].dataset.part === "date" ? when.toLocaleDateString() : when.toLocaleTimeString();
      moments[j].title = when.toLocaleString();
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
        draw(document);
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

  draw(document);
  document.documentElement.dataset.live = "on";
  if (location.search.indexOf("interval=") < 0) poll();
})();
