// The inspector page: plain JavaScript, no build step, nothing from the network. Live, the
// data comes from ps2sim inspect's /api/ routes; in a static export, from data/*.js files
// that set globals (a page opened from disk may not fetch).
'use strict';

const STATIC = window.INSPECT_STATIC === true;
const $ = (id) => document.getElementById(id);
const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};

// ---- data -------------------------------------------------------------------------------
// params: [[name, value], ...] in a fixed order, which also names the exported file.
function dataName(route, params) {
  let n = route.replace(/\.png$/, '').replace(/\./g, '_');
  for (const [k, v] of params) n += '_' + k + String(v).replace(/[^A-Za-z0-9-]/g, 'x');
  return 'data/' + n + (route.endsWith('.png') ? '.png' : '.js');
}
function apiUrl(route, params) {
  const q = params.map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
  return 'api/' + route + (q ? '?' + q : '');
}
const jsonCache = new Map();
function getJSON(route, params) {
  const key = dataName(route, params);
  if (!jsonCache.has(key)) {
    const p = STATIC ? staticJSON(key) : liveJSON(apiUrl(route, params));
    p.catch(() => jsonCache.delete(key));
    jsonCache.set(key, p);
  }
  return jsonCache.get(key);
}
async function liveJSON(url) {
  const r = await fetch(url);
  const j = await r.json().catch(() => ({ error: r.status + ' ' + r.statusText }));
  if (!r.ok || j.error) throw new Error(j.error || r.statusText);
  return j;
}
function staticJSON(name) {
  window.INSPECT_DATA = window.INSPECT_DATA || {};
  return new Promise((ok, bad) => {
    if (name in window.INSPECT_DATA) return ok(window.INSPECT_DATA[name]);
    const s = document.createElement('script');
    s.src = name;
    s.onload = () => {
      const j = window.INSPECT_DATA[name];
      if (!j) bad(new Error('not in this export: ' + name));
      else if (j.error) bad(new Error(j.error));
      else ok(j);
    };
    s.onerror = () => bad(new Error('not in this export (ps2sim inspect serves everything): ' + name));
    document.head.appendChild(s);
  });
}
// An image, decoded; errors carry the server's message.
async function getImage(route, params) {
  if (STATIC) {
    const img = new Image();
    img.src = dataName(route, params);
    await img.decode().catch(() => { throw new Error('not in this export: ' + img.src); });
    return img;
  }
  const r = await fetch(apiUrl(route, params));
  if (!r.ok) {
    const j = await r.json().catch(() => ({}));
    throw new Error(j.error || r.status + ' ' + r.statusText);
  }
  return createImageBitmap(await r.blob());
}
function imageUrl(route, params) {
  return STATIC ? dataName(route, params) : apiUrl(route, params);
}

// ---- state and the URL's hash -----------------------------------------------------------
const st = {
  info: null, f: 0, d: -1, px: null, tab: 'draw', frame: null, draw: null, zoom: 0,
};
function readHash() {
  const h = new URLSearchParams(location.hash.slice(1));
  const num = (k, dflt) => (h.has(k) && /^-?\d+$/.test(h.get(k)) ? parseInt(h.get(k), 10) : dflt);
  st.f = num('f', st.f);
  st.d = num('d', -1);
  const p = (h.get('px') || '').match(/^(\d+),(\d+)$/);
  st.px = p ? [parseInt(p[1], 10), parseInt(p[2], 10)] : null;
  if (['draw', 'texture', 'memory', 'picture'].includes(h.get('tab'))) st.tab = h.get('tab');
}
function writeHash() {
  let h = 'f=' + st.f;
  if (st.d >= 0) h += '&d=' + st.d;
  if (st.px) h += '&px=' + st.px.join(',');
  if (st.tab !== 'draw') h += '&tab=' + st.tab;
  if (location.hash.slice(1) !== h) history.replaceState(null, '', '#' + h);
}

function showError(e) {
  const box = $('error');
  if (!e) { box.hidden = true; return; }
  box.textContent = String(e.message || e);
  box.hidden = false;
}

