// The one place that talks to the shell's page bridge (see README.md beside this file). The shell
// injects `window.__vexoBridge` before the page's script runs; tests and screenshots put a fake there.

export interface ShellBridge {
  post(text: string): void;
  onmessage: ((message: string | object) => void) | null;
}

declare global {
  interface Window {
    __vexoBridge?: ShellBridge;
  }
}

type Answer = { resolve: (value: unknown) => void; reject: (error: unknown) => void };
type EventHandler = (payload: unknown) => void;

let nextId = 1;
const pending = new Map<number, Answer>();
const handlers = new Map<string, Set<EventHandler>>();
let attached: ShellBridge | null = null;

function receive(message: string | object): void {
  let value: unknown;
  try {
    value = typeof message === "string" ? JSON.parse(message) : message;
  } catch {
    return;
  }
  if (typeof value !== "object" || value === null) return;
  const frame = value as Record<string, unknown>;
  if (typeof frame.id === "number") {
    const answer = pending.get(frame.id);
    if (!answer) return;
    pending.delete(frame.id);
    if ("err" in frame) answer.reject(frame.err);
    else answer.resolve(frame.ok ?? null);
    return;
  }
  if (typeof frame.event === "string") {
    const set = handlers.get(frame.event);
    if (!set) return;
    // A handler may unlisten while the event is being handed out; copy first.
    for (const handler of [...set]) handler(frame.payload ?? null);
  }
}

function bridge(): ShellBridge {
  const shell = window.__vexoBridge;
  if (!shell) throw new Error("the launcher's bridge is not available");
  if (attached !== shell) {
    shell.onmessage = receive;
    attached = shell;
  }
  return shell;
}

/** Calls a command by name; resolves with its JSON answer or rejects with the shell's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    let shell: ShellBridge;
    try {
      shell = bridge();
    } catch (error) {
      reject(error);
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      shell.post(JSON.stringify({ id, cmd, args }));
    } catch (error) {
      pending.delete(id);
      reject(error);
    }
  });
}

/**
 * Listens to an event by name. Resolves, once registered, with the operation that removes the
 * listener again (calling it twice is harmless).
 */
export function listen(event: string, handler: EventHandler): Promise<() => void> {
  return new Promise((resolve, reject) => {
    try {
      bridge();
    } catch (error) {
      reject(error);
      return;
    }
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
    }
    // Wrapped so that the same function listening twice gets two registrations, as it asked.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    resolve(() => {
      handlers.get(event)?.delete(entry);
    });
  });
}

/** Forgets every pending answer and listener; for tests that install a fresh fake shell. */
export function resetBridgeForTests(): void {
  pending.clear();
  handlers.clear();
  attached = null;
  nextId = 1;
}
