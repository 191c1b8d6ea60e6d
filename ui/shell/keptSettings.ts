// Settings and preferences with a copy kept by the program.
//
// WebKit's local storage gives the page no sign of a failed write: on a full
// disk setItem returns as usual and the value is simply not there, and a
// session started on a full disk sees the stored values as absent and deletes
// the storage file when it ends. So each change of the two kept keys also goes
// to the program, which writes it whole or not at all, and answers whether it
// could. At start local storage is read first, as before; where it has lost a
// key, the kept copy stands in for it.
import { commandError, invoke } from "./bridge";
import type { KeyValueStorage } from "./prefs";

export const keptKeys = ["settings", "prefs"] as const;
export type KeptKey = (typeof keptKeys)[number];
export type KeptCopies = Partial<Record<KeptKey, string | null>>;
export type KeepFn = (key: KeptKey, value: string) => Promise<unknown>;

const isKept = (key: string): key is KeptKey => (keptKeys as readonly string[]).includes(key);

// Never rejects: without the copies the page goes on with local storage alone.
export async function readKeptCopies(): Promise<KeptCopies> {
  try {
    const copies = await invoke<KeptCopies | null>("read_kept_settings");
    return copies && typeof copies === "object" ? copies : {};
  } catch {
    return {};
  }
}

/** The value of a kept key in effect at start: local storage's, or the kept copy where local storage has none. */
export function keptValue(local: KeyValueStorage, copies: KeptCopies, key: KeptKey): string | null {
  const copy = typeof copies[key] === "string" ? (copies[key] as string) : null;
  return readLocal(local, key) ?? copy;
}

const keepSetting: KeepFn = (key, value) => invoke("keep_setting", { key, value });

function readLocal(local: KeyValueStorage, key: string): string | null {
  try {
    return local.getItem(key);
  } catch {
    return null;
  }
}

/**
 * A storage for the page: the kept keys read from local storage, or from the
 * kept copy where local storage has nothing (the value in effect is kept too
 * when the copy differs), and each change of them is written to both. `onSaveFailed` runs for each
 * change that the program could not keep. Writes of one key go out one after
 * another, the latest waiting value last, so an older one never lands over a
 * newer one. Other keys go to local storage alone.
 */
export function keptStorage(
  local: KeyValueStorage,
  copies: KeptCopies,
  onSaveFailed: (error: string) => void,
  keep: KeepFn = keepSetting,
): KeyValueStorage {
  const current = new Map<KeptKey, string>();
  const writers = new Map<KeptKey, { busy: boolean; waiting: { value: string; quiet: boolean } | null }>();

  function send(key: KeptKey, value: string, quiet: boolean): void {
    let writer = writers.get(key);
    if (!writer) writers.set(key, (writer = { busy: false, waiting: null }));
    if (writer.busy) {
      writer.waiting = { value, quiet: quiet && (writer.waiting?.quiet ?? true) };
      return;
    }
    writer.busy = true;
    const w = writer;
    let sent: Promise<unknown>;
    try {
      sent = keep(key, value);
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent
      .then(
        () => undefined,
        (error: unknown) => {
          if (!quiet) onSaveFailed(commandError(error).message);
        },
      )
      .finally(() => {
        w.busy = false;
        const next = w.waiting;
        w.waiting = null;
        if (next) send(key, next.value, next.quiet);
      });
  }

  for (const key of keptKeys) {
    const copy = typeof copies[key] === "string" ? (copies[key] as string) : null;
    const value = keptValue(local, copies, key);
    if (value === null) continue;
    current.set(key, value);
    // Stored before copies were kept, or changed beside them: keep what is in
    // effect, so a later full disk cannot lose it.
    if (value !== copy) send(key, value, true);
  }

  return {
    getItem(key) {
      if (isKept(key)) return current.get(key) ?? null;
      return local.getItem(key);
    },
    setItem(key, value) {
      if (!isKept(key)) return local.setItem(key, value);
      if (current.get(key) === value) return;
      current.set(key, value);
      try {
        local.setItem(key, value);
      } catch {
        // a full or refused local storage: the kept copy still has it, and says so when it fails too
      }
      send(key, value, false);
    },
  };
}