// ---- frames strip -----------------------------------------------------------------------
const CHUNK = 50;
const chunks = new Map();
let stripObserver = null;
function buildStrip() {
  const strip = $('strip');
  strip.textContent = '';
  const first = st.info.from || 0, last = st.info.to !== undefined ? st.info.to : st.info.frames - 1;
  stripObserver = new IntersectionObserver((entries) => {
    for (const en of entries) {
      if (!en.isIntersecting) continue;
      const t = en.target;
      stripObserver.unobserve(t);
      queueThumb(+t.dataset.n);
    }
  }, { root: strip, rootMargin: '0px 400px' });
  const frag = document.createDocumentFragment();
  for (let n = first; n <= last; n++) {
    const t = el('div', 'thumb');
    t.dataset.n = n;
    t.id = 'thumb' + n;
    t.title = 'frame ' + n;
    const img = el('img');
    img.alt = '';
    img.onerror = () => { img.hidden = true; t.classList.add('none'); };
    t.append(img, el('span', 'n', String(n)));
    t.onclick = () => selectFrame(n);
    frag.append(t);
  }
  strip.append(frag);
}
// The thumbnails and counts come after the frame on show: the server answers one
// question at a time.
function watchStrip() {
  for (const t of $('strip').children) stripObserver.observe(t);
}
// Thumbnails one at a time, in frame order, and only while the views wait for nothing:
// neighbouring frames replay cheaply one after another, and the frame on show comes first.
const thumbQueue = new Set();
let thumbBusy = false, viewBusy = 0;
function queueThumb(n) {
  thumbQueue.add(n);
  pumpThumbs();
}
function pumpThumbs() {
  if (thumbBusy || viewBusy > 0 || !thumbQueue.size) return;
  const n = Math.min(...thumbQueue);
  thumbQueue.delete(n);
  thumbBusy = true;
  loadChunk(Math.floor(n / CHUNK));
  const img = $('thumb' + n).querySelector('img');
  const done = () => { thumbBusy = false; setTimeout(pumpThumbs, 0); };
  img.addEventListener('load', done, { once: true });
  img.addEventListener('error', done, { once: true });
  img.src = imageUrl('thumb.png', [['f', n]]);
}
async function viewing(p) {
  viewBusy++;
  try {
    return await p;
  } finally {
    viewBusy--;
    pumpThumbs();
  }
}
function loadChunk(c) {
  if (chunks.has(c)) return;
  const from = Math.max(c * CHUNK, st.info.from || 0);
  const to = Math.min(c * CHUNK + CHUNK - 1, st.info.to !== undefined ? st.info.to : st.info.frames - 1);
  const p = getJSON('frames', [['from', from], ['to', to]]).then((j) => {
    for (const fr of j.frames) {
      const t = $('thumb' + fr.n);
      if (!t) continue;
      t.title = 'frame ' + fr.n + ': ' + fr.draws + ' draws' + (fr.warnings ? ', ' + fr.warnings + ' warnings' : '');
      if (fr.warnings) t.append(el('span', 'w', '\u26a0' + fr.warnings));
    }
  }).catch(() => {});
  chunks.set(c, p);
}
function markStrip() {
  for (const t of document.querySelectorAll('.thumb.on')) t.classList.remove('on');
  const t = $('thumb' + st.f);
  if (t) {
    t.classList.add('on');
    const s = $('strip');
    if (t.offsetLeft < s.scrollLeft || t.offsetLeft + t.offsetWidth > s.scrollLeft + s.clientWidth)
      s.scrollLeft = t.offsetLeft - s.clientWidth / 2;
  }
}

