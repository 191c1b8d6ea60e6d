import { describe, expect, it } from "vitest";
import { keptStorage, type KeptKey } from "./keptSettings";
import type { KeyValueStorage } from "./prefs";

function memoryStorage(initial: Record<string, string> = {}, { failWrites = false } = {}) {
  const items = new Map(Object.entries(initial));
  const writes: Array<[string, string]> = [];
  const storage: KeyValueStorage = {
    getItem: (key) => items.get(key) ?? null,
    setItem: (key, value) => {
      writes.push([key, value]);
      if (failWrites) throw new DOMException("full", "QuotaExceededError");
      items.set(key, value);
    },
  };
  return { storage, items, writes };
}

// Each keep call waits until the test answers it.
function controlledKeep() {
  const calls: Array<{ key: KeptKey; value: string; answer: (error?: string) => void }> = [];
  const keep = (key: KeptKey, value: string) =>
    new Promise<unknown>((resolve, reject) => {
      calls.push({ key, value, answer: (error) => (error === undefined ? resolve(null) : reject(error)) });
    });
  return { calls, keep };
}

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("keptStorage", () => {
  it("takes the kept copy where local storage has lost a key, and writes nothing at start when both agree", () => {
    // A session started on a full disk: WebKit reads nothing back.
    const local = memoryStorage({ firstStartSent: "1" });
    const { calls, keep } = controlledKeep();
    const store = keptStorage(local.storage, { settings: '{"mode":"advanced"}', prefs: '{"language":"sv"}' }, () => {}, keep);
    expect(store.getItem("settings")).toBe('{"mode":"advanced"}');
    expect(store.getItem("prefs")).toBe('{"language":"sv"}');
    expect(store.getItem("firstStartSent")).toBe("1");
    expect(local.writes).toEqual([]);
    expect(calls).toEqual([]);

    const agreeing = memoryStorage({ settings: "s", prefs: "p" });
    keptStorage(agreeing.storage, { settings: "s", prefs: "p" }, () => {}, keep);
    expect(agreeing.writes).toEqual([]);
    expect(calls).toEqual([]);
  });

  it("reads local storage first, and keeps quietly a value that the copy lacks or holds otherwise", async () => {
    const local = memoryStorage({ settings: '{"mode":"simple"}', prefs: '{"language":"sv"}' });
    const { calls, keep } = controlledKeep();
    const failures: string[] = [];
    const store = keptStorage(local.storage, { settings: '{"mode":"advanced"}', prefs: null }, (e) => failures.push(e), keep);

    expect(store.getItem("settings")).toBe('{"mode":"simple"}');
    expect(store.getItem("prefs")).toBe('{"language":"sv"}');
    // Nothing is written to local storage at start; the program's copies follow what is in effect.
    expect(local.writes).toEqual([]);
    expect(calls.map((c) => [c.key, c.value])).toEqual([
      ["settings", '{"mode":"simple"}'],
      ["prefs", '{"language":"sv"}'],
    ]);
    for (const call of calls) call.answer("No space left on device (os error 28)");
    await settled();
    expect(failures).toEqual([]);  // nothing the person changed was lost
  });

  it("writes a change to both, skips an unchanged value and reports each change that could not be kept", async () => {
    const local = memoryStorage();
    const { calls, keep } = controlledKeep();
    const failures: string[] = [];
    const store = keptStorage(local.storage, {}, (e) => failures.push(e), keep);

    store.setItem("settings", "a");
    store.setItem("settings", "a");
    expect(local.writes).toEqual([["settings", "a"]]);
    expect(calls).toHaveLength(1);
    calls[0].answer();
    await settled();
    expect(failures).toEqual([]);

    store.setItem("settings", "b");
    calls[1].answer("No space left on device (os error 28)");
    await settled();
    expect(failures).toEqual(["No space left on device (os error 28)"]);
    // What the page reads is what it last set, whatever the disk did.
    expect(store.getItem("settings")).toBe("b");
  });

  it("sends the writes of one key one after another, the latest waiting value last", async () => {
    const { calls, keep } = controlledKeep();
    const store = keptStorage(memoryStorage().storage, {}, () => {}, keep);
    store.setItem("settings", "1");
    store.setItem("settings", "2");
    store.setItem("settings", "3");
    store.setItem("prefs", "p");
    expect(calls.map((c) => c.value)).toEqual(["1", "p"]);
    calls[0].answer();
    await settled();
    expect(calls.map((c) => c.value)).toEqual(["1", "p", "3"]);
    calls[2].answer();
    await settled();
    expect(calls).toHaveLength(3);
  });

  it("goes on when local storage refuses the write", async () => {
    const local = memoryStorage({}, { failWrites: true });
    const { calls, keep } = controlledKeep();
    const store = keptStorage(local.storage, {}, () => {}, keep);
    expect(() => store.setItem("prefs", "x")).not.toThrow();
    expect(store.getItem("prefs")).toBe("x");
    expect(calls.map((c) => c.value)).toEqual(["x"]);
  });
});
