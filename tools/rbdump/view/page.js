// SPDX-License-Identifier: MIT
// The script of the page that `rbdump view` writes. It is embedded in the page at build time and
// allowed by its hash in the page's Content-Security-Policy; it loads nothing.
//
// Each table's section holds its rows as JSON, in a script element of type application/json and
// class rows: an array of rows, each an array of cells, a cell being a string (the value as text), null (a
// null field) or {"bad": text} (a value that could not be read). The script shows one page of
// rows at a time, so that a table of any size costs the DOM no more than PAGE rows.
//
// One table is shown at a time, the one the list of tables (nav#toc) or the address selects (the
// first without one): its rows first, its column details folded below them; the other sections
// are hidden.
//
// The fragment of the page's address selects a table and what to show of it:
//   #NAME?q=TEXT&sort=COLUMN&page=N&spaces=1
// (sort=-COLUMN sorts descending; spaces=1 shows leading and trailing spaces; each part is
// optional)
(function () {
  'use strict';

  var PAGE = 200;
  var NUMERIC = { integer: true, real: true, double: true, decimal: true };
  var collator = new Intl.Collator(undefined, { numeric: false });
  var views = [];
  var showSpaces = false;

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function cellText(cell) {
    if (cell === null) return '';
    return typeof cell === 'string' ? cell : String(cell.bad);
  }

  // ------------------------------------------------------------ sort keys

  // A Julian day number from a Gregorian date, so that ISO dates and the day numbers written for
  // years outside 1 to 9999 sort together.
  function julianDay(y, m, d) {
    var a = Math.floor((14 - m) / 12);
    var yy = y + 4800 - a;
    var mm = m + 12 * a - 3;
    return d + Math.floor((153 * mm + 2) / 5) + 365 * yy + Math.floor(yy / 4) -
      Math.floor(yy / 100) + Math.floor(yy / 400) - 32045;
  }

  function dateKey(text) {
    var m = /^(\d{4})-(\d\d)-(\d\d)$/.exec(text);
    return m ? julianDay(+m[1], +m[2], +m[3]) : Number(text);
  }

  function timeKey(text) {
    var m = /^(\d\d):(\d\d):(\d\d)$/.exec(text);
    return m ? +m[1] * 3600 + +m[2] * 60 + +m[3] : Number(text);
  }

  function numberKey(text) {
    if (text === 'inf') return Infinity;
    if (text === '-inf') return -Infinity;
    return Number(text); // "nan" gives NaN, sorted after every number
  }

  // Decimals keep all their digits: compared as text, sign, whole part, then fraction.
  function decimalParts(text) {
    var negative = text.charAt(0) === '-';
    var body = negative ? text.slice(1) : text;
    var point = body.indexOf('.');
    var whole = point < 0 ? body : body.slice(0, point);
    var fraction = point < 0 ? '' : body.slice(point + 1);
    whole = whole.replace(/^0+(?=\d)/, '');
    var zero = /^0*$/.test(whole) && /^0*$/.test(fraction);
    return { negative: negative && !zero, whole: whole, fraction: fraction };
  }

  function compareMagnitude(a, b) {
    if (a.whole.length !== b.whole.length) return a.whole.length - b.whole.length;
    if (a.whole !== b.whole) return a.whole < b.whole ? -1 : 1;
    var n = Math.max(a.fraction.length, b.fraction.length);
    var fa = a.fraction.padEnd(n, '0'), fb = b.fraction.padEnd(n, '0');
    return fa === fb ? 0 : fa < fb ? -1 : 1;
  }

  function compareDecimal(a, b) {
    if (a.negative !== b.negative) return a.negative ? -1 : 1;
    var c = compareMagnitude(a, b);
    return a.negative ? -c : c;
  }

  function compareNumber(a, b) {
    var na = a !== a, nb = b !== b; // NaN
    if (na || nb) return na === nb ? 0 : na ? 1 : -1;
    return a < b ? -1 : a > b ? 1 : 0;
  }

  // The key of every row of one column, and how two keys compare; null keys (null and
  // unreadable fields) always come last.
  function sortKeys(rows, column, type) {
    var make, compare;
    if (type === 'decimal') { make = decimalParts; compare = compareDecimal; }
    else if (type === 'date') { make = dateKey; compare = compareNumber; }
    else if (type === 'time') { make = timeKey; compare = compareNumber; }
    else if (NUMERIC[type]) { make = numberKey; compare = compareNumber; }
    else { make = function (t) { return t; }; compare = collator.compare; }
    var keys = new Array(rows.length);
    for (var i = 0; i < rows.length; ++i) {
      var cell = rows[i][column];
      keys[i] = typeof cell === 'string' ? make(cell) : null;
    }
    return { keys: keys, compare: compare };
  }

  // ------------------------------------------------------------ one table

  function View(section) {
    this.section = section;
    this.name = section.getAttribute('data-name');
    this.columns = [];
    var items = section.querySelectorAll('table.columns tbody tr');
    for (var i = 0; i < items.length; ++i)
      this.columns.push({ name: items[i].cells[1].textContent, type: items[i].getAttribute('data-type') });
    this.stateColumn = -1;
    for (var c = 0; c < this.columns.length; ++c) if (this.columns[c].type === 'state') this.stateColumn = c;
    this.rows = null;
    this.haystack = null;
    this.keys = [];
    this.order = [];
    this.query = '';
    this.sortColumn = -1;
    this.descending = false;
    this.page = 0;
    this.build();
  }

  View.prototype.build = function () {
    var self = this;
    var bar = element('div', 'bar');
    this.filter = element('input', 'filter');
    this.filter.type = 'search';
    this.filter.placeholder = 'Filter rows';
    this.filter.setAttribute('aria-label', 'Filter the rows of ' + this.name);
    var timer = 0;
    this.filter.addEventListener('input', function () {
      clearTimeout(timer);
      var run = function () { self.query = self.filter.value; self.page = 0; self.update(); self.remember(); };
      if (self.rows && self.rows.length > 20000) timer = setTimeout(run, 120); else run();
    });
    this.shown = element('span', 'shown');
    this.previous = element('button', 'previous', '\u2039 Previous');
    this.next = element('button', 'next', 'Next \u203A');
    this.previous.type = this.next.type = 'button';
    this.previous.addEventListener('click', function () { self.turn(-1); });
    this.next.addEventListener('click', function () { self.turn(1); });
    bar.appendChild(this.filter);
    bar.appendChild(this.shown);
    bar.appendChild(this.previous);
    bar.appendChild(this.next);

    var scroll = element('div', 'scroll');
    var table = element('table', 'rows');
    var head = element('thead');
    var line = element('tr');
    line.appendChild(element('th', 'rowno num', '#'));
    this.headers = [];
    this.columns.forEach(function (column, index) {
      var th = element('th', NUMERIC[column.type] ? 'num' : '', column.name);
      th.title = column.type + ': click to sort';
      th.setAttribute('data-column', String(index));
      th.tabIndex = 0;
      th.addEventListener('click', function () { self.clickHeader(index); });
      th.addEventListener('keydown', function (event) {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        self.clickHeader(index);
      });
      self.headers.push(th);
      line.appendChild(th);
    });
    head.appendChild(line);
    table.appendChild(head);
    this.body = element('tbody');
    table.appendChild(this.body);
    scroll.appendChild(table);
    this.scroll = scroll;

    var view = element('div', 'view');
    view.appendChild(bar);
    view.appendChild(scroll);
    this.block = this.section.querySelector('script.rows');
    // The rows come first; the column details, folded, after them.
    var details = this.section.querySelector('details.columns');
    if (details) {
      details.open = false;
      var summary = details.querySelector('summary');
      if (summary) summary.textContent = 'Columns (' + this.columns.length + ')';
      details.parentNode.insertBefore(view, details);
    } else {
      this.block.parentNode.insertBefore(view, this.block.nextSibling);
    }
  };

  View.prototype.load = function () {
    if (this.rows) return;
    this.rows = JSON.parse(this.block.textContent);
    this.update();
  };

  View.prototype.clickHeader = function (index) {
    if (this.sortColumn !== index) { this.sortColumn = index; this.descending = false; }
    else if (!this.descending) this.descending = true;
    else this.sortColumn = -1;
    this.page = 0;
    this.update();
    this.remember();
  };

  View.prototype.turn = function (step) {
    this.page += step;
    this.render();
    this.remember();
  };

  // The rows that the filter leaves, in the order of the sort.
  View.prototype.update = function () {
    if (!this.rows) return;
    var rows = this.rows, order = [], i;
    var query = this.query.toLowerCase();
    if (query) {
      if (!this.haystack) {
        this.haystack = new Array(rows.length);
        for (i = 0; i < rows.length; ++i) this.haystack[i] = rows[i].map(cellText).join('\u0001').toLowerCase();
      }
      for (i = 0; i < rows.length; ++i) if (this.haystack[i].indexOf(query) >= 0) order.push(i);
    } else {
      for (i = 0; i < rows.length; ++i) order.push(i);
    }
    var column = this.sortColumn;
    if (column >= 0 && column < this.columns.length) {
      if (!this.keys[column]) this.keys[column] = sortKeys(rows, column, this.columns[column].type);
      var keys = this.keys[column].keys, compare = this.keys[column].compare;
      var sign = this.descending ? -1 : 1;
      order.sort(function (a, b) {
        var ka = keys[a], kb = keys[b];
        if (ka === null || kb === null) return ka === kb ? a - b : ka === null ? 1 : -1;
        return sign * compare(ka, kb) || a - b;
      });
    }
    this.order = order;
    var self = this;
    this.headers.forEach(function (th, index) {
      var sorted = index === column;
      th.classList.toggle('asc', sorted && !self.descending);
      th.classList.toggle('desc', sorted && self.descending);
      if (sorted) th.setAttribute('aria-sort', self.descending ? 'descending' : 'ascending');
      else th.removeAttribute('aria-sort');
    });
    this.render();
  };

  function fillCell(td, cell, numeric) {
    if (cell === null) { td.className = 'null'; td.title = 'null: no value'; return; }
    if (typeof cell !== 'string') { td.className = 'bad'; td.title = 'not readable'; td.textContent = cell.bad; return; }
    if (numeric) td.className = 'num';
    if (cell === '') { td.className = 'empty'; td.title = 'empty text'; return; }
    var lead = 0, end = cell.length;
    if (showSpaces) {
      while (lead < end && cell.charCodeAt(lead) === 32) ++lead;
      while (end > lead && cell.charCodeAt(end - 1) === 32) --end;
    }
    if (lead === 0 && end === cell.length) { td.textContent = cell; return; }
    if (lead > 0) td.appendChild(element('span', 'sp', '\u00B7'.repeat(lead)));
    td.appendChild(document.createTextNode(cell.slice(lead, end)));
    if (end < cell.length) td.appendChild(element('span', 'sp', '\u00B7'.repeat(cell.length - end)));
  }

  View.prototype.render = function () {
    var total = this.rows ? this.rows.length : 0;
    var count = this.order.length;
    var pages = Math.max(1, Math.ceil(count / PAGE));
    this.page = Math.min(Math.max(this.page, 0), pages - 1);
    var first = this.page * PAGE, last = Math.min(first + PAGE, count);
    var body = element('tbody');
    for (var i = first; i < last; ++i) {
      var index = this.order[i], row = this.rows[index];
      var tr = element('tr');
      tr.setAttribute('data-row', String(index + 1));
      // A recovered row (its _state column, of type "state", other than live) is set apart.
      var state = this.stateColumn >= 0 ? row[this.stateColumn] : 'live';
      if (typeof state === 'string' && state !== 'live') {
        tr.className = 'recovered';
        tr.title = 'recovered: ' + state;
      }
      tr.appendChild(element('td', 'rowno num', String(index + 1)));
      for (var c = 0; c < this.columns.length; ++c) {
        var td = element('td');
        fillCell(td, c < row.length ? row[c] : null, NUMERIC[this.columns[c].type]);
        tr.appendChild(td);
      }
      body.appendChild(tr);
    }
    this.body.parentNode.replaceChild(body, this.body);
    this.body = body;
    var text = (count === total ? total + ' rows' : count + ' of ' + total + ' rows');
    if (count > PAGE) text += ', ' + (first + 1) + '\u2013' + last + ' shown (page ' + (this.page + 1) + ' of ' + pages + ')';
    this.shown.textContent = text;
    this.previous.disabled = this.page === 0;
    this.next.disabled = this.page >= pages - 1;
    this.previous.hidden = this.next.hidden = pages === 1;
    this.scroll.scrollTop = 0;
  };

  // Puts this table's state into the page's address, so that it can be shared or reloaded.
  View.prototype.remember = function () {
    var parts = [];
    if (this.query) parts.push('q=' + encodeURIComponent(this.query));
    if (this.sortColumn >= 0)
      parts.push('sort=' + (this.descending ? '-' : '') + encodeURIComponent(this.columns[this.sortColumn].name));
    if (this.page > 0) parts.push('page=' + (this.page + 1));
    var hash = '#' + encodeURIComponent(this.name) + (parts.length ? '?' + parts.join('&') : '');
    if (history.replaceState) history.replaceState(null, '', hash);
  };

  // ------------------------------------------------------------ the address

  function findView(name) {
    var i;
    for (i = 0; i < views.length; ++i) if (views[i].name === name) return views[i];
    var lower = name.toLowerCase();
    for (i = 0; i < views.length; ++i) if (views[i].name.toLowerCase() === lower) return views[i];
    return null;
  }

  // Shows the section of one view, hides the others, and marks its line in the list of tables
  // (whose lines follow the sections' order).
  function show(view) {
    var lines = document.querySelectorAll('#toc tbody tr');
    views.forEach(function (other, index) {
      var line = lines[index];
      other.section.hidden = other !== view;
      if (!line) return;
      line.classList.toggle('current', other === view);
      if (other === view) line.setAttribute('aria-current', 'true');
      else line.removeAttribute('aria-current');
    });
  }

  function decode(text) {
    try { return decodeURIComponent(text.replace(/\+/g, ' ')); } catch (e) { return text; }
  }

  function setSpaces(on) {
    var box = document.getElementById('show-spaces');
    if (box) box.checked = on;
    if (showSpaces === on) return;
    showSpaces = on;
    views.forEach(function (view) { if (view.rows) view.render(); });
  }

  // Applies the fragment to its table and shows it; returns that table's view, or null (then the
  // table shown stays, the first at the start).
  function route() {
    var hash = location.hash.slice(1);
    if (!hash) return null;
    var mark = hash.indexOf('?');
    var view = findView(decode(mark < 0 ? hash : hash.slice(0, mark)));
    if (!view) return null;
    show(view);
    var query = '', sort = '', page = 1;
    (mark < 0 ? '' : hash.slice(mark + 1)).split('&').forEach(function (pair) {
      var eq = pair.indexOf('=');
      var key = eq < 0 ? pair : pair.slice(0, eq), value = eq < 0 ? '' : decode(pair.slice(eq + 1));
      if (key === 'q') query = value;
      else if (key === 'sort') sort = value;
      else if (key === 'page') page = parseInt(value, 10) || 1;
      else if (key === 'spaces') setSpaces(value !== '0');
    });
    view.query = query;
    view.filter.value = query;
    view.descending = sort.charAt(0) === '-';
    var name = view.descending ? sort.slice(1) : sort;
    view.sortColumn = -1;
    for (var c = 0; c < view.columns.length; ++c) if (view.columns[c].name === name) { view.sortColumn = c; break; }
    view.page = page - 1;
    if (view.rows) view.update(); else view.load();
    return view;
  }

  function start() {
    var sections = document.querySelectorAll('section.table');
    for (var i = 0; i < sections.length; ++i) views.push(new View(sections[i]));
    var spaces = document.getElementById('show-spaces');
    if (spaces) spaces.addEventListener('change', function () { setSpaces(spaces.checked); });
    var toc = document.getElementById('toc');
    if (toc) toc.addEventListener('click', function (event) {
      var link = event.target.closest('a');
      if (link && link.getAttribute('href') === location.hash) route(); // no hashchange then
    });
    window.addEventListener('hashchange', route);
    if (!route() && views.length) show(views[0]);
    // The other tables one by one, each in a task of its own, so that the page stays responsive
    // while large tables are read.
    var next = 0;
    (function loadNext() {
      if (next >= views.length) { document.documentElement.setAttribute('data-ready', 'yes'); return; }
      views[next++].load();
      setTimeout(loadNext, 0);
    })();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', start);
  else start();
})();
