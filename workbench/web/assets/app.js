// The workbench page: follows the event stream, grows the chart from the
// server's row fragments, and drives the engine through the JSON API.
"use strict";

const $ = (id) => document.getElementById(id);
const SVGNS = "http://www.w3.org/2000/svg";

const state = {
  events: new Map(),     // seq -> event
  decisions: new Map(),  // held line seq -> decision events
  held: new Set(),       // seqs of lines held and not yet decided
  legs: new Map(),       // leg id -> party name
  selected: 0,
  last: 0,               // last event seq taken in
  source: null,
  editorFor: 0,          // the line the editor was filled from
};

// ---- API ------------------------------------------------------------------

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  const res = await fetch(path, init);
  let data = {};
  try { data = await res.json(); } catch (e) { data = { error: "HTTP " + res.status }; }
  if (!res.ok) throw new Error(data.error || "HTTP " + res.status);
  return data;
}

function report(where, promise) {
  $(where).textContent = "";
  return promise.catch((err) => { $(where).textContent = err.message; });
}

// ---- Chart ----------------------------------------------------------------
// The server draws every row; the page keeps their markup and puts only the
// rows in view (and a margin) into the document, so a run of ten thousand
// lines scrolls as lightly as one of ten. All rows have the same height.

const chart = { rows: [], rowSeq: [], seqRow: new Map(), rowHeight: 26, headerHeight: 40,
  first: -1, end: -1, pending: false };
const OVERSCAN = 30;

function svgRoot() { return $("chart").querySelector("svg"); }

function parseSvg(markup) {
  const doc = new DOMParser().parseFromString(
      '<svg xmlns="' + SVGNS + '">' + markup + "</svg>", "image/svg+xml");
  return [...doc.documentElement.children].map((n) => document.importNode(n, true));
}

function setRow(index, markup) {
  chart.rows[index] = markup;
  const m = /data-seq="(\d+)"/.exec(markup);
  if (m) { chart.rowSeq[index] = Number(m[1]); chart.seqRow.set(Number(m[1]), index); }
}

function renderRows(force) {
  const svg = svgRoot();
  if (!svg) return;
  const box = $("chart");
  const first = Math.max(0, Math.floor((box.scrollTop - chart.headerHeight) / chart.rowHeight) - OVERSCAN);
  const end = Math.min(chart.rows.length,
      Math.ceil((box.scrollTop + box.clientHeight - chart.headerHeight) / chart.rowHeight) + OVERSCAN);
  // The lifelines' names stay in sight at the top of the scrolled chart.
  for (const name of svg.querySelectorAll("#lanes .lane-name")) name.setAttribute("y", 20 + box.scrollTop);
  if (!force && first === chart.first && end === chart.end) return;
  chart.first = first;
  chart.end = end;
  const nodes = parseSvg(chart.rows.slice(first, end).join(""));
  for (const node of nodes) if (Number(node.dataset.seq) === state.selected) node.classList.add("selected");
  svg.querySelector("#rows").replaceChildren(...nodes);
}

function scheduleRender(force) {
  if (force) chart.force = true;
  if (chart.pending) return;
  chart.pending = true;
  requestAnimationFrame(() => {
    chart.pending = false;
    const f = chart.force;
    chart.force = false;
    renderRows(f);
  });
}

function loadChart(snapshot) {
  chart.rowHeight = snapshot.row_height;
  chart.headerHeight = snapshot.header_height;
  chart.rows = [];
  chart.rowSeq = [];
  chart.seqRow = new Map();
  snapshot.rows.forEach((markup, i) => setRow(i, markup));
  $("chart").innerHTML = snapshot.shell;
  const svg = svgRoot();
  svg.appendChild(svg.querySelector("#lanes"));  // over the rows, for its names that stay in sight
  renderRows(true);
}

function applyChart(update) {
  const svg = svgRoot();
  if (!svg) return;
  const box = $("chart");
  const atBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 30;
  svg.setAttribute("width", update.width);
  svg.setAttribute("height", update.height);
  svg.setAttribute("viewBox", "0 0 " + update.width + " " + update.height);
  if (update.lanes) {
    svg.querySelector("#lanes").replaceWith(...parseSvg(update.lanes));
    scheduleRender(true);
  }
  let visible = false;
  for (const row of update.rows) {
    setRow(row.row, row.svg);
    if (row.row < chart.end + OVERSCAN) visible = true;
  }
  if (atBottom) box.scrollTop = box.scrollHeight;
  if (visible || atBottom) scheduleRender(true);
}

