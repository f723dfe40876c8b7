// Drives the bridge from the page side and reports each finding through log_from_webview as
// "<step> <result>"; the test's fake dispatcher collects the lines and checks them.
const bridge = globalThis.__tessaline;
const report = (line) => bridge.invoke('log_from_webview', {msg: line});
const HOSTILE = '\u2028"); globalThis.pwned = 1; ("</script>';

async function step(name, body) {
  let result;
  try {
    result = await body();
  } catch (error) {
    result = `threw ${String(error)}`;
  }
  await report(`${name} ${result}`);
}

async function outcome(promise) {
  try {
    return `resolved ${JSON.stringify(await promise)}`;
  } catch (error) {
    return `rejected ${typeof error} ${error}`;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

await step('shape', () => Object.keys(bridge).sort().join(','));
await step('frozen', () => Object.isFrozen(bridge));
await step('version', () => bridge.appVersion());
await step('origin', () => `${isSecureContext} ${location.origin}`);
await step(
    'policy', async () => (await fetch('index.html')).headers.get('content-security-policy'));
await step('clock', () => outcome(bridge.invoke('native_clock_sample')));
await step('reply-from-thread', () => outcome(bridge.invoke('capture_state')));
await step('failure', () => outcome(bridge.invoke('pause_capture')));
await step('dropped', () => outcome(bridge.invoke('stop_capture')));
await step('bad-args', () => outcome(bridge.invoke('start_capture', [1, 2])));
const refused = [
  'set_always_on_top', 'host:window_close', 'plugin:global-shortcut|register', 'Start_Capture',
  'native_clock_sample ', 'no_such_command'
];
for (const [index, command] of refused.entries()) {
  await step(
      `refused-${index}`, () => outcome(bridge.invoke(command, {apiKey: 'sk-never-logged-0123'})));
}
await step('bad-event-name', () => outcome(bridge.listen('no spaces allowed', () => {})));

await step('inline-ran', () => globalThis.inlineRan === true);
await step('eval-ran', () => {
  try {
    return String(eval('true'));
  } catch (error) {
    return `blocked ${error.name}`;
  }
});
await step('dynamic-inline-ran', async () => {
  const script = document.createElement('script');
  script.textContent = 'globalThis.dynamicRan = true;';
  document.head.append(script);
  await sleep(100);
  return globalThis.dynamicRan === true;
});

// Events: many emitters on worker threads; the page must see them in emit order.
const seen = [];
let allSeen;
const finished = new Promise((resolve) => (allSeen = resolve));
const unlisten = await bridge.listen('capture-state', (payload) => {
  seen.push(payload.seq);
  if (payload.last) {
    allSeen();
  }
});
const hostile = new Promise((resolve) => bridge.listen('tray-action', resolve));
const selfEmitted = new Promise((resolve) => bridge.listen('window-mode', resolve));
await sleep(0);
await bridge.invoke('start_capture');
await finished;
await step('events', () => `${seen.length} ${seen.every((value, index) => value === index)}`);
await step('hostile', async () => {
  const payload = await hostile;
  return `${payload.text === HOSTILE} ${globalThis.pwned === undefined}`;
});
await bridge.invoke('host:event_emit', {event: 'window-mode', payload: {mode: 'hud'}});
await step('emit', async () => JSON.stringify(await selfEmitted));

unlisten();
const before = seen.length;
await bridge.invoke('resume_capture');  // the fake emits one more "capture-state"
await sleep(300);
await step('after-unlisten', () => seen.length - before);

// Navigation away from the embedded page is refused; the page stays.
location.href = 'https://example.com/';
await sleep(300);
location.href = 'file:///etc/hostname';
await sleep(300);
await step('window-open', () => window.open('https://example.com/') === null);
await step('still', () => location.href);
await report('done');
