// The page's table: a click on a column's head sorts by it, again to
// reverse; the field keeps the rows whose node or CPU model holds its text;
// the URL's fragment (#sort=KEY or #sort=-KEY, #filter=TEXT, joined by &)
// keeps both, so that a link opens the page as it was shown. Without this
// script the page shows every row in the text form's order.
(function () {
  "use strict";
  var table = document.getElementById("nodes");
  if (!table || !table.tHead || !table.tBodies.length) return;
  var body = table.tBodies[0];
  var heads = table.tHead.rows[0].cells;
  var rows = Array.prototype.slice.call(body.rows);
  var field = document.getElementById("filter");
  var shown = document.getElementById("shown");
  var controls = document.getElementById("controls");
  var keys = {};

  function state() {
    var s = { sort: "", filter: "" };
    location.hash.replace(/^#/, "").split("&").forEach(function (part) {
      var at = part.indexOf("=");
      if (at < 0) return;
      var name = part.slice(0, at);
      if (!Object.prototype.hasOwnProperty.call(s, name)) return;
      try {
        s[name] = decodeURIComponent(part.slice(at + 1).replace(/\+/g, " "));
      } catch (e) {
        s[name] = "";
      }
    });
    return s;
  }

  // A number cell sorts by its first number; one without sorts last.
  function number(cell) {
    var m = /[-+]?[0-9]+(\.[0-9]+)?/.exec(cell.textContent);
    return m ? parseFloat(m[0]) : Infinity;
  }

  function keyed(column) {
    var numeric = heads[column].getAttribute("data-type") === "number";
    return rows.map(function (row, i) {
      var cell = row.cells[column];
      var text = cell ? cell.textContent : "";
      return { row: row, i: i, key: numeric ? number(cell) : text.toLowerCase() };
    });
  }

  function apply() {
    var s = state();
    var name = s.sort;
    var reverse = name.charAt(0) === "-";
    if (reverse) name = name.slice(1);
    var column = Object.prototype.hasOwnProperty.call(keys, name) ? keys[name] : -1;
    var order = rows.map(function (row, i) { return { row: row, i: i }; });
    if (column >= 0) {
      order = keyed(column);
      order.sort(function (a, b) {
        var c = a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
        return (reverse ? -c : c) || a.i - b.i;
      });
    }
    for (var h = 0; h < heads.length; h++) {
      if (h === column) heads[h].setAttribute("aria-sort", reverse ? "descending" : "ascending");
      else heads[h].removeAttribute("aria-sort");
    }
    var wanted = s.filter.toLowerCase();
    if (field.value !== s.filter) field.value = s.filter;
    var count = 0;
    var fragment = document.createDocumentFragment();
    order.forEach(function (o) {
      var cells = o.row.cells;
      var match = !wanted || [0, 1].some(function (c) {
        return cells[c] && cells[c].textContent.toLowerCase().indexOf(wanted) >= 0;
      });
      o.row.hidden = !match;
      if (match) count++;
      fragment.appendChild(o.row);
    });
    body.appendChild(fragment);
    shown.textContent = count + " of " + rows.length + " rows shown";
  }

  function set(name, value) {
    var s = state();
    s[name] = value;
    var parts = [];
    if (s.sort) parts.push("sort=" + encodeURIComponent(s.sort));
    if (s.filter) parts.push("filter=" + encodeURIComponent(s.filter));
    var hash = parts.length ? "#" + parts.join("&") : "";
    try {
      history.replaceState(null, "", hash || location.pathname + location.search);
    } catch (e) {
      location.hash = hash;
    }
    apply();
  }

  Array.prototype.forEach.call(heads, function (head, column) {
    var key = head.getAttribute("data-key");
    keys[key] = column;
    var button = document.createElement("button");
    button.type = "button";
    button.textContent = head.textContent;
    button.title = "sort by " + head.textContent + "; again to reverse";
    button.addEventListener("click", function () {
      set("sort", state().sort === key ? "-" + key : key);
    });
    head.textContent = "";
    head.appendChild(button);
  });
  field.addEventListener("input", function () { set("filter", field.value); });
  window.addEventListener("hashchange", apply);
  controls.hidden = false;
  apply();
})();
