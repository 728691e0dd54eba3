// The invoke script as each web view runs it, against stand-ins for the
// web views' message channels. Usage: node invoke_script_test.mjs PRINT_INVOKE_SCRIPT
import { execFileSync } from 'node:child_process';
import assert from 'node:assert/strict';
import test from 'node:test';
import vm from 'node:vm';

const printer = process.argv[2];
const TOKEN = '0123456789abcdef0123456789abcdef';
const source = (transport) => execFileSync(printer, [transport, TOKEN], { encoding: 'utf8' });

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
  return {
    window,
    context,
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
  doc.window.velto.invoke('greet', '{"name":"Ada"}');
  doc.window.velto.invoke('get_connection_status', '{}');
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
  const list = doc.window.velto.invoke('list_bluetooth_devices', '{}');
  const listen = doc.window.velto.invoke('listen_to_device', '{}');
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
  const status = doc.window.velto.invoke('get_connection_status', '{}');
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
  before.window.velto.invoke('get_connection_status', '{}');
  const waiting = after.window.velto.invoke('get_connection_status', '{}');
  const oldId = before.calls()[0].id;
  assert.notEqual(oldId, after.calls()[0].id);
  after.reply(JSON.stringify({ id: oldId, ok: true, value: 'Active' }));
  assert.equal(await settled(waiting), 'pending');
});

test('calls that cannot be sent are refused at once with a text', async () => {
  const doc = webview2Document();
  for (const [name, args] of [['greet', { name: 'Ada' }], [undefined, '{}'], ['greet', undefined]]) {
    const refused = await settled(doc.window.velto.invoke(name, args));
    assert.equal(refused.rejected, 'velto.invoke takes a command name and its arguments as JSON text');
  }
  const huge = await settled(doc.window.velto.invoke('greet', JSON.stringify({ name: 'x'.repeat(5 * 1024 * 1024) })));
  assert.match(huge.rejected, /larger than \d+ characters/);
  assert.equal(doc.posted.length, 0);
});

test('only the top frame gets window.velto, and the page cannot replace it', () => {
  assert.equal(webview2Document({ childFrame: true }).window.velto, undefined);
  const doc = webview2Document();
  const original = doc.window.velto;
  assert.throws(() => vm.runInContext("'use strict'; window.velto = {}", doc.context));
  assert.equal(doc.window.velto, original);
  assert.ok(Object.isFrozen(original));
});

test('on WebKit a call is posted as its JSON text with the token and the reply text settles it', async () => {
  const posted = [];
  const replies = [Promise.resolve('{"ok":true,"value":"Hello"}'), Promise.reject(new Error('handler gone'))];
  const window = {};
  window.window = window;
  window.top = window;
  window.webkit = {
    messageHandlers: {
      velto: {
        postMessage(call) {
          posted.push(call);
          return replies.shift();
        },
      },
    },
  };
  vm.runInContext(source('webkit'), vm.createContext(window));
  assert.deepEqual(await settled(window.velto.invoke('greet', '{"name":"Ada"}')), {
    resolved: '{"ok":true,"value":"Hello"}',
  });
  assert.deepEqual(await settled(window.velto.invoke('Greet', '{}')), { rejected: 'handler gone' });
  assert.ok(posted.every((text) => typeof text === 'string'));
  assert.deepEqual(posted.map((text) => JSON.parse(text)), [
    { token: TOKEN, name: 'greet', args: '{"name":"Ada"}' },
    { token: TOKEN, name: 'Greet', args: '{}' },
  ]);
});
