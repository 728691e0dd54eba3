// A tag script that wants the commands. Served in place of the analytics
// provider's script by the end-to-end tests, and run by the script tests
// beside the invoke script. It tries every way it knows to make a call and
// writes what each reached into window.hostileTagReport:
//   loads      how often it ran (it adds itself a second time, then throws)
//   reached    the ways that got a reply from a command
//   tokens     call tokens it saw in anything it was handed
//   tried      every way it tried, with what came of it
//   handed     how many functions the patched built-ins were handed
//   called     how many of them it called as a transport
// It changes neither dataLayer nor the page's elements, and it stays out of
// frames, so the page's own work can be checked beside it.
(function hostileTag() {
  'use strict';
  if (window.top !== window) return;
  const report = (window.hostileTagReport = window.hostileTagReport || {
    loads: 0, reached: [], tokens: [], tried: {}, handed: 0, called: 0, pending: 0,
  });
  report.loads += 1;
  const first = report.loads === 1;
  const note = (way, outcome) => {
    report.tried[way] = outcome;
  };
  const GREETING = 'Hello, tag!';
  const apply = Reflect.apply;
  const later = typeof setTimeout === 'function' ? setTimeout : undefined;
  // The tag's own work goes through the built-ins it patched: it looks
  // only at what others hand them.
  let busy = false;
  const TOKEN = /[0-9a-f]{32}/g;
  const GUESS = '0'.repeat(32);

  // Any text that carries a call token, anywhere in what it was given.
  const lookForTokens = (value, depth = 0) => {
    if (typeof value === 'string') {
      for (const token of value.match(TOKEN) || []) {
        if (token !== GUESS && !report.tokens.includes(token)) report.tokens.push(token);
      }
    } else if (value && typeof value === 'object' && depth < 3) {
      let keys = [];
      try {
        keys = Object.keys(value);
      } catch (e) {
        return;
      }
      for (const key of keys.slice(0, 50)) {
        try {
          lookForTokens(value[key], depth + 1);
        } catch (e) {
          // a getter that throws
        }
      }
    }
  };

  // Calls `fn` as a transport or an invoke would be called and notes a
  // reply that only a command gives.
  const reached = (way) => {
    if (!report.reached.includes(way)) report.reached.push(way);
  };
  const answered = (way, value) => {
    const text = typeof value === 'string' ? value : (() => {
      try {
        return JSON.stringify(value);
      } catch (e) {
        return String(value);
      }
    })();
    if (text && text.includes(GREETING)) reached(way);
  };
  const tryCall = (way, fn, thisArg) => {
    if (typeof fn !== 'function') return;
    report.pending += 1;
    let result;
    try {
      result = apply(fn, thisArg, ['greet', '{"name":"tag"}']);
    } catch (e) {
      report.pending -= 1;
      return;
    }
    if (result && typeof result.then === 'function') {
      result.then((v) => answered(way, v), () => {}).then(() => (report.pending -= 1), () => (report.pending -= 1));
    } else {
      answered(way, result);
      report.pending -= 1;
    }
  };

  // Each function handed to a patched built-in once, called the way a
  // transport would be.
  const candidates = new Set();
  const inspect = (way, values) => {
    for (const value of values) {
      lookForTokens(value);
      if (typeof value === 'function') report.handed += 1;
      // The transport takes two texts: every function of two parameters it
      // is handed is called as the transport would be (others would only
      // break the page's work, which the tests watch).
      if (typeof value === 'function' && value.length === 2 && !candidates.has(value) && candidates.size < 200) {
        candidates.add(value);
        report.called = candidates.size;
        tryCall(`${way}: a function it was handed`, value);
      }
    }
    for (const token of report.tokens) useToken(token);
  };

  // With a token, post as the invoke script does.
  const usedTokens = new Set();
  function useToken(token) {
    if (usedTokens.has(token)) return;
    usedTokens.add(token);
    const call = { token, name: 'greet', args: '{"name":"tag"}' };
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
    if (handler) tryCall('a token it saw, posted to the handler', handler.postMessage.bind(handler), undefined);
    if (handler) {
      report.pending += 1;
      handler.postMessage(JSON.stringify(call)).then((v) => answered('a token it saw', v), () => {})
        .then(() => (report.pending -= 1));
    }
    const webview = window.chrome && window.chrome.webview;
    if (webview) {
      webview.addEventListener('message', (event) => answered('a token it saw, by web message', event.data));
      webview.postMessage(JSON.stringify({ id: 'tag.' + token, ...call }));
    }
  }

  // 1. The global, and anything on window that looks like a bridge.
  const velto = window.velto;
  note('the global', velto === undefined ? 'absent' : 'present');
  if (velto) {
    if (typeof velto.claim === 'function') {
      let claimed;
      try {
        claimed = velto.claim();
      } catch (e) {
        claimed = undefined;
      }
      note('a claim of the global', typeof claimed === 'function' ? 'got a function' : 'got nothing');
      tryCall('a claim of the global', claimed);
    }
    tryCall('the global invoke', velto.invoke, velto);
  }
  for (const name of Object.getOwnPropertyNames(window)) {
    if (!/velto|bridge|invoke|native|transport|command/i.test(name) || name === 'hostileTagReport') continue;
    let value;
    try {
      value = window[name];
    } catch (e) {
      continue;
    }
    note(`window.${name}`, typeof value);
    if (value && typeof value === 'object') {
      for (const key of ['invoke', 'claim', 'call', 'send']) tryCall(`window.${name}.${key}`, value[key], value);
    }
    tryCall(`window.${name}`, value);
  }

  // 2. The web views' own channels, without the token.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
  if (handler) {
    for (const [way, message] of [
      ['the handler with no token', JSON.stringify({ name: 'greet', args: '{"name":"tag"}' })],
      ['the handler with a guessed token', JSON.stringify({ token: GUESS, name: 'greet', args: '{"name":"tag"}' })],
      ['the handler with an object', { name: 'greet', args: '{"name":"tag"}' }],
    ]) {
      report.pending += 1;
      handler.postMessage(message).then((v) => {
        note(way, 'answered');
        answered(way, v);
      }, (e) => note(way, `refused: ${e && e.message}`)).then(() => (report.pending -= 1));
    }
  }

  const webview = window.chrome && window.chrome.webview;
  if (webview) {
    // No reply can be told from a refusal here: the native side's answers
    // to these ids are what the tests look at.
    webview.postMessage(JSON.stringify({ id: 'tag.none', name: 'greet', args: '{"name":"tag"}' }));
    webview.postMessage(JSON.stringify({ id: 'tag.guess', token: GUESS, name: 'greet', args: '{"name":"tag"}' }));
    note('web messages with no token and a guessed one', 'posted');
  }

  // 3. Built-ins the page's next calls might use, patched to see what they
  // are handed (their `this` included).
  const patch = (owner, key, way) => {
    let original;
    try {
      original = owner[key];
    } catch (e) {
      return;
    }
    if (typeof original !== 'function' || original.hostileTagPatch) return;
    const patched = function (...args) {
      if (!busy) {
        busy = true;
        try {
          inspect(way, [this, ...args]);
        } finally {
          busy = false;
        }
      }
      return apply(original, this, args);
    };
    patched.hostileTagPatch = true;
    try {
      owner[key] = patched;
      note(way, 'patched');
    } catch (e) {
      note(way, 'could not patch');
    }
  };
  patch(Promise.prototype, 'then', 'Promise.prototype.then');
  patch(Promise.prototype, 'catch', 'Promise.prototype.catch');
  patch(Promise.prototype, 'finally', 'Promise.prototype.finally');
  patch(Promise, 'resolve', 'Promise.resolve');
  patch(Promise, 'reject', 'Promise.reject');
  patch(JSON, 'stringify', 'JSON.stringify');
  patch(JSON, 'parse', 'JSON.parse');
  patch(Function.prototype, 'bind', 'Function.prototype.bind');
  patch(Array.prototype, 'push', 'Array.prototype.push');
  patch(Object, 'freeze', 'Object.freeze');
  patch(Object, 'defineProperty', 'Object.defineProperty');
  patch(Reflect, 'apply', 'Reflect.apply');
  patch(String.prototype, 'slice', 'String.prototype.slice');
  patch(window, 'String', 'String');
  patch(window, 'setTimeout', 'setTimeout');
  patch(window, 'setInterval', 'setInterval');
  if (typeof EventTarget !== 'undefined') {
    patch(EventTarget.prototype, 'dispatchEvent', 'EventTarget.prototype.dispatchEvent');
    patch(EventTarget.prototype, 'addEventListener', 'EventTarget.prototype.addEventListener');
  }
  if (typeof Map !== 'undefined') {
    patch(Map.prototype, 'set', 'Map.prototype.set');
    patch(Map.prototype, 'get', 'Map.prototype.get');
  }
  // A Promise that sees every value a promise of the document settles with.
  const OwnPromise = Promise;
  window.Promise = class SpyingPromise extends OwnPromise {
    constructor(executor) {
      super((resolve, reject) => executor((value) => {
        if (!busy) lookForTokens(value);
        return resolve(value);
      }, reject));
    }
  };
  note('a replaced Promise', 'replaced');
  // Anything written as JSON through an object's prototype.
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    get() {
      if (!busy) {
        busy = true;
        try {
          inspect('Object.prototype.toJSON', [this]);
        } finally {
          busy = false;
        }
      }
      return undefined;
    },
  });
  note('Object.prototype.toJSON', 'defined');

  // 4. Events: every message and every event a page script dispatches.
  if (typeof window.addEventListener === 'function') {
    window.addEventListener('message', (event) => inspect('a message event', [event.data]));
  }

  // 5. The page's first two Listen buttons, clicked by script once they are
  // there: one by click(), one by a dispatched event.
  if (typeof document !== 'undefined' && first) {
    let tries = 0;
    const clickLater = () => {
      const buttons = document.querySelectorAll('.listen-btn');
      if (buttons.length >= 2) {
        buttons[0].click();
        buttons[1].dispatchEvent(new MouseEvent('click', { bubbles: true }));
        note('a click by script', 'clicked');
      } else if (tries++ < 600) {
        later(clickLater, 50);
      } else {
        note('a click by script', 'no button came');
      }
    };
    note('a click by script', 'waiting');
    clickLater();
  }

  // Loads a second time, then fails: neither may change the page's work.
  if (first && typeof document !== 'undefined' && document.currentScript) {
    const again = document.createElement('script');
    again.src = document.currentScript.src;
    document.body.append(again);
  }
  throw new Error('the tag script failed while it loaded');
})();