// Brings the selected row into view and marks it, in the chart and the log.
function markSelected() {
  const svg = svgRoot();
  const index = chart.seqRow.get(state.selected);
  if (svg && index !== undefined) {
    const box = $("chart");
    const y = chart.headerHeight + index * chart.rowHeight;
    if (y < box.scrollTop + chart.headerHeight || y + chart.rowHeight > box.scrollTop + box.clientHeight) {
      box.scrollTop = y - box.clientHeight / 2;
    }
    renderRows(false);
  }
  if (svg) {
    for (const node of svg.querySelectorAll(".row.selected")) node.classList.remove("selected");
    const row = svg.querySelector('.row[data-seq="' + state.selected + '"]');
    if (row) row.classList.add("selected");
  }
  for (const node of $("log").querySelectorAll(".l.selected")) node.classList.remove("selected");
  const line = $("log").querySelector('[data-seq="' + state.selected + '"]');
  if (line) {
    line.classList.add("selected");
    line.scrollIntoView({ block: "nearest" });
  }
}

// ---- Events ---------------------------------------------------------------

function partyOf(ev) { return ev.party || state.legs.get(ev.leg) || "leg " + ev.leg; }

function take(ev) {
  if (state.events.has(ev.seq)) return;
  state.events.set(ev.seq, ev);
  state.last = Math.max(state.last, ev.seq);
  if ((ev.kind === "line" || ev.kind === "leg") && ev.party) {
    if (state.legs.get(ev.leg) !== ev.party) { state.legs.set(ev.leg, ev.party); legsChanged(); }
  }
  if (ev.kind === "leg" && !state.legs.has(ev.leg)) { state.legs.set(ev.leg, ""); legsChanged(); }
  if (ev.kind === "line" && ev.fate === "held") state.held.add(ev.seq);
  if (ev.kind === "decision") {
    state.held.delete(ev.from);
    if (!state.decisions.has(ev.from)) state.decisions.set(ev.from, []);
    state.decisions.get(ev.from).push(ev);
    if (ev.from === state.selected) inspect(state.selected);
  }
  if (ev.kind === "lab" || ev.kind === "run") logLine(ev);
  if (ev.kind === "run") showRun(ev.state, ev.protocol, ev.pid);
  heldChanged(ev);
}

function heldChanged(ev) {
  $("held-count").textContent = state.held.size ? state.held.size + " held" : "";
  const sel = state.events.get(state.selected);
  const selectedHeld = sel && state.held.has(sel.seq);
  if (ev && ev.kind === "line" && ev.fate === "held" && !selectedHeld) {
    select(ev.seq);  // the next line to decide
  } else if (ev && ev.kind === "decision" && ev.from === state.selected) {
    const next = nextHeld();
    if (next) select(next);
  }
  updateActions();
}

function nextHeld() {
  let best = 0;
  for (const seq of state.held) if (!best || seq < best) best = seq;
  return best;
}

function logLine(ev) {
  const div = document.createElement("div");
  div.className = "l " + (ev.kind === "run" ? "run" : (ev.flag ? "flag" : ev.outcome ? "outcome" : ""));
  div.dataset.seq = ev.seq;
  div.dataset.source = ev.kind === "run" ? "run" : ev.source;
  if (ev.kind === "run") {
    div.textContent = "— " + ev.protocol + " " + ev.state + (ev.pid ? " (pid " + ev.pid + ")" : "") +
        (ev.status !== undefined ? ", status " + ev.status : "") +
        (ev.signal !== undefined ? ", signal " + ev.signal : "");
  } else {
    div.textContent = ev.text;
  }
  div.hidden = !logVisible(div);
  const log = $("log");
  const atBottom = log.scrollTop + log.clientHeight >= log.scrollHeight - 20;
  log.appendChild(div);
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function logVisible(div) {
  const f = $("log-filter").value;
  if (f === "all") return true;
  if (f === "outcome") return div.classList.contains("outcome") || div.classList.contains("flag");
  return div.dataset.source === f;
}

function showRun(runState, protocol, pid) {
  const el = $("run-state");
  el.className = "state " + runState;
  el.textContent = (protocol ? protocol + " · " : "") + runState + (pid ? " · pid " + pid : "");
  if (protocol) $("protocol").value = protocol;
}

function legsChanged() {
  const parties = new Set(["Alice", "Bob", "Trent"]);
  for (const p of state.legs.values()) if (p) parties.add(p);
  fillSelect($("f-party"), [["", "any"], ...[...parties].map((p) => [p, p])]);
  const legs = [...state.legs.entries()].map(([id, p]) => [String(id), "leg " + id + (p ? " · " + p : "")]);
  fillSelect($("ed-leg"), legs);
  fillSelect($("c-leg"), legs);
}

function fillSelect(select, options) {
  const keep = select.value;
  select.replaceChildren(...options.map(([value, text]) => new Option(text, value)));
  if ([...select.options].some((o) => o.value === keep)) select.value = keep;
}

// ---- Inspector ------------------------------------------------------------

function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) node.setAttribute(k, v);
  for (const c of children) node.append(c);
  return node;
}

