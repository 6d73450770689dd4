import type { ShellBridge } from "./shell";

// A stand-in for the launcher's shell: answers commands from a table of handlers, records every
// call, and sends events on request. Tests install it on `window`; the screenshot page bundles it.

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeShell implements ShellBridge {
  onmessage: ((message: string | object) => void) | null = null;
  readonly calls: FakeCall[] = [];
  private readonly handlers = new Map<string, FakeHandler>();

  constructor(handlers: Record<string, FakeHandler> = {}) {
    for (const [cmd, handler] of Object.entries(handlers)) this.handlers.set(cmd, handler);
    // The window operations answer as a shell does unless a test says otherwise.
    for (const [cmd, value] of [
      ["plugin:window|minimize", null],
      ["plugin:window|toggle_maximize", null],
      ["plugin:window|is_maximized", false],
      ["plugin:window|start_dragging", null],
      ["plugin:window|internal_toggle_maximize", null],
    ] as const) {
      if (!this.handlers.has(cmd)) this.handlers.set(cmd, () => value);
    }
  }

  /** Answers `cmd` with what the handler returns or resolves to; a throw or rejection is the error. */
  on(cmd: string, handler: FakeHandler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  /** Makes `cmd` wait until the test settles it through the returned controls. */
  hold(cmd: string): { resolve: (value: unknown) => void; reject: (error: unknown) => void } {
    const waiting: Array<{ resolve: (value: unknown) => void; reject: (error: unknown) => void }> = [];
    let settled: { ok: boolean; value: unknown } | null = null;
    this.on(
      cmd,
      () =>
        new Promise((resolve, reject) => {
          if (settled) (settled.ok ? resolve : reject)(settled.value);
          else waiting.push({ resolve, reject });
        }),
    );
    return {
      resolve: (value) => {
        settled = { ok: true, value };
        for (const w of waiting.splice(0)) w.resolve(value);
      },
      reject: (error) => {
        settled = { ok: false, value: error };
        for (const w of waiting.splice(0)) w.reject(error);
      },
    };
  }

  callsOf(cmd: string): FakeCall[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  post(text: string): void {
    const { id, cmd, args } = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    this.calls.push({ cmd, args });
    const handler = this.handlers.get(cmd);
    const answer = handler
      ? Promise.resolve().then(() => handler(args))
      : Promise.reject(cmd.startsWith("plugin:") ? `${cmd} not allowed` : `unknown command ${cmd}`);
    answer.then(
      (ok) => this.deliver({ id, ok: ok === undefined ? null : ok }),
      (err) => this.deliver({ id, err: typeof err === "string" ? err : String(err instanceof Error ? err.message : err) }),
    );
  }

  /** Sends one of the core's events (or the shell's own) to the page. */
  emit(event: string, payload: unknown = null): void {
    this.deliver({ event, payload });
  }

  private deliver(frame: object): void {
    this.onmessage?.(JSON.stringify(frame));
  }
}

export function installFakeShell(shell: FakeShell = new FakeShell()): FakeShell {
  window.__vexoBridge = shell;
  return shell;
}
