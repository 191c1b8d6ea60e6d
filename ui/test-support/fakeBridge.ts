// A scripted stand-in for the shell's transport: every call is recorded and
// waits until the test answers it, so a test decides the order of events.
import { afterEach, beforeEach, expect } from "vitest";
import { cleanup } from "@testing-library/preact";
import type { ErrorKind, IpcTransport } from "../shell/bridge";

// A failed call as the shell's bridge rejects it: an Error with the error
// text as its message and the kind of failure (and, for some kinds, what it names).
export function shellFailure(kind: ErrorKind, text: string, subject?: string): Error {
  const error = Object.assign(new Error(text), { name: "CommandError", kind }, subject === undefined ? {} : { subject });
  error.toString = () => text;
  return error;
}

export interface PendingCall {
  cmd: string;
  args: Record<string, unknown>;
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

export interface FakeBridge {
  calls: PendingCall[];
  // Answers matching calls at once instead of leaving them pending.
  auto: Map<string, (args: Record<string, unknown>) => unknown>;
  emit(name: string, payload: unknown): void;
  next(cmd: string): Promise<PendingCall>;
  listening(name: string): number;
  uninstall(): void;
}

export function installFakeBridge(): FakeBridge {
  const listeners: Array<(name: string, payload: unknown) => void> = [];
  const subscriptions = new Map<number, string>();
  const waiters: Array<{ cmd: string; take: (call: PendingCall) => void }> = [];
  const fake: FakeBridge = {
    calls: [],
    auto: new Map(),
    emit(name, payload) {
      if (![...subscriptions.values()].includes(name)) return; // like the shell: no listener, no delivery
      // The page receives a copy made from JSON, as from the shell.
      const copy = payload === undefined ? null : JSON.parse(JSON.stringify(payload));
      for (const listener of listeners.slice()) listener(name, copy);
    },
    next(cmd) {
      const index = fake.calls.findIndex((c) => c.cmd === cmd);
      if (index >= 0) return Promise.resolve(fake.calls.splice(index, 1)[0]);
      return new Promise((take) => waiters.push({ cmd, take }));
    },
    listening(name) {
      return [...subscriptions.values()].filter((n) => n === name).length;
    },
    uninstall() {
      delete globalThis.__VANTOREL_IPC__;
    },
  };
  const transport: IpcTransport = {
    invoke(cmd, rawArgs) {
      const args = (rawArgs ?? {}) as Record<string, unknown>;
      if (cmd === "plugin:event|listen") {
        subscriptions.set(args.handler as number, args.event as string);
        return Promise.resolve(args.handler);
      }
      if (cmd === "plugin:event|unlisten") {
        subscriptions.delete(args.eventId as number);
        return Promise.resolve(null);
      }
      const auto = fake.auto.get(cmd);
      if (auto) {
        try {
          return Promise.resolve(auto(args));
        } catch (error) {
          return Promise.reject(error);
        }
      }
      return new Promise((resolve, reject) => {
        const call: PendingCall = { cmd, args, resolve, reject };
        const waiter = waiters.findIndex((w) => w.cmd === cmd);
        if (waiter >= 0) waiters.splice(waiter, 1)[0].take(call);
        else fake.calls.push(call);
      });
    },
    onEvent(listener) {
      listeners.push(listener);
    },
  };
  // What a test seldom cares about answers at once, as the program would for
  // ordinary files on a fresh start; a test sets its own answer to look closer.
  fake.auto.set("path_kinds", (args) => (Array.isArray(args.paths) ? args.paths.map(() => "file") : []));
  fake.auto.set("keep_queue", () => null);
  fake.auto.set("kept_queue", () => ({ lost: false, items: null }));
  globalThis.__VANTOREL_IPC__ = transport;
  return fake;
}

// The usual set-up of a component test file: a fresh stand-in bridge for each
// test, and after it the rendered tree unmounted and the bridge removed. The
// object returned stands for the current test's bridge.
export function fakeBridgeForEachTest(): FakeBridge {
  let current: FakeBridge | null = null;
  beforeEach(() => {
    current = installFakeBridge();
  });
  afterEach(() => {
    cleanup();
    current?.uninstall();
    current = null;
  });
  const now = (): FakeBridge => {
    if (current === null) throw new Error("the stand-in bridge exists only while a test runs");
    return current;
  };
  return {
    get calls() {
      return now().calls;
    },
    get auto() {
      return now().auto;
    },
    emit: (name, payload) => now().emit(name, payload),
    next: (cmd) => now().next(cmd),
    listening: (name) => now().listening(name),
    uninstall: () => now().uninstall(),
  };
}

// The answers a started window asks for, with the engine found and ready:
// status, version, the server, the window title and its screen-reader messages.
export function answerAsReadyWindow(bridge: FakeBridge): void {
  bridge.auto.set("ffmpeg_status", () => ({ source: "app", version: "7.1" }));
  bridge.auto.set("plugin:app|version", () => "2026.1216.712");
  bridge.auto.set("api_post", () => ({ status: 200, body: null }));
  bridge.auto.set("plugin:window|set_title", () => null);
  bridge.auto.set("plugin:window|announce", () => null);
}

// What the page tells the window's announcer, in order; each message must be
// for the main window.
export function heardAnnouncements(bridge: FakeBridge): string[] {
  const told: string[] = [];
  bridge.auto.set("plugin:window|announce", (args) => {
    expect(args.label).toBe("main");
    told.push(args.text as string);
    return null;
  });
  return told;
}