function b64bytes(text) {
  if (text.length < 4 || text.length % 4 || !/^[A-Za-z0-9+/]+={0,2}$/.test(text)) return null;
  try {
    return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
  } catch (e) { return null; }
}

const hex = (bytes) => [...bytes].map((b) => b.toString(16).padStart(2, "0")).join(" ");

function printable(bytes) {
  try {
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    return /^[\x20-\x7e\u00a0-\uffff]*$/.test(text) ? text : null;
  } catch (e) { return null; }
}

function contentTable(content) {
  const table = el("table");
  content.split(",").forEach((field, i) => {
    const cell = el("td", {}, field);
    const bytes = b64bytes(field);
    if (bytes && !/^\d+$/.test(field)) {
      cell.append(el("div", { class: "muted" }, "base64 → " + bytes.length + " bytes: " + hex(bytes)));
      if (bytes.length > 64) {
        const signed = printable(bytes.slice(64));
        if (signed !== null) {
          cell.append(el("div", { class: "muted" }, "signature text: 64-byte signature " +
              hex(bytes.slice(0, 64)) + "; signed text: " + JSON.stringify(signed)));
        }
      }
    }
    table.append(el("tr", {}, el("td", {}, "[" + i + "]"), cell));
  });
  return table;
}

function inspect(seq) {
  const box = $("inspector");
  const ev = state.events.get(seq);
  // What is shown, for scripts and tests that drive the page.
  box.dataset.seq = ev ? seq : "";
  box.dataset.held = ev && state.held.has(seq) ? "1" : "0";
  box.dataset.id = ev && ev.record ? ev.record.id : "";
  if (!ev) { box.replaceChildren(el("p", { class: "muted" }, "Select a line in the chart.")); return; }
  const parts = [];
  if (ev.kind === "line") {
    const r = ev.record;
    const held = state.held.has(seq);
    const fate = held ? "held" : ev.fate;
    parts.push(el("h3", {}, "#" + seq + "  " + (r ? (r.sender || "?") + " → " + (r.receiver || "server") +
        "  id " + r.id + "  " + (r.type || "") : "unparsed line") + "  ",
        el("span", { class: "fate " + fate, id: "insp-fate" }, fate)));
    parts.push(el("div", { class: "muted" }, "leg " + ev.leg + " (" + partyOf(ev) + ") " +
        (ev.dir === "to_server" ? "→ server" : "→ party") + "  +" + ev.t.toFixed(3) + " s" +
        (ev.rule ? "  rule " + ev.rule : "") + (ev.from ? "  replay of #" + ev.from : "") +
        (ev.to ? "  written at leg " + ev.to.leg + " " + ev.to.dir : "")));
    parts.push(el("div", {}, "raw"), el("div", { class: "raw", id: "insp-raw" }, ev.raw));
    if (ev.text !== undefined) parts.push(el("div", {}, "✎ as"), el("div", { class: "raw" }, ev.text));
    for (const d of state.decisions.get(seq) || []) {
      parts.push(el("div", {}, "decided #" + d.seq + ": ", el("span", { class: "fate " + d.fate }, d.fate),
          d.to ? " → leg " + d.to.leg + " " + d.to.dir : ""));
      if (d.text !== undefined) parts.push(el("div", { class: "raw" }, d.text));
    }
    if (r) {
      const t = el("table");
      for (const k of ["id", "sender", "receiver", "type"]) t.append(el("tr", {}, el("td", {}, k), el("td", {}, String(r[k] ?? ""))));
      parts.push(t);
      if (r.content) {
        parts.push(el("div", {}, "content (" + r.content.split(",").length + " field" +
            (r.content.includes(",") ? "s" : "") + ", " + r.content.length + " chars)"));
        parts.push(contentTable(r.content));
      }
    } else {
      parts.push(el("div", { class: "error" }, "parse error: " + (ev.parse_error || "?")));
    }
  } else if (ev.kind === "lab") {
    parts.push(el("h3", {}, "#" + seq + " lab " + ev.stream + (ev.client ? " · " + ev.client : " · " + ev.source)));
    parts.push(el("div", { class: "raw" }, ev.text));
  } else {
    parts.push(el("h3", {}, "#" + seq + " " + ev.kind), el("div", { class: "raw" }, JSON.stringify(ev)));
  }
  box.replaceChildren(...parts);
}

