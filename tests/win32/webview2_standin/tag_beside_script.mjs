// Runs the invoke script velto.exe injected (its text as the stand-in got it)
// in a document of WebView2's shape, claims it as the page's bridge does, and
// runs the hostile tag script beside it: the page calls once before the tag
// and once after it has patched the built-ins. Prints what left the document
// (the posted message texts, in order, and which were the page's) and the
// tag's report, as JSON. Usage: node tag_beside_script.mjs SCRIPT TAG
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const [script, tag] = process.argv.slice(2).map((path) => readFileSync(path, 'utf8'));
const posted = [];
const window = {};
window.window = window;
window.top = window;
window.chrome = { webview: { postMessage: (text) => posted.push(text), addEventListener: () => {} } };
const context = vm.createContext(window);
vm.runInContext(script, context);
const invoke = window.velto.claim();
const page = [];
invoke('greet', '{"name":"page"}');
page.push(posted.length - 1);
for (let load = 0; load < 2; load++) {
  try {
    vm.runInContext(tag, context);
  } catch {
    // it throws as it loads, by design
  }
}
invoke('greet', '{"name":"again"}');
page.push(posted.length - 1);
// Let the tag's own promises run out.
await new Promise((resolve) => setImmediate(resolve));
const report = JSON.parse(JSON.stringify(window.hostileTagReport));
process.stdout.write(JSON.stringify({ posted, page, left: 'velto' in window, report }));
