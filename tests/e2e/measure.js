// The look of a page as a person at 900 x 600 sees it, measured inside the
// page: every visible text against what is painted behind it, and whether the
// page scrolls sideways. Shared by the browser tests that look at pages.
'use strict';

// Runs in the page: the contrast of each visible text against its effective
// background (the element's and its ancestors' background colours laid over
// each other, the text colour faded by any opacity on the way up).
function measure() {
  function parse(c) {
    const m = /rgba?\(([^)]+)\)/.exec(c || '');
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  }
  function over(top, under) {
    const a = top.a;
    return { r: top.r * a + under.r * (1 - a), g: top.g * a + under.g * (1 - a), b: top.b * a + under.b * (1 - a), a: 1 };
  }
  function lum(c) {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  }
  function ratio(a, b) {
    const x = lum(a), y = lum(b);
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
  }
  function background(el) {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const bg = parse(getComputedStyle(e).backgroundColor);
      if (bg && bg.a > 0) {
        layers.push(bg);
        if (bg.a >= 1) break;
      }
    }
    let out = { r: 255, g: 255, b: 255, a: 1 };
    for (let i = layers.length - 1; i >= 0; i--) out = over(layers[i], out);
    return out;
  }
  function opacity(el) {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= parseFloat(getComputedStyle(e).opacity);
    return o;
  }
  const hex = (c) => '#' + [c.r, c.g, c.b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
  const low = [];
  let count = 0;
  function check(el, colour, text, minimum) {
    const bg = background(el);
    const raw = parse(colour);
    if (!raw) throw new Error(`unreadable colour ${colour}`);
    const fg = over(Object.assign({}, raw, { a: raw.a * opacity(el) }), bg);
    const r = ratio(fg, bg);
    count += 1;
    if (r < minimum) {
      low.push({ text: text.slice(0, 70), ratio: Math.round(r * 100) / 100, fg: hex(fg), bg: hex(bg),
        el: el.tagName.toLowerCase() + (el.className && typeof el.className === 'string' ? '.' + el.className.trim().replace(/\s+/g, '.') : '') });
    }
  }
  const seen = new Set();
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const text = n.textContent.trim();
    const el = n.parentElement;
    if (!text || !el || seen.has(el) || el.closest('option, script, style, template')) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    const shown = Array.from(range.getClientRects()).some((r) => r.width > 0 && r.height > 0);
    const cs = getComputedStyle(el);
    if (!shown || cs.visibility !== 'visible') continue;
    seen.add(el);
    check(el, cs.color, text, 4.5);
  }
  // What a field shows is text too.
  const fields = document.querySelectorAll(
    'input:not([type=hidden]):not([type=checkbox]):not([type=radio]):not([type=file]):not([type=color]), select, textarea');
  for (const el of fields) {
    if (!el.getClientRects().length || !el.value) continue;
    check(el, getComputedStyle(el).color, el.value, 4.5);
  }
  for (const icon of document.querySelectorAll('svg.icon')) {
    if (!icon.getClientRects().length) continue;
    check(icon, getComputedStyle(icon).color, 'icon', 3);
  }
  const root = document.documentElement;
  return { low, count, sideways: root.scrollWidth - root.clientWidth };
}

module.exports = { measure };
