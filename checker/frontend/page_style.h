// The page's style and its one small script (see page.cpp), kept apart
// from the markup that uses them.
//
// The style keeps the page inside the window at any width: nothing has a
// width of its own wider than a phone's, long names and texts wrap
// anywhere, and below 700 px the class table drops its per-program columns
// (the grid under it shows each check anyway). The browser test renders it
// at 1280 and at 420 px and finds no sideways scroll (tests/check_page.py).
//
// The script only adds to a page that is whole without it: the class
// table's "score" and "build" headings become buttons that sort the rows
// (by score, best first, then worst first; by number, as checked), and a link
// to a build's folded section opens it. It is XML-safe (no "<" or "&"), so
// that the page stays well-formed XML.
#pragma once

namespace results::page {

inline constexpr const char *style = R"(
*, *::before, *::after { box-sizing: border-box; }
html { -webkit-text-size-adjust: 100%; }
body { font: 15px/1.45 system-ui, sans-serif; color: #222; margin: 0 auto; max-width: 84em; padding: .6em 1em 2em;
       overflow-wrap: anywhere; }
h1 { font-size: 1.35em; margin: .2em 0; }
h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #ddd; }
h3 { font-size: 1em; margin: .6em 0 .2em; }
p { margin: .3em 0; }
.totals { margin: 0 0 .5em; }
.alert { border-left: 4px solid #b26a00; background: #fff6e5; padding: .2em .8em; margin: .4em 0; }
.alert ul { margin: .2em 0; padding-left: 1.2em; }
table { border-collapse: collapse; }
table.class { width: 100%; }
th, td { padding: .2em .6em; border-bottom: 1px solid #eee; text-align: left; vertical-align: baseline; }
th { font-weight: 600; white-space: nowrap; }
th button { font: inherit; font-weight: 600; border: 0; background: none; padding: 0; cursor: pointer;
            text-decoration: underline dotted; }
td.n, td.num { font-variant-numeric: tabular-nums; white-space: nowrap; }
td.v { white-space: nowrap; }
td.name { width: 40%; }
.pass { color: #1a7f37; font-weight: 600; }
.fail { color: #c62828; font-weight: 600; }
.muted { color: #777; }
td.p.fail, td.p.muted { font-weight: 400; }
td.p { overflow-wrap: normal; }
.about { font-size: .85em; color: #555; margin-top: 2em; border-top: 1px solid #ddd; padding-top: .4em; }
.weak { font-size: .75em; font-weight: 600; color: #8a5a00; border: 1px solid #d9a640; border-radius: 3px;
        padding: 0 .25em; vertical-align: .1em; }
.legend { font-size: .9em; color: #555; }
.grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(min(100%, 34em), 1fr)); gap: 0 2em; }
.strip { display: flex; align-items: flex-start; gap: .5em; margin: 1px 0; }
.who { flex: 0 0 9em; font-size: .8em; color: #555; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.cells { display: flex; flex-wrap: wrap; gap: 2px; min-width: 0; }
.c { display: inline-block; width: 10px; height: 10px; border-radius: 2px; vertical-align: -1px; }
.c.pass { background: #2da44e; }
.c.fail { background: #d32f2f; }
.c.note { background: #c9a227; }
.c.skip { background: #cfd3d7; }
.c.incomplete { background: repeating-linear-gradient(45deg, #cfd3d7 0 2px, #fff 2px 4px); border: 1px solid #aaa; }
.c.gone { background: #fff; border: 1px solid #d32f2f; }
.c.none { background: #fff; border: 1px dashed #bbb; }
.chart { display: grid; grid-template-columns: minmax(0, 3fr) minmax(6em, 2fr); gap: .3em 1em; align-items: center; }
.barcell { display: flex; align-items: center; gap: .5em; white-space: nowrap; }
.bar { background: #e57373; height: 1.1em; border-radius: 2px; max-width: 75%; min-width: 2px; }
details.build { border-top: 1px solid #eee; padding: .3em 0; }
details.build > summary { cursor: pointer; }
details details { margin: .4em 0 .4em 1em; }
.check { border-left: 4px solid #c62828; padding: .3em .8em; margin: .8em 0; background: #fdf6f6; }
.check.note { border-color: #999; background: #f7f7f7; }
.causes { border-left: 4px solid #b26a00; background: #fff6e5; padding: .2em .8em; margin: .6em 0; }
.causes ol { margin: .2em 0; padding-left: 1.4em; }
svg.timeline { max-width: 100%; height: auto; font: 12px ui-monospace, monospace; }
svg.timeline .lane { font-weight: 600; }
pre, code { font: 13px/1.4 ui-monospace, monospace; white-space: pre-wrap; overflow-wrap: anywhere; }
pre { margin: .2em 0; }
dl { margin: .3em 0; display: grid; grid-template-columns: max-content minmax(0, 1fr); gap: .15em .8em; }
dt { color: #555; }
dd { margin: 0; min-width: 0; }
@media (max-width: 700px) {
  .who { flex-basis: 6em; }
  body { font-size: 14px; padding: .4em .5em 2em; }
  th.p, td.p, th.num, td.num { display: none; }
  th, td { padding: .2em .35em; }
  td.name { width: auto; }
  .chart { grid-template-columns: minmax(0, 1fr); }
  dl { grid-template-columns: minmax(0, 1fr); }
  dt { margin-top: .3em; }
  .c { width: 8px; height: 8px; }
}
)";

inline constexpr const char *script = R"(//<![CDATA[
(function () {
  var table = document.getElementById("class");
  if (!table) return;
  var body = table.tBodies[0];
  function value(row, key) { return Number(row.getAttribute("data-" + key)); }
  function sort(key, direction) {
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      return direction * (value(a, key) - value(b, key)) || value(a, "order") - value(b, "order");
    });
    rows.forEach(function (row) { body.appendChild(row); });
  }
  Array.prototype.forEach.call(table.tHead.rows[0].cells, function (cell) {
    var key = cell.getAttribute("data-sort");
    if (!key) return;
    var button = document.createElement("button");
    button.type = "button";
    button.title = key === "score" ? "sort by score" : "sort as checked";
    button.textContent = cell.textContent;
    cell.textContent = "";
    cell.appendChild(button);
    var direction = key === "score" ? 1 : -1;
    button.addEventListener("click", function () {
      direction = key === "score" ? -direction : 1;
      sort(key, direction);
    });
  });
  function open() {
    var target = location.hash ? document.getElementById(location.hash.slice(1)) : null;
    for (var node = target; node; node = node.parentElement)
      if (node.tagName === "DETAILS") node.open = true;
    if (target) target.scrollIntoView();
  }
  window.addEventListener("hashchange", open);
  open();
})();
//]]>)";

}  // namespace results::page
