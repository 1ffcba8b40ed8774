// Percentages become bars; while a writer works or waits for a medium, the page refreshes itself.
(function () {
  var busy = false;
  var cells = document.querySelectorAll("table.writers td");
  for (var i = 0; i < cells.length; i++) {
    var text = cells[i].textContent.trim();
    var m = text.match(/^(\d+)%$/);
    if (m) {
      cells[i].className = "bar";
      cells[i].style.setProperty("--p", Math.min(100, +m[1]) + "%");
      busy = true;
    } else if (/^\d\d:\d\d:\d\d$/.test(text)) {
      busy = true;
    }
  }
  if (busy && location.search.indexOf("interval=") < 0)
    setTimeout(function () { location.reload(); }, 3000);
})();
