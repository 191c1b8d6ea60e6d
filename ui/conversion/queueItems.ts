// The queue's items and its state: how an item is made and changed, which
// items a run takes, and the form in which the list outlives its page.
import { invoke } from "../shell/bridge";
import { markForTranslation } from "../shell/i18n";
import type { WritableStore } from "../shell/store";
import { emptyProbe, type HardwareEncoders, type ProbeInfo } from "./engineBridge";
import { checkTarget, fileExtension, kindOfExtension, targetFormats, type Kind, type Plan } from "./planning";
import { lastComponent } from "./paths";
import type { WordedFailure } from "./failureText";

export type ItemState = "ready" | "running" | "done" | "failed" | "stopped";

export interface QueueItem {
  id: string;
  path: string;
  name: string;
  from: string;
  kind: Kind;
  probe: ProbeInfo | null;
  state: ItemState;
  pct: number;
  output?: string;
  outSize?: number;
  error?: string;
  // stopped or failed items: the partial output that could not be removed
  leftover?: string;
  // a failure the program words itself, written in the current language when shown
  failure?: WordedFailure;
}

export interface QueueState {
  items: QueueItem[];
  encoders: HardwareEncoders | null;
  converting: boolean;
  queueProgress: { index: number; total: number };
  skippedNotice: string;
}

export type QueueStore = WritableStore<QueueState>;

export function emptyQueueState(): QueueState {
  return { items: [], encoders: null, converting: false, queueProgress: { index: 0, total: 0 }, skippedNotice: "" };
}

let itemCounter = 0;

export function newQueueItem(path: string, from: string, kind: Kind): QueueItem {
  itemCounter += 1;
  return { id: `f${itemCounter}`, path, name: lastComponent(path), from, kind, probe: null, state: "ready", pct: 0 };
}

export function setItems(store: QueueStore, change: (items: QueueItem[]) => QueueItem[]): void {
  store.set({ items: change(store.get().items) });
}

// A functional update: the patch lands on the item as it is now.
export function updateItem(store: QueueStore, id: string, patch: Partial<QueueItem>): void {
  if (!store.get().items.some((item) => item.id === id)) return;
  setItems(store, (items) =>
    items.map((item) => {
      if (item.id !== id) return item;
      const next: QueueItem = { ...item, ...patch };
      // A member patched to undefined is removed, not kept as an empty key.
      for (const key of Object.keys(patch) as Array<keyof QueueItem>) if (patch[key] === undefined) delete next[key];
      return next;
    }),
  );
}

export function currentItem(store: QueueStore, id: string): QueueItem | undefined {
  return store.get().items.find((item) => item.id === id);
}

export function pendingOf(items: readonly QueueItem[], plan: Plan): QueueItem[] {
  const formats = targetFormats(plan);
  return items.filter(
    (item) =>
      item.state !== "done" && item.state !== "running" && "ext" in checkTarget(item.from, formats, plan, item.probe),
  );
}

export const restoredNoticeText = markForTranslation(
  "The window stopped unexpectedly and was reloaded. Your list is back: press Convert to go on with the files that are not done.",
);

const itemStates: readonly ItemState[] = ["ready", "running", "done", "failed", "stopped"];

/** What of an item outlives its page: all but its id and progress; a running item is kept as stopped, since
 * its run ends with the page. */
export type KeptItem = Omit<QueueItem, "id" | "pct">;

export function keptFormOf(item: QueueItem): KeptItem {
  const { id: _id, pct: _pct, ...kept } = item;
  return item.state === "running" ? { ...kept, state: "stopped" } : kept;
}

/** Kept items made queue items again, with ids of this page; entries that are not kept items are left out. */
export function itemsFromKept(kept: unknown): QueueItem[] {
  if (!Array.isArray(kept)) return [];
  const items: QueueItem[] = [];
  for (const entry of kept as Array<Partial<KeptItem> | null>) {
    if (!entry || typeof entry !== "object" || typeof entry.path !== "string") continue;
    const ext = fileExtension(entry.path);
    const kind = kindOfExtension(ext);
    if (!kind) continue;
    const item = newQueueItem(entry.path, ext, kind);
    const state = itemStates.includes(entry.state as ItemState) && entry.state !== "running" ? entry.state! : "ready";
    item.state = state;
    if (entry.probe && typeof entry.probe === "object") item.probe = { ...emptyProbe, ...entry.probe };
    if (state === "done") {
      if (typeof entry.output === "string") item.output = entry.output;
      if (typeof entry.outSize === "number") item.outSize = entry.outSize;
      item.pct = 100;
    }
    if (state === "failed" && typeof entry.error === "string") item.error = entry.error;
    items.push(item);
  }
  return items;
}

/** Hands the program the list as it is now (keptFormOf of each item). */
export function keepQueue(items: KeptItem[]): Promise<void> {
  return invoke("keep_queue", { items }).then(
    () => {},
    () => {},
  );
}

/** The list the page before this one kept, when that page went with its web process; else null. */
export async function lostQueue(): Promise<unknown[] | null> {
  try {
    const kept = await invoke<{ lost?: unknown; items?: unknown } | null>("kept_queue");
    return kept?.lost === true && Array.isArray(kept.items) ? kept.items : null;
  } catch {
    return null;
  }
}
