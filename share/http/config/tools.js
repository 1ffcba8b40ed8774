// Settings whose names are too long for the page engine to fill in are sent only when typed.
document.forms[0].addEventListener("submit", function () {
  var optional = document.querySelectorAll("input.optional");
  for (var i = 0; i < optional.length; i++) optional[i].disabled = optional[i].value === "";
});