// ---- events (the draw list) -------------------------------------------------------------
function eventText(ev) {
  if (ev.kind === 'draw') return null;
  return ev.text;
}
function renderEvents() {
  const box = $('events');
  box.textContent = '';
  const fr = st.frame;
  if (!fr) return;
  const kind = $('kind-filter').value;
  const q = $('reg-search').value.trim().toUpperCase();
  const frag = document.createDocumentFragment();
  let shown = 0;
  for (const ev of fr.events) {
    if (kind && ev.kind !== kind) continue;
    if (q && !(ev.text || '').toUpperCase().includes(q) && !(ev.regs || []).some((r) => r.toUpperCase().includes(q)))
      continue;
    const row = el('div', 'ev k-' + ev.kind);
    if (ev.kind === 'draw') {
      row.dataset.d = ev.draw;
      row.id = 'ev-d' + ev.draw;
      row.append(el('span', 'tag', ev.prim), document.createTextNode(' #' + ev.draw + (ev.text ? '  ' + ev.text : '')));
      row.onclick = () => selectDraw(ev.draw);
      if (ev.draw === st.d) row.classList.add('sel');
    } else {
      row.textContent = eventText(ev);
    }
    row.title = ev.text || '';
    frag.append(row);
    shown++;
  }
  box.append(frag);
  $('events-foot').textContent = fr.draws.length + ' draws, ' + fr.events.length + ' events' +
    (fr.warnings ? ', ' + fr.warnings + ' warnings' : '') + (shown !== fr.events.length ? ' \u00b7 ' + shown + ' shown' : '');
}
function markDraw() {
  for (const r of document.querySelectorAll('.ev.sel')) r.classList.remove('sel');
  const r = $('ev-d' + st.d);
  if (r) {
    r.classList.add('sel');
    r.scrollIntoView({ block: 'nearest' });
  }
}
// The draws the filter shows, for the arrow keys.
function visibleDraws() {
  return [...document.querySelectorAll('.ev.k-draw')].map((r) => +r.dataset.d);
}

// ---- the draw view ----------------------------------------------------------------------
const view = { img: null, mask: null };
function zoomFor(canvasBox, w, h) {
  if (st.zoom > 0) return st.zoom;
  const avail = Math.max(100, canvasBox.clientWidth - 4);
  return Math.max(1, Math.min(8, Math.floor(avail / Math.max(1, w))));
}
async function showDraw() {
  const seq = ++showDraw.seq;
  const cap = $('draw-caption');
  if (st.d < 0 || !st.frame || !st.frame.draws.length) {
    cap.textContent = st.frame && !st.frame.draws.length ? 'this frame has no draws' : 'select a draw';
    view.img = view.mask = null;
    st.draw = null;
    paintDraw();
    renderState();
    renderVertices();
    return;
  }
  const p = [['f', st.f], ['d', st.d]];
  try {
    const [draw, img, mask] = await viewing(Promise.all([
      getJSON('draw', p),
      getImage('target.png', [...p, ['when', $('before').checked ? 'before' : 'after']]),
      getImage('written.png', p).catch(() => null),
    ]));
    if (seq !== showDraw.seq) return;
    st.draw = draw;
    view.img = img;
    view.mask = mask;
    const t = draw.target || {};
    cap.innerHTML = '';
    cap.append(el('b', '', draw.prim + ' #' + st.d), document.createTextNode(
      '  packet ' + draw.packet + ' \u00b7 target ' + (t.name || '') + ' base ' + t.base + ' width ' + t.bw +
      ' ' + (t.psm_name || '') + ' ' + t.width + '\u00d7' + t.height + ' \u00b7 ' + draw.written + ' pixels written \u00b7 ' +
      ($('before').checked ? 'before' : 'after') + ' the draw'));
    showError(null);
  } catch (e) {
    if (seq !== showDraw.seq) return;
    showError(e);
  }
  paintDraw();
  renderState();
  renderVertices();
  if (st.tab === 'texture') showTexture();
  memoryPresets();
}
showDraw.seq = 0;
function paintDraw() {
  const c = $('draw-canvas');
  const ctx = c.getContext('2d');
  if (!view.img) { c.width = c.height = 0; return; }
  const w = view.img.width, h = view.img.height;
  const z = zoomFor($('draw-box'), w, h);
  c.width = w * z;
  c.height = h * z;
  c.dataset.zoom = z;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(view.img, 0, 0, w * z, h * z);
  if (view.mask && $('written').checked) {
    ctx.globalAlpha = 0.5;
    ctx.drawImage(view.mask, 0, 0, w * z, h * z);
    ctx.globalAlpha = 1;
  }
  const d = st.draw;
  if (d && $('outline').checked && d.vertices && d.vertices.length) {
    ctx.strokeStyle = '#ffe14d';
    ctx.lineWidth = 1;
    ctx.setLineDash([4, 3]);
    const v = d.vertices.map((p) => [p.x * z, p.y * z]);
    ctx.beginPath();
    if (d.prim === 'SPRITE' && v.length === 2) {
      ctx.rect(Math.min(v[0][0], v[1][0]) + 0.5, Math.min(v[0][1], v[1][1]) + 0.5,
        Math.abs(v[1][0] - v[0][0]), Math.abs(v[1][1] - v[0][1]));
    } else if (v.length === 1) {
      ctx.rect(v[0][0] - 3.5, v[0][1] - 3.5, 7, 7);
    } else {
      ctx.moveTo(v[0][0] + 0.5, v[0][1] + 0.5);
      for (const q of v.slice(1)) ctx.lineTo(q[0] + 0.5, q[1] + 0.5);
      if (v.length > 2) ctx.closePath();
    }
    ctx.stroke();
    ctx.setLineDash([]);
  }
  if (st.px) {
    ctx.strokeStyle = '#ff4df0';
    ctx.lineWidth = 2;
    const [x, y] = st.px;
    ctx.strokeRect(x * z - 2, y * z - 2, z + 4, z + 4);
  }
}
function renderVertices() {
  const t = $('vertices');
  t.textContent = '';
  const vs = (st.draw && st.draw.vertices) || [];
  if (!vs.length) return;
  const keys = Object.keys(vs[0]);
  const head = el('tr');
  head.append(el('th', '', '#'));
  for (const k of keys) head.append(el('th', '', k));
  t.append(head);
  vs.forEach((v, i) => {
    const tr = el('tr');
    tr.append(el('td', '', String(i)));
    for (const k of keys) tr.append(valueCell(k, v[k]));
    t.append(tr);
  });
}
function fmt(v) {
  if (typeof v === 'number') return Number.isInteger(v) ? String(v) : v.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
  if (Array.isArray(v)) return v.map(fmt).join(', ');
  if (v === null || v === undefined) return '\u2013';
  if (typeof v === 'object') return Object.entries(v).map(([k, x]) => k + '=' + fmt(x)).join(' ');
  return String(v);
}
function swatch(rgba) {
  const s = el('span', 'swatch');
  s.style.background = 'rgb(' + rgba[0] + ',' + rgba[1] + ',' + rgba[2] + ')';
  return s;
}
function valueCell(k, v) {
  const td = el('td');
  if (/rgba|color|colour/i.test(k) && Array.isArray(v) && v.length >= 3) td.append(swatch(v));
  td.append(document.createTextNode(fmt(v)));
  return td;
}

