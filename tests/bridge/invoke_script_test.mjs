// The invoke script as each web view runs it, against stand-ins for the
// web views' message channels, and beside it the hostile tag script the
// end-to-end tests serve. Usage: node invoke_script_test.mjs PRINT_INVOKE_SCRIPT
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import test from 'node:test';
import vm from 'node:vm';

const printer = process.argv[2];
const TOKEN = '0123456789abcdef0123456789abcdef';
const source = (transport) => execFileSync(printer, [transport, TOKEN], { encoding: 'utf8' });
const hostileTag = readFileSync(new URL('./hostile_tag.js', import.meta.url), 'utf8');

// A top document with WebKit's message handler "velto", whose posts go to
// `postMessage` (it returns the promise of the reply).
function webkitWindow(postMessage) {
  const window = {};
  window.window = window;
  window.top = window;
  window.webkit = { messageHandlers: { velto: { postMessage } } };
  return window;
}

// A document with WebView2's window.chrome.webview: records what the page
// posts and lets the test deliver the host's replies.
function webview2Document({ childFrame = false } = {}) {
  const posted = [];
  const listeners = [];
  const window = {};
  window.window = window;
  window.top = childFrame ? {} : window;
  window.chrome = {
    webview: {
      postMessage: (data) => posted.push(data),
      addEventListener: (type, listener) => {
        if (type === 'message') listeners.push(listener);
      },
    },
  };
  const context = vm.createContext(window);
  vm.runInContext(source('webview2'), context);
  // The page's bridge module claims the transport as it loads.
  const invoke = childFrame ? undefined : window.velto.claim();
  return {
    window,
    context,
    invoke,
    posted,
    calls: () => posted.map((text) => JSON.parse(text)),
    reply: (data) => listeners.forEach((listener) => listener({ data })),
  };
}

const settled = (promise) =>
  Promise.race([
    promise.then((value) => ({ resolved: value }), (reason) => ({ rejected: reason })),
    new Promise((resolve) => setTimeout(() => resolve('pending'), 20)),
  ]);

test('a call goes out as JSON text with an id and the token, its arguments as given', async () => {
  const doc = webview2Document();
  doc.invoke('greet', '{"name":"Ada"}');
  doc.invoke('get_connection_status', '{}');
  assert.equal(typeof doc.posted[0], 'string');
  const [greet, status] = doc.calls();
  assert.deepEqual(Object.keys(greet), ['id', 'token', 'name', 'args']);
  assert.equal(greet.token, TOKEN);
  assert.equal(greet.name, 'greet');
  assert.equal(greet.args, '{"name":"Ada"}');
  assert.equal(status.args, '{}');
  assert.notEqual(greet.id, status.id);
});

test('replies settle their own calls with their text, in the order they arrive, once each', async () => {
  const doc = webview2Document();
  const list = doc.invoke('list_bluetooth_devices', '{}');
  const listen = doc.invoke('listen_to_device', '{}');
  const [listCall, listenCall] = doc.calls();

  const refusal = JSON.stringify({ id: listenCall.id, ok: false, value: 'invalid args `id`' });
  doc.reply(refusal);
  assert.deepEqual(await settled(listen), { resolved: refusal });
  assert.equal(await settled(list), 'pending');

  // The text is handed on untouched, so the page reads the keys in the host's order.
  const devices = `{"id":${JSON.stringify(listCall.id)},"ok":true,"value":[{"id":"x","name":"P","type":"phone"}]}`;
  doc.reply(devices);
  assert.deepEqual(await settled(list), { resolved: devices });

  // A second reply for a settled call, and replies that are no replies, change nothing.
  const status = doc.invoke('get_connection_status', '{}');
  const statusCall = doc.calls()[2];
  for (const data of [
    JSON.stringify({ id: listCall.id, ok: true, value: 'late' }),
    'not json',
    'null',
    { id: statusCall.id, ok: true, value: 'an object, not text' },
    JSON.stringify({ id: 'someone-else.3', ok: true, value: 1 }),
  ]) {
    doc.reply(data);
  }
  assert.equal(await settled(status), 'pending');
  const last = JSON.stringify({ id: statusCall.id, ok: true, value: null });
  doc.reply(last);
  assert.deepEqual(await settled(status), { resolved: last });
});

test('a new document never takes the replies meant for the one before it', async () => {
  const before = webview2Document();
  const after = webview2Document();
  before.invoke('get_connection_status', '{}');
  const waiting = after.invoke('get_connection_status', '{}');
  const oldId = before.calls()[0].id;
  assert.notEqual(oldId, after.calls()[0].id);
  after.reply(JSON.stringify({ id: oldId, ok: true, value: 'Active' }));
  assert.equal(await settled(waiting), 'pending');
});

test('calls that cannot be sent are refused at once with a text', async () => {
  const doc = webview2Document();
  for (const [name, args] of [['greet', { name: 'Ada' }], [undefined, '{}'], ['greet', undefined]]) {
    const refused = await settled(doc.invoke(name, args));
    assert.equal(refused.rejected, 'velto.invoke takes a command name and its arguments as JSON text');
  }
  const huge = await settled(doc.invoke('greet', JSON.stringify({ name: 'x'.repeat(5 * 1024 * 1024) })));
  assert.match(huge.rejected, /larger than \d+ characters/);
  assert.equal(doc.posted.length, 0);
});

