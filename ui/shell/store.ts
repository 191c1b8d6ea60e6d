// A value that is replaced as a whole and tells its listeners of each change:
// the queue's state and the page's settings and preferences live in one each,
// so code outside the components reads them as they are now.

export interface Store<T> {
  get(): T;
  /** Calls `listener` once after every change; the answer ends the subscription. */
  subscribe(listener: () => void): () => void;
}

export interface WritableStore<T> extends Store<T> {
  /** The next value is the current one overlaid with the patch's keys. */
  set(patch: Partial<T>): void;
  /**
   * Until the answer is called, changes are made (get() has them) but the
   * listeners are not told; when the last hold ends they are told once, if
   * anything changed. Calling the answer again does nothing.
   */
  hold(): () => void;
}

export function createStore<T extends object>(initial: T): WritableStore<T> {
  let value = initial;
  const listeners = new Set<() => void>();
  let holds = 0;
  let untold = false;
  const tell = () => {
    untold = false;
    // A listener that subscribes or leaves while it is told changes only the next round.
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => value,
    set(patch) {
      value = { ...value, ...patch };
      if (holds > 0) untold = true;
      else tell();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    hold() {
      holds += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        holds -= 1;
        if (holds === 0 && untold) tell();
      };
    },
  };
}
