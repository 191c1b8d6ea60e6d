// File intake and the queue runner: queue items, their probes, and the
// conversion of the list one file after another.
import { invoke } from "../shell/bridge";
import { osName as currentOs } from "../shell/os";
import { markForTranslation, translate } from "../shell/i18n";
import type { OsName } from "../shell/os";
import {
  cancelJob,
  convertFile,
  copyMetadata,
  detectEncoders,
  discardOutput,
  emptyProbe,
  nextJobId,
  pathKinds,
  probeFile,
  probeWithin,
  uniquePath,
  unreadableOutputText,
  type ConversionEnd,
  type HardwareEncoders,
  type ProbeInfo,
  type WrittenOutput,
} from "./engineBridge";
import {
  checkTarget,
  fallsShort,
  ffmpegArgs,
  fileExtension,
  formatTime,
  isImageFormat,
  canonicalFormat,
  keptSeconds,
  kindOfExtension,
  metadataImageFormats,
  sourceKind,
  targetFormats,
  type Kind,
  type Plan,
} from "./planning";
import { fittedBase } from "./names";
import { baseName, lastComponent, parentFolder } from "./paths";
import { WordedError, type FailureValue, type WordedFailure } from "./failureText";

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

// What a run reports, fixed when the run starts.
export interface RunReports {
  completed(item: QueueItem, targetExt: string): void;
  // outputPath: the name handed out for this run, when it got that far
  failed(item: QueueItem, targetExt: string, outputPath: string | null): void;
}

export interface QueueContext {
  plan(): Plan;
  // Called once per run, when it starts: the reporters hold that moment's
  // preferences, version, mode label and system details.
  reports(): RunReports;
  os?: OsName;
}

export interface Queue {
  getState(): QueueState;
  subscribe(listener: () => void): () => void;
  updateItem(id: string, patch: Partial<QueueItem>): void;
  setItems(change: (items: QueueItem[]) => QueueItem[]): void;
  addFiles(paths: string[]): Promise<void>;
  pendingItems(): QueueItem[];
  startQueue(): Promise<void>;
  stopQueue(): void;
  engineReady(): void;
  clearSkippedNotice(): void;
  /** Puts kept items (keptFormOf) back at the top of the list, with the notice `notice`. */
  restore(kept: unknown, notice: string): void;
}

let itemCounter = 0;

