// Where the page keeps its settings and preferences: local storage, mirrored
// into the program's kept copies when it has them.
import { useRef, useState } from "preact/hooks";
import { keptStorage, type KeptCopies } from "../shell/keptSettings";
import type { KeyValueStorage } from "../shell/prefs";

export interface PageStorage {
  storage: KeyValueStorage;
  /** A change could not be saved; shown once a session, at the first such change. */
  saveFailed: boolean;
  dismissSaveFailure(): void;
}

function storage(): Storage {
  return window.localStorage;
}

export function usePageStorage(kept: KeptCopies | undefined): PageStorage {
  const [saveFailed, setSaveFailed] = useState(false);
  const saveFailureSeen = useRef(false);
  const store = useRef<KeyValueStorage | null>(null);
  if (store.current === null) {
    store.current = kept
      ? keptStorage(storage(), kept, () => {
          if (saveFailureSeen.current) return;
          saveFailureSeen.current = true;
          setSaveFailed(true);
        })
      : storage();
  }
  return { storage: store.current, saveFailed, dismissSaveFailure: () => setSaveFailed(false) };
}