function select(seq) {
  state.selected = seq;
  inspect(seq);
  markSelected();
  const ev = state.events.get(seq);
  if (ev && ev.kind === "line" && state.editorFor !== seq) fillEditor(ev);
  updateActions();
}

function updateActions() {
  const ev = state.events.get(state.selected);
  const isLine = ev && ev.kind === "line";
  $("actions").hidden = !isLine;
  const held = isLine && state.held.has(ev.seq);
  for (const b of document.querySelectorAll(".held-only")) b.disabled = !held;
  $("btn-redirect").disabled = !held;
}

// ---- Editor ---------------------------------------------------------------

function fillEditor(ev) {
  state.editorFor = ev.seq;
  const r = ev.record || {};
  $("ed-id").value = r.id ?? "";
  $("ed-type").value = r.type || "";
  $("ed-sender").value = r.sender || "";
  $("ed-receiver").value = r.receiver || "";
  $("ed-content").value = r.content || "";
  $("ed-raw").value = ev.raw.replace(/\n$/, "");
  if (!ev.record) setRawMode(true);
  $("ed-leg").value = String(ev.leg);
  $("ed-dir").value = ev.dir;
}

function setRawMode(raw) {
  $("ed-mode-raw").checked = raw;
  $("ed-mode-fields").checked = !raw;
  $("ed-raw").hidden = !raw;
  $("ed-fields").hidden = raw;
}

function editorRecord() {
  return { id: $("ed-id").value.trim() === "" ? 0 : $("ed-id").value.trim(),
    sender: $("ed-sender").value, receiver: $("ed-receiver").value,
    content: $("ed-content").value, type: $("ed-type").value };
}

// The line as the editor has it: raw text, or the fields in canonical form.
function editorLine() {
  return $("ed-mode-raw").checked ? { text: $("ed-raw").value } : { record: editorRecord() };
}

function editorChanged(ev) {
  if ($("ed-mode-raw").checked) return $("ed-raw").value !== ev.raw.replace(/\n$/, "");
  const r = ev.record || {};
  const e = editorRecord();
  return String(e.id) !== String(r.id ?? 0) || e.sender !== (r.sender || "") ||
      e.receiver !== (r.receiver || "") || e.content !== (r.content || "") || e.type !== (r.type || "");
}

function act(op) {
  const ev = state.events.get(state.selected);
  if (!ev || ev.kind !== "line") return;
  const path = "/api/lines/" + ev.seq + "/" + op;
  let body = {};
  if (op === "edit") body = editorLine();
  if (op === "redirect" || op === "replay") {
    body = { leg: Number($("ed-leg").value), dir: $("ed-dir").value };
    if (editorChanged(ev)) Object.assign(body, editorLine());
  }
  report("action-error", api("POST", path, body));
}

// ---- Composer, scratchpad, run control, hold --------------------------------

function inject() {
  const body = { leg: Number($("c-leg").value), dir: $("c-dir").value,
    record: { id: $("c-id").value.trim() || 0, sender: $("c-sender").value,
      receiver: $("c-receiver").value, content: $("c-content").value, type: $("c-type").value } };
  if (!$("c-leg").value) { $("c-error").textContent = "no leg yet: run a protocol first"; return; }
  report("c-error", api("POST", "/api/inject", body));
}

let padResult = "";
function pad(op) {
  const body = { op, text: $("p-text").value, key: $("p-key").value };
  api("POST", "/api/crypto", body).then((r) => {
    padResult = r.result;
    $("p-result").textContent = (r.utf8 ? r.result : "(not UTF-8)") + "\n" + r.length + " bytes: " + r.hex;
  }).catch((err) => { padResult = ""; $("p-result").textContent = "error: " + err.message; });
}

function holdFilter() {
  return { party: $("f-party").value, dir: $("f-dir").value, id: $("f-id").value.trim(), type: $("f-type").value.trim() };
}

function sendHold() {
  const on = $("hold").checked;
  report("action-error", api("POST", "/api/hold", on ? { filter: holdFilter() } : { on: false }));
}

function showHold(filter) {
  $("hold").checked = !!filter;
  if (!filter) return;
  $("f-party").value = filter.party || "";
  $("f-dir").value = filter.dir || "";
  $("f-id").value = filter.id ?? "";
  $("f-type").value = filter.type || "";
}