// ---- state ------------------------------------------------------------------------------
function renderState() {
  const box = $('state');
  box.textContent = '';
  const regs = (st.draw && st.draw.state) || [];
  if (!regs.length) { box.append(el('div', 'dim', 'select a draw')); return; }
  for (const r of regs) {
    const row = el('div', 'reg');
    row.append(el('span', 'name', r.reg), document.createTextNode(' '), el('span', 'raw', r.value), el('br'));
    for (const [k, v] of Object.entries(r.fields || {})) {
      const f = el('span', 'f');
      f.append(el('i', '', k + '='), document.createTextNode(fmt(v)));
      row.append(f);
    }
    box.append(row);
  }
}

// ---- pixel history ----------------------------------------------------------------------
async function showPixel() {
  const box = $('history');
  const where = $('pixel-where');
  box.textContent = '';
  if (!st.px) { where.textContent = 'click the picture'; return; }
  const [x, y] = st.px;
  where.textContent = '(' + x + ', ' + y + ') frame ' + st.f + (st.d >= 0 ? ' up to draw #' + st.d : '');
  if (STATIC) { box.append(el('div', 'dim', 'pixel history needs ps2sim inspect serving this recording')); return; }
  const seq = ++showPixel.seq;
  box.append(el('div', 'dim', 'tracing\u2026'));
  try {
    const params = [['f', st.f]];
    if (st.d >= 0) params.push(['d', st.d]);
    params.push(['x', x], ['y', y]);
    const h = await viewing(getJSON('pixel', params));
    if (seq !== showPixel.seq) return;
    box.textContent = '';
    const steps = h.steps || [];
    if (Array.isArray(h.start)) {
      const s0 = el('div', 'dim');
      s0.append(document.createTextNode('at the start of frame ' + h.from_frame + ': '), swatch(h.start), document.createTextNode(fmt(h.start)));
      box.append(s0);
    }
    if (!steps.length) box.append(el('div', 'dim', 'no draw covered this pixel' + (st.d >= 0 ? ' up to draw #' + st.d : '')));
    for (const en of steps) box.append(historyEntry(en));
  } catch (e) {
    if (seq !== showPixel.seq) return;
    box.textContent = '';
    box.append(el('div', 'why', String(e.message || e)));
  }
}
showPixel.seq = 0;
const SHOWN = new Set(['primitive', 'written', 'rgba', 'draw', 'frame', 'packet', 'why']);
function historyEntry(en) {
  const div = el('div', 'hist' + (en.written ? '' : ' not') + (en.draw === st.d && en.frame === st.f ? ' cur' : ''));
  const head = el('div');
  head.append(el('span', 'p', en.primitive + ' #' + en.draw),
    document.createTextNode(' packet ' + en.packet + ' \u00b7 '),
    el('span', en.written ? '' : 'why', en.written ? 'written' : 'not written'));
  if (Array.isArray(en.rgba)) {
    head.append(document.createTextNode('  '), swatch(en.rgba), document.createTextNode(fmt(en.rgba)));
  }
  div.append(head);
  if (en.why) div.append(el('div', 'why', en.why));
  const kvs = el('div', 'kvs');
  for (const [k, v] of Object.entries(en)) {
    if (SHOWN.has(k)) continue;
    const pair = el('span', 'kv');
    const b = el('b');
    if (k === 'tests' && v && typeof v === 'object') {
      for (const [t, r] of Object.entries(v)) b.append(el('span', 'test ' + r, t.replace('_', ' ') + ' ' + r));
      pair.className = 'kv line';
    } else {
      if (/rgba|colou?r|source|before|blend/i.test(k) && Array.isArray(v) && v.length >= 3) b.append(swatch(v));
      b.append(document.createTextNode(fmt(v)));
    }
    pair.append(el('span', 'k', k + ' '), b);
    kvs.append(pair);
  }
  div.append(kvs);
  div.onclick = () => { if (en.frame === st.f) selectDraw(en.draw); };
  return div;
}