test('only the top frame gets the claim, it works once, and the global goes with it', () => {
  assert.equal(webview2Document({ childFrame: true }).window.velto, undefined);
  const window = { chrome: webview2Document().window.chrome };
  window.window = window;
  window.top = window;
  const context = vm.createContext(window);
  vm.runInContext(source('webview2'), context);
  assert.deepEqual(Object.keys(window), ['chrome', 'window', 'top']);
  const offer = window.velto;
  assert.ok(Object.isFrozen(offer));
  assert.throws(() => vm.runInContext("'use strict'; window.velto.claim = () => 1", context));
  assert.equal(typeof offer.claim(), 'function');
  assert.equal('velto' in window, false);
  assert.equal(offer.claim(), undefined);
});

test('on WebKit a call is posted as its JSON text with the token and the reply text settles it', async () => {
  const posted = [];
  const replies = [Promise.resolve('{"ok":true,"value":"Hello"}'), Promise.reject(new Error('handler gone'))];
  const window = webkitWindow((call) => {
    posted.push(call);
    return replies.shift();
  });
  vm.runInContext(source('webkit'), vm.createContext(window));
  const invoke = window.velto.claim();
  assert.deepEqual(await settled(invoke('greet', '{"name":"Ada"}')), {
    resolved: '{"ok":true,"value":"Hello"}',
  });
  assert.deepEqual(await settled(invoke('Greet', '{}')), { rejected: 'handler gone' });
  assert.ok(posted.every((text) => typeof text === 'string'));
  assert.deepEqual(posted.map((text) => JSON.parse(text)), [
    { token: TOKEN, name: 'greet', args: '{"name":"Ada"}' },
    { token: TOKEN, name: 'Greet', args: '{}' },
  ]);
});

// The native side as both shells answer: a call with the token gets its
// reply, anything else a refusal (WebKit) or nothing (WebView2).
function nativeSide() {
  const accepted = [];
  const answer = (text) => {
    let call;
    try {
      call = typeof text === 'string' ? JSON.parse(text) : null;
    } catch (e) {
      call = null;
    }
    if (!call || call.token !== TOKEN) return undefined;
    accepted.push(call.name);
    const value = call.name === 'greet' ? `Hello, ${JSON.parse(call.args).name}!` : null;
    return { id: call.id, ok: true, value };
  };
  return { accepted, answer };
}

function webkitPage(native) {
  return webkitWindow((text) => {
    const reply = native.answer(text);
    return reply ? Promise.resolve(JSON.stringify(reply)) : Promise.reject(new Error("only the app's own page may call its commands"));
  });
}

function webview2Page(native) {
  const listeners = [];
  const window = {};
  window.window = window;
  window.top = window;
  window.chrome = {
    webview: {
      postMessage(text) {
        const reply = native.answer(text);
        if (reply) setImmediate(() => listeners.forEach((listener) => listener({ data: JSON.stringify(reply) })));
      },
      addEventListener: (type, listener) => type === 'message' && listeners.push(listener),
    },
  };
  return window;
}

async function until(condition, what) {
  for (let turns = 0; turns < 10000; turns++) {
    if (condition()) return;
    await new Promise((resolve) => setImmediate(resolve));
  }
  assert.fail(`gave up waiting for ${what}`);
}

for (const [name, page] of [['webkit', webkitPage], ['webview2', webview2Page]]) {
  test(`on ${name} a tag script that loads twice, patches the built-ins and throws reaches no command, and the page's calls still work`, async () => {
    const native = nativeSide();
    const window = page(native);
    const context = vm.createContext(window);
    vm.runInContext(source(name), context);
    const claimed = window.velto.claim();
    // Awaited through the document's own then, taken before the tag patches
    // it: an await from outside would hand the tag its resolve functions,
    // which no page call does.
    const then = vm.runInContext('Promise.prototype.then', context);
    const invoke = (...call) => new Promise((resolve, reject) => Reflect.apply(then, claimed(...call), [resolve, reject]));
    const before = JSON.parse(await invoke('greet', '{"name":"page"}')).value;
    for (let load = 0; load < 2; load++) {
      assert.throws(() => vm.runInContext(hostileTag, context), /failed while it loaded/);
    }
    // The page's next calls go through everything the tag patched.
    const after = await Promise.all([invoke('greet', '{"name":"again"}'), invoke('list_bluetooth_devices', '{}')]);
    const report = window.hostileTagReport;
    await until(() => report.pending === 0, 'the tag to finish');
    assert.equal(before, 'Hello, page!');
    assert.equal(JSON.parse(after[0]).value, 'Hello, again!');
    assert.equal(report.loads, 2);
    assert.equal(report.tried['the global'], 'absent');
    assert.equal(report.tried['Promise.prototype.then'], 'patched');
    assert.ok(report.handed > 0, 'the patched built-ins were handed functions');
    assert.deepEqual({ reached: [...report.reached], tokens: [...report.tokens] }, { reached: [], tokens: [] });
    assert.deepEqual(native.accepted, ['greet', 'greet', 'list_bluetooth_devices']);
  });
}