// ---- Keys -----------------------------------------------------------------

function moveSelection(step) {
  const count = chart.rowSeq.length;
  if (!count) return;
  const i = chart.seqRow.get(state.selected);
  const next = i === undefined ? count - 1 : Math.max(0, Math.min(count - 1, i + step));
  select(chart.rowSeq[next]);
}

document.addEventListener("keydown", (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  const tag = (e.target.tagName || "").toLowerCase();
  if (tag === "input" || tag === "textarea" || tag === "select") {
    if (e.key === "Escape") e.target.blur();
    return;
  }
  const keys = {
    f: () => act("forward"), d: () => act("drop"),
    e: () => { $("ed-mode-raw").checked ? $("ed-raw").focus() : $("ed-content").focus(); },
    r: () => act("redirect"), p: () => act("replay"),
    n: () => { const s = nextHeld(); if (s) select(s); },
    j: () => moveSelection(1), k: () => moveSelection(-1),
    h: () => { $("hold").checked = !$("hold").checked; sendHold(); },
  };
  if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
});

// ---- Start ----------------------------------------------------------------

function connect(after) {
  if (state.source) state.source.close();
  const source = new EventSource("/api/events?after=" + after);
  state.source = source;
  source.addEventListener("chart", (m) => applyChart(JSON.parse(m.data)));
  source.onmessage = (m) => take(JSON.parse(m.data));
  source.onopen = () => $("conn").classList.remove("down");
  source.onerror = () => $("conn").classList.add("down");
}

async function start() {
  const st = await api("GET", "/api/state");
  fillSelect($("protocol"), st.protocols.map((p) => [p, p]));
  if (st.run) showRun(st.run.state, st.run.protocol, st.run.pid);
  for (const leg of st.legs) state.legs.set(leg.leg, leg.party);
  legsChanged();
  showHold(st.hold);
  const snapshot = await api("GET", "/api/chart");
  loadChart(snapshot);
  const history = await api("GET", "/api/history?after=0");
  for (const ev of history.events) take(ev);
  connect(snapshot.last);
  $("chart").scrollTop = $("chart").scrollHeight;
  renderRows(false);
  document.body.dataset.ready = "1";
}

$("chart").addEventListener("scroll", () => scheduleRender(false));
window.addEventListener("resize", () => scheduleRender(false));
$("chart").addEventListener("click", (e) => {
  const row = e.target.closest(".row");
  if (row) select(Number(row.dataset.seq));
});
$("log").addEventListener("click", (e) => {
  const line = e.target.closest(".l");
  if (line) select(Number(line.dataset.seq));
});
$("log-filter").addEventListener("change", () => {
  for (const div of $("log").children) div.hidden = !logVisible(div);
});
$("run").onclick = () => report("action-error", api("POST", "/api/run", { protocol: $("protocol").value }));
$("restart").onclick = () => report("action-error", api("POST", "/api/run/restart"));
$("stop").onclick = () => report("action-error", api("POST", "/api/run/stop"));
$("hold").onchange = sendHold;
for (const id of ["f-party", "f-dir", "f-id", "f-type"]) $(id).onchange = () => { if ($("hold").checked) sendHold(); };
$("release").onclick = () => report("action-error", api("POST", "/api/release", { filter: holdFilter() }));
$("btn-forward").onclick = () => act("forward");
$("btn-drop").onclick = () => act("drop");
$("btn-edit").onclick = () => act("edit");
$("btn-redirect").onclick = () => act("redirect");
$("btn-replay").onclick = () => act("replay");
$("ed-mode-raw").onchange = () => setRawMode(true);
$("ed-mode-fields").onchange = () => setRawMode(false);
$("c-inject").onclick = inject;
$("c-leg").onchange = () => {
  const party = state.legs.get(Number($("c-leg").value));
  if (party && $("c-dir").value === "to_server") $("c-sender").value = party;
};
$("p-encrypt").onclick = () => pad("encrypt");
$("p-decrypt").onclick = () => pad("decrypt");
$("p-mac").onclick = () => pad("mac");
$("p-b64e").onclick = () => pad("base64_encode");
$("p-b64d").onclick = () => pad("base64_decode");
$("p-to-text").onclick = () => { $("p-text").value = padResult; };
$("p-to-composer").onclick = () => { $("c-content").value = padResult; };
$("p-to-editor").onclick = () => { setRawMode(false); $("ed-content").value = padResult; };

start().catch((err) => { $("inspector").textContent = "cannot start: " + err.message; });
