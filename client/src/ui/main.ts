// Placeholder entry of the desktop page until the page shell is built: it asks the native side
// for its clock sample and the capture state, shows both answers and the version, and logs each
// answer through log_from_webview.
interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  appVersion(): Promise<string>;
}

const bridge = (globalThis as unknown as { __tessaline: NativeBridge }).__tessaline;

function show(id: string, text: string): void {
  const element = document.getElementById(id);
  if (element !== null) {
    element.textContent = text;
  }
}

function log(msg: string): void {
  bridge.invoke("log_from_webview", { msg }).catch(() => undefined);
}

async function ask(command: string, id: string): Promise<void> {
  try {
    const text = JSON.stringify(await bridge.invoke(command));
    show(id, text);
    log(`${command} answered ${text}`);
  } catch (error: unknown) {
    show(id, `failed: ${String(error)}`);
    log(`${command} failed: ${String(error)}`);
  }
}

await ask("native_clock_sample", "clock");
await ask("capture_state", "capture");
show("version", `v${await bridge.appVersion()}`);

export {};
