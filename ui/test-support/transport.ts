// A stand-in for the shell's command bridge whose answers each test decides.
import { vi } from "vitest";

export type Answer = (args: Record<string, unknown>) => unknown;

export interface Post {
  path: string;
  body: Record<string, unknown>;
}

export function standInTransport(answers: { api_post?: Answer; version?: Answer } = {}) {
  const invoke = vi.fn(async (cmd: string, args: unknown) => {
    const named = (args ?? {}) as Record<string, unknown>;
    if (cmd === "api_post") return (answers.api_post ?? (() => ({ status: 200, body: null })))(named);
    if (cmd === "plugin:app|version") return (answers.version ?? (() => "2026.1216.712"))(named);
    throw `unknown command ${cmd}`;
  });
  globalThis.__VANTOREL_IPC__ = { invoke, onEvent: () => {} };
  const posts = (): Post[] =>
    invoke.mock.calls
      .filter(([cmd]) => cmd === "api_post")
      .map(([, args]) => args as unknown as Post);
  return { invoke, posts };
}

export function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

// Lets every promise chain that is already under way run to its end.
export function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}