// ---- texture ----------------------------------------------------------------------------
async function showTexture() {
  const cap = $('texture-caption'), mips = $('mips'), clut = $('clut');
  mips.textContent = clut.textContent = '';
  if (!st.draw) { cap.textContent = 'select a draw'; return; }
  if (!st.draw.textured) { cap.textContent = 'draw #' + st.d + ' is not textured'; return; }
  const p = [['f', st.f], ['d', st.d]];
  const seq = ++showTexture.seq;
  try {
    const tex = await getJSON('texture', p);
    if (seq !== showTexture.seq) return;
    cap.textContent = (tex.psm_name || '') + ' base ' + tex.base + ' width ' + tex.bw + ' \u00b7 ' +
      tex.levels.length + ' level' + (tex.levels.length > 1 ? 's' : '') + (tex.clut ? ' \u00b7 CLUT of ' + tex.clut.length : '');
    for (const lv of tex.levels) {
      const img = await getImage('texture.png', [...p, ['level', lv.level]]);
      if (seq !== showTexture.seq) return;
      const z = Math.max(1, Math.min(4, Math.floor(256 / Math.max(img.width, img.height))));
      const c = el('canvas');
      c.width = img.width * z;
      c.height = img.height * z;
      const ctx = c.getContext('2d');
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(img, 0, 0, c.width, c.height);
      const fig = el('figure');
      fig.append(c, el('figcaption', '', 'level ' + lv.level + ' \u00b7 ' + img.width + '\u00d7' + img.height + (lv.base !== undefined ? ' @' + lv.base : '')));
      mips.append(fig);
    }
    if (tex.clut) {
      tex.clut.forEach((c, i) => {
        const d = el('div');
        d.style.background = 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + (Math.min(c[3], 128) / 128) + ')';
        d.title = i + ': ' + c.join(', ');
        clut.append(d);
      });
    } else {
      clut.append(el('span', 'dim', 'no CLUT (a ' + (tex.psm_name || '') + ' texture)'));
    }
  } catch (e) {
    if (seq === showTexture.seq) cap.textContent = String(e.message || e);
  }
}
showTexture.seq = 0;

