#include "shell/panels/page_script.h"

namespace orv::shell {

// Two independent halves: the field half (focus, taps on the focused field,
// the insert hook) and the hover half (halo and tap snapping). Only the top
// document takes part; the shell's calls reach it alone.
const char* const PRELOAD = R"JS(
(() => {
  if (window.top !== window || window.__arDocument !== undefined) return;
  const send = (text) => {
    try {
      if (typeof window.sendIpcMessage === 'function') window.sendIpcMessage(String(text));
    } catch (e) {}
  };
  const random = new Uint32Array(2);
  crypto.getRandomValues(random);
  const documentId = random[0] + '-' + random[1];
  window.__arDocument = documentId;

  // ---- Field half ----------------------------------------------------------
  const TEXT_TYPES = new Set(['text', 'search', 'email', 'password', 'tel', 'url', 'number']);
  const fieldOf = (el) => {
    if (!(el instanceof Element)) return null;
    if (el.isContentEditable) {
      let top = el;
      while (top.parentElement && top.parentElement.isContentEditable) top = top.parentElement;
      return top;
    }
    const textArea = el instanceof HTMLTextAreaElement;
    if (!textArea && !(el instanceof HTMLInputElement)) return null;
    if (el.readOnly || el.disabled) return null;
    return textArea || TEXT_TYPES.has(el.type) ? el : null;
  };
  let reported = null;
  let generation = 0;
  let tapped = 0;
  const report = (el) => {
    const field = fieldOf(el);
    if (field === reported) return;
    reported = field;
    send('ar:focus:' + (field ? ++generation : 0) + ':' + documentId);
  };
  const inReported = (node) => !!reported && node instanceof Node && reported.contains(node);
  document.addEventListener('focus', () => report(document.activeElement), true);
  document.addEventListener('blur', (e) => report(e.relatedTarget), true);
  document.addEventListener('pointerdown', (e) => {
    tapped = e.isTrusted && inReported(e.target) ? generation : 0;
  }, true);
  document.addEventListener('pointercancel', () => { tapped = 0; }, true);
  document.addEventListener('click', (e) => {
    if (e.isTrusted && reported && tapped === generation && inReported(e.target) &&
        inReported(document.activeElement)) {
      send('ar:tap:' + generation);
    }
    tapped = 0;
  }, true);
  report(document.activeElement);

  const setValue = (field, value) => {
    const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, value);
  };
  const selectionOf = (field) => {
    let start = null, end = null;
    try { start = field.selectionStart; end = field.selectionEnd; } catch (e) {}
    if (start === null || start === undefined) start = field.value.length;
    if (end === null || end === undefined) end = start;
    return [start, end];
  };
  const insertByValue = (field, text) => {
    const [start, end] = selectionOf(field);
    const value = field.value;
    setValue(field, value.slice(0, start) + text + value.slice(end));
    try { field.setSelectionRange(start + text.length, start + text.length); } catch (e) {}
    field.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: text}));
  };
  const submitFrom = (field) => {
    const kind = (type) => new KeyboardEvent(type, {key: 'Enter', code: 'Enter', bubbles: true, cancelable: true});
    const down = field.dispatchEvent(kind('keydown'));
    const press = down && field.dispatchEvent(kind('keypress'));
    if (down && press && field instanceof HTMLInputElement && field.form) {
      try { field.form.requestSubmit(); } catch (e) {}
    }
    field.dispatchEvent(kind('keyup'));
  };
  window.__arInsertText = (g, text, submit) => {
    const field = fieldOf(document.activeElement);
    if (!field) return false;
    if (g > 0 && (field !== reported || g !== generation)) return false;
    text = text === undefined || text === null ? '' : String(text);
    const editable = field.isContentEditable;
    if (text) {
      let inserted = false;
      try { inserted = document.execCommand('insertText', false, text); } catch (e) { inserted = false; }
      if (!inserted) {
        if (editable) return false;
        insertByValue(field, text);
      }
      if (!editable) field.dispatchEvent(new Event('change', {bubbles: true}));
    }
    if (submit && field.contains(document.activeElement)) submitFrom(field);
    return true;
  };

  // ---- Hover half ----------------------------------------------------------
  const INTERACTIVE = 'a[href],button,input,select,textarea,summary,' +
      '[role="button"],[role="link"],[role="tab"],[role="menuitem"],[onclick]';
  const DWELL_MS = 80;
  let gaze = null, candidate = null, candidateSince = 0, current = null, shown = null, pending = false, halo = null;
  const vv = () => window.visualViewport;
  const scale = () => (window.devicePixelRatio || 1) * (vv() ? vv().scale : 1);
  const offsetLeft = () => (vv() ? vv().offsetLeft : 0);
  const offsetTop = () => (vv() ? vv().offsetTop : 0);
  const pointerCursor = (el) => el.ownerDocument.defaultView.getComputedStyle(el).cursor === 'pointer';
  const targetAt = (x, y) => {
    let doc = document, ox = 0, oy = 0;
    let el = doc.elementFromPoint(x, y);
    while (el && (el.tagName === 'IFRAME' || el.tagName === 'FRAME')) {
      let inner = null;
      try { inner = el.contentDocument; } catch (e) { inner = null; }
      if (!inner) return null;
      const r = el.getBoundingClientRect();
      const style = el.ownerDocument.defaultView.getComputedStyle(el);
      ox += r.left + (parseFloat(style.borderLeftWidth) || 0);
      oy += r.top + (parseFloat(style.borderTopWidth) || 0);
      doc = inner;
      el = doc.elementFromPoint(x - ox, y - oy);
    }
    if (!el || el.tagName === 'CANVAS') return null;
    let target = el.closest(INTERACTIVE);
    if (!target && pointerCursor(el)) {
      target = el;
      while (target.parentElement && pointerCursor(target.parentElement)) target = target.parentElement;
    }
    if (!target || target === doc.body || target === doc.documentElement) return null;
    return {el: target, ox, oy};
  };
  const makeHalo = () => {
    const h = document.createElement('div');
    h.dataset.orvaneGazeHover = '';
    h.style.cssText = 'all: initial; position: fixed; box-sizing: border-box; pointer-events: none; ' +
        'z-index: 2147483647; background: rgba(255, 255, 255, 0.1); opacity: 0;';
    return h;
  };
  const fadeOut = () => {
    if (!halo) return;
    halo.style.transition = 'opacity 200ms ease-out';
    halo.style.opacity = '0';
  };
  const request = () => {
    if (pending) return;
    pending = true;
    requestAnimationFrame(update);
  };
  // The dwell counts from the first frame that saw the gaze on the target,
  // on the page's own clock at that moment: a frame's time is when the
  // frame began, which on a busy page can lie before the gaze arrived.
  const update = () => {
    const time = performance.now();
    pending = false;
    const hit = gaze ? targetAt(gaze.x, gaze.y) : null;
    if (!hit) {
      candidate = current = shown = null;
      fadeOut();
      return;
    }
    if (hit.el !== candidate) {
      candidate = hit.el;
      candidateSince = time;
    }
    if (candidate !== current && time - candidateSince < DWELL_MS) {
      request();
      return;
    }
    current = candidate;
    if (!halo || !halo.isConnected) {
      halo = halo || makeHalo();
      document.documentElement.appendChild(halo);
      request();
      return;
    }
    const r = current.getBoundingClientRect();
    const height = r.height + 8;
    halo.style.left = (r.left + hit.ox - 4) + 'px';
    halo.style.top = (r.top + hit.oy - 4) + 'px';
    halo.style.width = (r.width + 8) + 'px';
    halo.style.height = height + 'px';
    halo.style.borderRadius = Math.min(12, height / 2) + 'px';
    halo.style.transition = 'opacity 120ms ease-in';
    halo.style.opacity = '1';
    shown = {el: current, x: r.left + hit.ox + r.width / 2, y: r.top + hit.oy + r.height / 2};
  };
  document.addEventListener('scroll', () => { if (gaze) request(); }, true);
  window.__orvaneGazeHover = (x, y) => {
    if (x === undefined || x === null || y === undefined || y === null) {
      gaze = null;
    } else {
      const s = scale();
      gaze = {x: x / s + offsetLeft(), y: y / s + offsetTop()};
    }
    request();
  };
  window.__orvaneGazeTapPrepare = (nonce) => {
    if (!gaze || !shown || !halo || !(parseFloat(getComputedStyle(halo).opacity) > 0)) return;
    const hit = targetAt(shown.x, shown.y);
    if (!hit || hit.el !== shown.el) return;
    const s = scale();
    send('ar:tap:' + nonce + ':' + (shown.x - offsetLeft()) * s + ':' + (shown.y - offsetTop()) * s);
  };

  // ---- Sound half ------------------------------------------------------------
  // A hidden window's page is silent: the shell calls the hook with false,
  // and the page's playing audio contexts are suspended and its media muted;
  // with true exactly those play on, so nothing the page paused itself
  // starts again.
  const contexts = [];
  const media = [];
  if (typeof window.AudioContext === 'function') {
    const Base = window.AudioContext;
    const Tracked = class AudioContext extends Base {
      constructor(...args) {
        super(...args);
        contexts.push(new WeakRef(this));
      }
    };
    Object.defineProperty(window, 'AudioContext', {value: Tracked, writable: true, configurable: true});
  }
  if (typeof HTMLMediaElement === 'function') {
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function (...args) {
      if (!media.some((ref) => ref.deref() === this)) media.push(new WeakRef(this));
      return play.apply(this, args);
    };
  }
  let quieted = null;
  window.__orvanePageSound = (on) => {
    if (!on) {
      if (quieted) return;
      quieted = {contexts: [], media: []};
      for (const ref of contexts) {
        const c = ref.deref();
        if (c && c.state === 'running') {
          c.suspend();
          quieted.contexts.push(c);
        }
      }
      const elements = new Set(document.querySelectorAll('audio, video'));
      for (const ref of media) if (ref.deref()) elements.add(ref.deref());
      for (const m of elements) {
        if (!m.muted) {
          m.muted = true;
          quieted.media.push(m);
        }
      }
      return;
    }
    if (!quieted) return;
    for (const c of quieted.contexts) if (c.state === 'suspended') c.resume();
    for (const m of quieted.media) m.muted = false;
    quieted = null;
  };
})();
)JS";

}  // namespace orv::shell
