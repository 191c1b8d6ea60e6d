// File intake: paths become queue items, and each new item is probed once the
// engine is there to probe it.
import { markForTranslation, translate } from "../shell/i18n";
import type { OsName } from "../shell/os";
import { detectEncoders, pathKinds, probeWithin, type ProbeInfo } from "./engineBridge";
import { fileExtension, kindOfExtension, sourceKind, type Kind } from "./planning";
import { currentItem, itemsFromKept, newQueueItem, updateItem, type QueueItem, type QueueStore } from "./queueItems";

/** What the intake keeps between its calls. */
export interface Intake {
  // Until then a probe would learn nothing: items wait unprobed. The encoder
  // detection starts when the engine first becomes ready.
  engineReady: boolean;
  // The intake probes that have been asked for and not yet answered, by item
  // id; null is the answer of one that did not answer within its limit. A run
  // waits for these rather than probe the file a second time.
  readonly probes: Map<string, Promise<ProbeInfo | null>>;
}

export function newIntake(): Intake {
  return { engineReady: false, probes: new Map() };
}

export function skippedText(skipped: number): string {
  if (skipped === 0) return "";
  if (skipped === 1) return translate("1 file was skipped: it isn't a video, audio or image file Vantorel can read.");
  return translate("{n} files were skipped: they aren't video, audio or image files Vantorel can read.", { n: skipped });
}

export function notFileText(count: number): string {
  if (count === 0) return "";
  if (count === 1) return translate("1 item was skipped: it is a folder, a pipe or a device, not a file.");
  return translate("{n} items were skipped: they are folders, pipes or devices, not files.", { n: count });
}

export const probeTimeoutText = markForTranslation(
  "This file could not be read within 30 seconds: its disk or network share may have stopped responding.",
);

/** Probes the items one after another, in the given order; each answer lands on its item. */
export async function probeInOrder(store: QueueStore, intake: Intake, ids: string[]): Promise<void> {
  for (const id of ids) {
    const item = currentItem(store, id);
    if (!item) continue;
    const probing = probeWithin(item.path);
    intake.probes.set(id, probing);
    let probe: ProbeInfo | null;
    try {
      probe = await probing;
    } finally {
      intake.probes.delete(id);
    }
    // A file that did not answer is failed with the reason; a run under way
    // with it gives the same answer itself. Convert tries it again.
    // The probe decides the kind where the extension alone cannot (a film saved as .ogg).
    if (probe !== null) updateItem(store, id, { probe, kind: sourceKind(item.from, probe) ?? item.kind });
    else if (currentItem(store, id)?.state === "ready") updateItem(store, id, { state: "failed", error: translate(probeTimeoutText) });
  }
}

function probeUnprobed(store: QueueStore, intake: Intake, items: readonly QueueItem[]): Promise<void> {
  return probeInOrder(store, intake, items.filter((item) => item.probe === null).map((item) => item.id));
}

export async function addFiles(store: QueueStore, intake: Intake, paths: string[]): Promise<void> {
  const known = new Set(store.get().items.map((item) => item.path));
  const candidates: Array<{ path: string; ext: string; kind: Kind }> = [];
  let skipped = 0;
  for (const path of paths) {
    if (typeof path !== "string" || known.has(path)) continue;
    const ext = fileExtension(path);
    const kind = kindOfExtension(ext);
    if (kind) candidates.push({ path, ext, kind });
    else skipped += 1;
  }
  // Only regular files are taken: a pipe or a device would hold its probe,
  // and every run after it, for as long as nobody writes to it.
  const kinds = await pathKinds(candidates.map((candidate) => candidate.path));
  // Listed meanwhile by another drop: not twice.
  const listed = new Set(store.get().items.map((item) => item.path));
  const added: QueueItem[] = [];
  let notFiles = 0;
  candidates.forEach((candidate, i) => {
    if (listed.has(candidate.path)) return;
    if (kinds[i] === "other") notFiles += 1;
    else added.push(newQueueItem(candidate.path, candidate.ext, candidate.kind));
  });
  const notice = [skippedText(skipped), notFileText(notFiles)].filter((text) => text !== "").join(" ");
  store.set({ items: [...store.get().items, ...added], skippedNotice: notice });
  if (intake.engineReady) await probeInOrder(store, intake, added.map((item) => item.id));
}

/** The engine can be used: the encoders are detected once, and the files added before it are probed. */
export function engineReady(store: QueueStore, intake: Intake, os: OsName): void {
  if (!intake.engineReady) {
    intake.engineReady = true;
    void detectEncoders(os).then((encoders) => store.set({ encoders }));
  }
  void probeUnprobed(store, intake, store.get().items);
}

/** Puts kept items (keptFormOf) back at the top of the list, with the notice `notice`. */
export function restore(store: QueueStore, intake: Intake, kept: unknown, notice: string): void {
  const restored = itemsFromKept(kept);
  store.set({ items: [...restored, ...store.get().items], skippedNotice: notice });
  if (intake.engineReady) void probeUnprobed(store, intake, restored);
}