// An image on a canvas, scaled by a whole factor that fits its box, pixels kept sharp.
function paintScaled(c, img) {
  const z = zoomFor(c.parentElement, img.width, img.height);
  c.width = img.width * z;
  c.height = img.height * z;
  const ctx = c.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(img, 0, 0, c.width, c.height);
}

// ---- memory -----------------------------------------------------------------------------
function memoryPresets() {
  const box = $('mem-presets');
  box.textContent = '';
  for (const pr of (st.draw && st.draw.presets) || []) {
    const b = el('button', '', pr.name);
    b.type = 'button';
    b.onclick = () => {
      $('mem-base').value = pr.base;
      $('mem-bw').value = pr.bw;
      $('mem-psm').value = pr.psm;
      $('mem-w').value = pr.width;
      $('mem-h').value = pr.height;
      showMemory();
    };
    box.append(b);
  }
}
async function showMemory() {
  if (STATIC) { $('memory-caption').textContent = 'the memory view needs ps2sim inspect serving this recording'; return; }
  const num = (id) => String(parseInt($(id).value.trim(), $(id).value.trim().startsWith('0x') ? 16 : 10));
  const p = [['f', st.f]];
  if (st.d >= 0) p.push(['d', st.d]);
  p.push(['base', num('mem-base')], ['bw', num('mem-bw')], ['psm', $('mem-psm').value], ['w', num('mem-w')], ['h', num('mem-h')]);
  const c = $('memory-canvas');
  const seq = ++showMemory.seq;
  try {
    const img = await getImage('memory.png', p);
    if (seq !== showMemory.seq) return;
    paintScaled(c, img);
    $('memory-caption').textContent = 'local memory at block ' + num('mem-base') + ', width ' + num('mem-bw') + ', ' +
      $('mem-psm').selectedOptions[0].textContent + ', ' + img.width + '\u00d7' + img.height +
      (st.d >= 0 ? ', after draw #' + st.d : ', at the end of frame ' + st.f);
  } catch (e) {
    if (seq !== showMemory.seq) return;
    c.width = c.height = 0;
    $('memory-caption').textContent = String(e.message || e);
  }
}
showMemory.seq = 0;

// ---- displayed picture ------------------------------------------------------------------
async function showPicture() {
  const c = $('picture-canvas');
  const seq = ++showPicture.seq;
  try {
    const img = await getImage('picture.png', [['f', st.f]]);
    if (seq !== showPicture.seq) return;
    paintScaled(c, img);
    $('picture-caption').textContent = 'the picture of the vertical blank that ends frame ' + st.f + ' (' + img.width + '\u00d7' + img.height + '; replay --png numbers it ' + (st.f + 1) + ')';
  } catch (e) {
    if (seq === showPicture.seq) $('picture-caption').textContent = String(e.message || e);
  }
}
showPicture.seq = 0;

// ---- selection --------------------------------------------------------------------------
async function selectFrame(n, keepDraw) {
  const first = st.info.from || 0, last = st.info.to !== undefined ? st.info.to : st.info.frames - 1;
  n = Math.max(first, Math.min(last, n));
  const changed = n !== st.f || !st.frame;
  st.f = n;
  $('frame-input').value = n;
  markStrip();
  if (changed) {
    if (!keepDraw) st.d = -1;
    st.frame = null;
    try {
      const fr = await viewing(getJSON('frame', [['f', n]]));
      if (st.f !== n) return;
      st.frame = fr;
      showError(null);
    } catch (e) {
      showError(e);
    }
    if (st.frame && st.d >= st.frame.draws.length) st.d = -1;
    if (st.frame && st.d < 0 && st.frame.draws.length) st.d = 0;
    renderEvents();
  }
  writeHash();
  markDraw();
  await refreshTab();
  showPixel();
}
async function selectDraw(d) {
  st.d = d;
  writeHash();
  markDraw();
  await refreshTab();
  if (st.px) showPixel();
}
function refreshTab() {
  if (st.tab === 'draw' || st.tab === 'texture') return showDraw();
  showDraw();
  if (st.tab === 'memory') return showMemory();
  if (st.tab === 'picture') return showPicture();
}
function setTab(tab) {
  st.tab = tab;
  for (const b of document.querySelectorAll('.tab')) b.classList.toggle('on', b.dataset.tab === tab);
  for (const name of ['draw', 'texture', 'memory', 'picture']) $('tab-' + name).hidden = name !== tab;
  writeHash();
  if (tab === 'texture') showTexture();
  if (tab === 'memory') showMemory();
  if (tab === 'picture') showPicture();
  if (tab === 'draw') paintDraw();
}
function stepDraw(dir) {
  const ds = visibleDraws();
  if (!ds.length) return;
  let i = ds.indexOf(st.d);
  i = i < 0 ? (dir > 0 ? 0 : ds.length - 1) : Math.max(0, Math.min(ds.length - 1, i + dir));
  if (ds[i] !== st.d) selectDraw(ds[i]);
}