export function newQueueItem(path: string, from: string, kind: Kind): QueueItem {
  itemCounter += 1;
  return { id: `f${itemCounter}`, path, name: lastComponent(path), from, kind, probe: null, state: "ready", pct: 0 };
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

export const shortOutputText = markForTranslation(
  "Only {written} of {planned} could be converted: the file may be cut short or damaged.",
);

// Under a minute a length is a figure in seconds, written when shown; above, m:ss.
function lengthValue(seconds: number): FailureValue {
  return seconds < 60 ? { seconds } : formatTime(seconds);
}

/** The failure of a run whose output is clearly shorter than the part it was to convert, or null. */
export function shortOutputFailure(targetExt: string, plannedSeconds: number, writtenSeconds: number): WordedFailure | null {
  if (isImageFormat(canonicalFormat(targetExt)) || !fallsShort(plannedSeconds, writtenSeconds)) return null;
  return { id: shortOutputText, values: { written: lengthValue(writtenSeconds), planned: lengthValue(plannedSeconds) } };
}

interface OutputOutcome {
  readable: boolean;
  seconds: number;
  size: number;
}

/** What a written output holds: the run's own last report and the file's size
 * where both were given (a picture has no length), otherwise a probe of it.
 * An empty file holds nothing whatever the report said. */
async function outputOutcome(path: string, said: WrittenOutput, isImage: boolean): Promise<OutputOutcome> {
  const seconds = said.seconds ?? 0;
  if (said.size === 0) return { readable: false, seconds: 0, size: 0 };
  if (said.size !== null && (isImage || seconds > 0)) return { readable: true, seconds, size: said.size };
  const answer = await probeFile(path);
  return {
    readable: !(answer.size === 0 && answer.video === null && answer.audio === null),
    seconds: answer.duration,
    size: answer.size,
  };
}

/** True when the photo's metadata is to be written into the picture made from it. */
export function carriesPhotoMetadata(item: Pick<QueueItem, "kind">, targetExt: string, plan: Plan): boolean {
  return plan.keepMetadata && item.kind === "image" && metadataImageFormats.has(canonicalFormat(targetExt));
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function pendingOf(items: readonly QueueItem[], plan: Plan): QueueItem[] {
  const formats = targetFormats(plan);
  return items.filter(
    (item) =>
      item.state !== "done" && item.state !== "running" && "ext" in checkTarget(item.from, formats, plan, item.probe),
  );
}

export function createQueue(context: QueueContext): Queue {
  let state: QueueState = {
    items: [],
    encoders: null,
    converting: false,
    queueProgress: { index: 0, total: 0 },
    skippedNotice: "",
  };
  const listeners = new Set<() => void>();
  // The job of the engine run (the item's own probe or its conversion) that has
  // been asked for and not yet answered: only then is there a run for
  // cancel_ffmpeg to end.
  let engineRunJob: string | null = null;
  let stopRequested = false;
  // Settles when Stop is pressed during the current run; a wait that Stop must
  // be able to end races it.
  let stopPressed: Promise<void> = Promise.resolve();
  let pressStop: () => void = () => {};
  // The intake probes that have been asked for and not yet answered, by item
  // id; null is the answer of one that did not answer within its limit.
  const intakeProbes = new Map<string, Promise<ProbeInfo | null>>();
  let engineIsReady = false;
  let detectionStarted = false;

  function set(patch: Partial<QueueState>): void {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  }

  function setItems(change: (items: QueueItem[]) => QueueItem[]): void {
    set({ items: change(state.items) });
  }

  // A functional update: the patch lands on the item as it is now.
  function updateItem(id: string, patch: Partial<QueueItem>): void {
    if (!state.items.some((item) => item.id === id)) return;
    setItems((items) =>
      items.map((item) => {
        if (item.id !== id) return item;
        const next: QueueItem = { ...item, ...patch };
        // A member patched to undefined is removed, not kept as an empty key.
        for (const key of Object.keys(patch) as Array<keyof QueueItem>) if (patch[key] === undefined) delete next[key];
        return next;
      }),
    );
  }

  const currentItem = (id: string): QueueItem | undefined => state.items.find((i) => i.id === id);

  async function probeInOrder(ids: string[]): Promise<void> {
    for (const id of ids) {
      const item = state.items.find((i) => i.id === id);
      if (!item) continue;
      const probing = probeWithin(item.path);
      intakeProbes.set(id, probing);
      let probe: ProbeInfo | null;
      try {
        probe = await probing;
      } finally {
        intakeProbes.delete(id);
      }
      // A file that did not answer is failed with the reason; a run under way
      // with it gives the same answer itself. Convert tries it again.
      // The probe decides the kind where the extension alone cannot (a film saved as .ogg).
      if (probe !== null) updateItem(id, { probe, kind: sourceKind(item.from, probe) ?? item.kind });
      else if (currentItem(id)?.state === "ready") updateItem(id, { state: "failed", error: translate(probeTimeoutText) });
    }
  }

  async function addFiles(paths: string[]): Promise<void> {
    const known = new Set(state.items.map((item) => item.path));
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
    const listed = new Set(state.items.map((item) => item.path));
    const added: QueueItem[] = [];
    let notFiles = 0;
    candidates.forEach((candidate, i) => {
      if (listed.has(candidate.path)) return;
      if (kinds[i] === "other") notFiles += 1;
      else added.push(newQueueItem(candidate.path, candidate.ext, candidate.kind));
    });
    const notice = [skippedText(skipped), notFileText(notFiles)].filter((text) => text !== "").join(" ");
    set({ items: [...state.items, ...added], skippedNotice: notice });
    // Without an engine a probe would learn nothing; those items are probed once it is ready.
    if (engineIsReady) await probeInOrder(added.map((item) => item.id));
  }

  function pendingItems(): QueueItem[] {
    return pendingOf(state.items, context.plan());
  }

  // Converts one item. When the engine has written its output, the item's last
  // step (the check of the output, then done or failed) is handed back as
  // `finishing`, for the caller to await. `earlier` is the previous item's
  // last step: an item's end (done, failed or stopped) is shown only after
  // it, so items end in list order. (Wrapped in an object: an async function
  // would otherwise wait for the promise it returns.)
  async function runItem(
    item: QueueItem,
    plan: Plan,
    encoders: HardwareEncoders,
    reports: RunReports,
    earlier: Promise<void>,
  ): Promise<{ finishing: Promise<void> }> {
    const target = checkTarget(item.from, targetFormats(plan), plan, item.probe);
    if (!("ext" in target)) return { finishing: earlier };
    const targetExt = target.ext;
    updateItem(item.id, { state: "running", pct: 0, error: undefined, leftover: undefined, failure: undefined });
    let output: string | null = null;
    let planned = 0;
    let reported: WrittenOutput = { seconds: null, size: null };
    // Stop may come at any of the waits below; before the engine runs, the run
    // itself is the one to notice it.
    // A partial output that could not be removed is named in the row.
    const discarded = (): Promise<{ leftover?: string }> =>
      output === null ? Promise.resolve({}) : discardOutput(output).then((left) => (left === null ? {} : { leftover: left }));
    const stopped = (): { finishing: Promise<void> } => {
      const discarding = discarded();
      return {
        finishing: Promise.all([earlier, discarding]).then(([, left]) =>
          updateItem(item.id, { state: "stopped", pct: 0, ...left }),
        ),
      };
    };
    const failed = async (error: unknown): Promise<void> => {
      const left = await discarded();
      const message = messageOf(error);
      const failure = error instanceof WordedError ? error.failure : undefined;
      updateItem(item.id, { state: "failed", pct: 0, error: message, failure, ...left });
      reports.failed({ ...item, state: "failed", pct: 0, error: message, failure }, targetExt, output);
    };
    // The intake's probe of this file, when it is on its way, is waited for
    // rather than made a second time; Stop ends the wait (not the intake's probe).
    // Null: it did not answer within its limit.
    const intakeAnswer = async (): Promise<ProbeInfo | null | "none"> => {
      const probing = intakeProbes.get(item.id);
      if (!probing) return "none";
      return Promise.race([probing, stopPressed.then(() => ({ ...emptyProbe }))]);
    };
    // A probe that never answers must not hold a Stop up: Stop cancels it, and
    // its limit ends it otherwise.
    const ownProbe = async (): Promise<ProbeInfo | null> => {
      if (stopRequested) return { ...emptyProbe };
      const job = nextJobId();
      engineRunJob = job;
      try {
        return await probeWithin(item.path, job);
      } finally {
        engineRunJob = null;
      }
    };
    try {
      // The intake's answer, when it has come since the run started, spares a second probe of the file.
      let probe = item.probe ?? currentItem(item.id)?.probe ?? null;
      if (probe === null) {
        const intake = await intakeAnswer();
        probe = intake === "none" ? await ownProbe() : intake;
      }
      if (stopRequested) return stopped();
      if (probe === null) throw new Error(translate(probeTimeoutText));
      // A probe made only now can show the plan cannot work (an empty trimmed part, say).
      const checked = checkTarget(item.from, targetFormats(plan), plan, probe);
      if (!("ext" in checked)) throw new WordedError(checked.reason);
      // The name is shortened where it would not fit the file system; the written name is shown when done.
      const base = fittedBase(baseName(item.name), plan.suffix, targetExt);
      output = await uniquePath(plan.outDir ?? parentFolder(item.path), base, targetExt, item.path);
      if (stopRequested) return stopped();
      const job = {
        input: item.path,
        output,
        from: item.from,
        to: targetExt,
        plan,
        encoders,
        duration: probe.duration,
        sourceKbps: probe.kbps,
        probe,
      };
      // The length of the streams written, as the output will hold them: progress and the check of the output count on it.
      planned = keptSeconds(job);
      engineRunJob = item.id;
      let result: ConversionEnd;
      try {
        // ffmpeg reports each moment twice (out_time_us, out_time_ms): the second changes nothing.
        result = await convertFile(item.id, ffmpegArgs(job), planned, (pct) => {
          if (currentItem(item.id)?.pct !== pct) updateItem(item.id, { pct });
        });
      } finally {
        engineRunJob = null;
      }
      if (result.cancelled) return stopped();
      reported = result.written;
    } catch (error) {
      return { finishing: earlier.then(() => failed(error)) };
    }
    const written = output;
    const finish = async (): Promise<void> => {
      const outcome = await outputOutcome(written, reported, isImageFormat(canonicalFormat(targetExt)));
      await earlier;
      // ffmpeg can exit 0 and still leave a file nothing can read (a full disk at the trailer).
      if (!outcome.readable) return failed(new Error(unreadableOutputText));
      // A source cut short (a truncated recording) converts "well" to a part of its length.
      const short = shortOutputFailure(targetExt, planned, outcome.seconds);
      if (short !== null) return failed(new WordedError(short));
      // The engine writes a picture without the photo's date, camera and place: they are carried over after it.
      let size = outcome.size;
      if (carriesPhotoMetadata(item, targetExt, plan)) size = (await copyMetadata(item.path, written)).size;
      updateItem(item.id, { state: "done", pct: 100, output: written, outSize: size });
      reports.completed(state.items.find((i) => i.id === item.id) ?? item, targetExt);
    };
    return { finishing: finish().catch(failed) };
  }

  async function startQueue(): Promise<void> {
    const work = pendingItems();
    if (state.converting || work.length === 0) return;
    stopRequested = false;
    stopPressed = new Promise((resolve) => (pressStop = resolve));
    set({ converting: true });
    const plan = context.plan();
    const encoders = state.encoders ?? { h264: null, hevc: null };
    const reports = context.reports();
    let finishing: Promise<void> = Promise.resolve();
    try {
      for (let i = 0; i < work.length; i++) {
        if (stopRequested) break;
        set({ queueProgress: { index: i + 1, total: work.length } });
        ({ finishing } = await runItem(work[i], plan, encoders, reports, finishing));
        // The output's check ends before the next file starts: where it needs
        // a probe, an engine starting beside that probe runs markedly slower
        // (both spend most of a short run loading the same libraries).
        await finishing;
      }
    } finally {
      // The run ends when its last item has finished.
      await finishing;
      set({ converting: false });
    }
  }

  function stopQueue(): void {
    stopRequested = true;
    pressStop();
    if (engineRunJob !== null) void cancelJob(engineRunJob).catch(() => {});
  }

  function engineReady(): void {
    engineIsReady = true;
    if (!detectionStarted) {
      detectionStarted = true;
      void detectEncoders(context.os ?? currentOs).then((encoders) => set({ encoders }));
    }
    // Files added before the engine was ready were never probed.
    void probeInOrder(state.items.filter((item) => item.probe === null).map((item) => item.id));
  }

  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    updateItem,
    setItems,
    addFiles,
    pendingItems,
    startQueue,
    stopQueue,
    engineReady,
    clearSkippedNotice: () => set({ skippedNotice: "" }),
    restore(kept, notice) {
      const restored = itemsFromKept(kept);
      set({ items: [...restored, ...state.items], skippedNotice: notice });
      if (engineIsReady) void probeInOrder(restored.filter((item) => item.probe === null).map((item) => item.id));
    },
  };
}
