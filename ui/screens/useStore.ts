// A component's view of a store: the value as it is now, drawn again after each change.
import { useEffect, useState } from "preact/hooks";
import type { Store } from "../shell/store";

export function useStore<T>(store: Store<T>): T {
  const [value, setValue] = useState<T>(() => store.get());
  useEffect(() => {
    const unsubscribe = store.subscribe(() => setValue(store.get()));
    // A change made between the first render and this subscription is not missed.
    setValue(store.get());
    return unsubscribe;
  }, [store]);
  return value;
}