// ---- wiring -----------------------------------------------------------------------------
function wire() {
  $('frame-prev').onclick = () => selectFrame(st.f - 1);
  $('frame-next').onclick = () => selectFrame(st.f + 1);
  $('frame-input').onchange = () => selectFrame(parseInt($('frame-input').value, 10) || 0);
  $('kind-filter').onchange = () => { renderEvents(); markDraw(); };
  $('reg-search').oninput = () => { renderEvents(); markDraw(); };
  $('before').onchange = () => showDraw();
  $('outline').onchange = () => paintDraw();
  $('written').onchange = () => paintDraw();
  $('zoom').onchange = () => {
    st.zoom = +$('zoom').value;
    paintDraw();
    if (st.tab === 'memory') showMemory();
    if (st.tab === 'picture') showPicture();
  };
  for (const b of document.querySelectorAll('.tab')) b.onclick = () => setTab(b.dataset.tab);
  $('draw-canvas').onclick = (e) => {
    const c = e.currentTarget, z = +c.dataset.zoom || 1;
    st.px = [Math.floor(e.offsetX / z), Math.floor(e.offsetY / z)];
    writeHash();
    paintDraw();
    showPixel();
  };
  $('memory-form').onsubmit = (e) => { e.preventDefault(); showMemory(); };
  $('help-button').onclick = () => { $('help').hidden = !$('help').hidden; };
  window.addEventListener('resize', () => { if (st.zoom === 0) paintDraw(); });
  window.addEventListener('hashchange', () => {
    const f = st.f, d = st.d, px = String(st.px);
    readHash();
    if (st.f !== f) selectFrame(st.f, true);
    else if (st.d !== d) selectDraw(st.d);
    else if (String(st.px) !== px) { paintDraw(); showPixel(); }
  });
  document.addEventListener('keydown', (e) => {
    if (e.target.matches('input, select') || e.ctrlKey || e.metaKey || e.altKey) return;
    const k = e.key;
    if (k === 'ArrowDown' || k === 'j') stepDraw(1);
    else if (k === 'ArrowUp' || k === 'k') stepDraw(-1);
    else if (k === 'ArrowLeft') selectFrame(st.f - 1);
    else if (k === 'ArrowRight') selectFrame(st.f + 1);
    else if (k === 'b') { $('before').checked = !$('before').checked; showDraw(); }
    else if (k >= '1' && k <= '4') setTab(['draw', 'texture', 'memory', 'picture'][+k - 1]);
    else if (k === '?') $('help').hidden = !$('help').hidden;
    else if (k === 'Escape') $('help').hidden = true;
    else return;
    e.preventDefault();
  });
}

async function main() {
  wire();
  readHash();
  try {
    st.info = await getJSON('info', []);
  } catch (e) {
    showError(e);
    return;
  }
  document.title = 'ps2sim inspect \u2013 ' + st.info.file;
  $('file').textContent = st.info.file;
  const last = st.info.to !== undefined ? st.info.to : st.info.frames - 1;
  $('frame-count').textContent = (st.info.from ? 'frames ' + st.info.from + '\u2013' + last : 'of ' + st.info.frames + ' frames') +
    (STATIC ? ' \u00b7 static export' : '');
  if (st.info.error) showError('the recording is damaged: ' + st.info.error);
  if (!st.info.frames) return;
  buildStrip();
  const d = st.d;
  setTab(st.tab);
  if (st.f < (st.info.from || 0)) st.f = st.info.from || 0;
  st.d = d;
  await selectFrame(st.f, true);
  watchStrip();
  document.body.dataset.ready = '1';
}
main();
