// The queue runner: the run converts the pending items one after another,
// each through the same named steps, while the intake (intake.ts) lists and
// probes what is added.
import { osName as currentOs } from "../shell/os";
import { markForTranslation, translate } from "../shell/i18n";
import type { OsName } from "../shell/os";
import { createStore } from "../shell/store";
import {
  cancelJob,
  convertFile,
  copyMetadata,
  discardOutput,
  emptyProbe,
  nextJobId,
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
  decide,
  fallsShort,
  ffmpegArgs,
  formatTime,
  isImageFormat,
  canonicalFormat,
  keptSeconds,
  metadataImageFormats,
  noHardwareEncoders,
  targetFormats,
  type ConversionJob,
  type Plan,
} from "./planning";
import { parentFolder } from "./paths";
import { WordedError, type FailureValue, type WordedFailure } from "./failureText";
import { addFiles, engineReady, newIntake, probeTimeoutText, restore, type Intake } from "./intake";
import {
  currentItem,
  emptyQueueState,
  pendingOf,
  setItems,
  updateItem,
  type QueueItem,
  type QueueState,
  type QueueStore,
} from "./queueItems";

export {
  itemsFromKept,
  keepQueue,
  keptFormOf,
  lostQueue,
  newQueueItem,
  pendingOf,
  restoredNoticeText,
  type ItemState,
  type KeptItem,
  type QueueItem,
  type QueueState,
} from "./queueItems";
export { notFileText, probeTimeoutText, skippedText } from "./intake";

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

/** The queue's own parts: its state, the intake's, and the run under way. */
interface QueueParts {
  store: QueueStore;
  intake: Intake;
  context: QueueContext;
  run: Run | null;
}

/** What a run fixes when it starts, and how Stop reaches it. */
interface Run {
  plan: Plan;
  encoders: HardwareEncoders;
  reports: RunReports;
  stop: StopSignal;
  // Ends the quiet between two engine runs (see beQuiet), while one lasts.
  quiet: (() => void) | null;
}

// From one engine's end until the next engine has been asked for, the list is
// not told of the changes (the finished file, the next one running): drawing
// a long list takes longer than the steps between two runs, and the next
// engine would wait for it. The changes are told together once it is asked
// for, before any wait that takes an engine run of its own, when the run
// ends, and at the latest after this long.
export const quietLimitMs = 200;

function beQuiet(queue: QueueParts, run: Run): void {
  if (run.quiet !== null) return;
  const release = queue.store.hold();
  const limit = setTimeout(() => speakUp(run), quietLimitMs);
  run.quiet = () => {
    clearTimeout(limit);
    release();
  };
}

function speakUp(run: Run): void {
  const quiet = run.quiet;
  run.quiet = null;
  quiet?.();
}

interface StopSignal {
  requested: boolean;
  // Settles when Stop is pressed; a wait that Stop must be able to end races it.
  pressed: Promise<void>;
  press(): void;
  // The job of the engine run (the item's own probe or its conversion) that
  // has been asked for and not yet answered: only then is there a run for
  // cancel_ffmpeg to end.
  engineJob: string | null;
}

function newStopSignal(): StopSignal {
  let press = () => {};
  const pressed = new Promise<void>((resolve) => (press = resolve));
  return { requested: false, pressed, press, engineJob: null };
}

/** One item on its way through a run. */
interface Attempt {
  // the item as the run's work list holds it
  item: QueueItem;
  targetExt: string;
  // the name handed out for its output, once it has one
  output: string | null;
}

async function startQueue(queue: QueueParts): Promise<void> {
  const work = pendingOf(queue.store.get().items, queue.context.plan());
  const state = queue.store.get();
  if (state.converting || work.length === 0) return;
  const plan = queue.context.plan();
  const encoders = state.encoders ?? noHardwareEncoders;
  const run: Run = { plan, encoders, reports: queue.context.reports(), stop: newStopSignal(), quiet: null };
  queue.run = run;
  queue.store.set({ converting: true });
  try {
    for (let i = 0; i < work.length; i++) {
      if (run.stop.requested) break;
      queue.store.set({ queueProgress: { index: i + 1, total: work.length } });
      // Each item ends (its output checked) before the next starts: where the
      // check needs a probe, an engine starting beside that probe runs
      // markedly slower (both spend most of a short run loading the same
      // libraries). So items also end in list order.
      await runItem(queue, run, work[i]);
    }
  } finally {
    queue.run = null;
    speakUp(run);
    queue.store.set({ converting: false });
  }
}

function stopQueue(queue: QueueParts): void {
  const stop = queue.run?.stop;
  if (!stop) return;
  stop.requested = true;
  stop.press();
  if (stop.engineJob !== null) void cancelJob(stop.engineJob).catch(() => {});
}

// Converts one item of the work list: done, failed or stopped at its end.
// Stop may come at any of the waits; before the engine runs, the run itself is
// the one to notice it.
async function runItem(queue: QueueParts, run: Run, item: QueueItem): Promise<void> {
  const targetExt = checkedTarget(run, item);
  if (targetExt === null) return;
  const attempt: Attempt = { item, targetExt, output: null };
  updateItem(queue.store, item.id, { state: "running", pct: 0, error: undefined, leftover: undefined, failure: undefined });
  try {
    const probe = await awaitProbe(queue, run, item);
    if (run.stop.requested) return await stopItem(queue, attempt);
    const probed = checkProbe(run, item, probe);
    const facts = jobFacts(run, attempt, probed);
    attempt.output = await claimOutputName(run, attempt, facts);
    if (run.stop.requested) return await stopItem(queue, attempt);
    const job: ConversionJob = { ...facts, input: item.path, output: attempt.output };
    // The length of the streams written, as the output will hold them: progress and the check of the output count on it.
    const planned = keptSeconds(job);
    const end = await runEngine(queue, run, job, item.id, planned);
    if (end.cancelled) return await stopItem(queue, attempt);
    const size = await checkOutput(run, attempt, job.output, planned, end.written);
    finishItem(queue, run, attempt, job.output, size);
  } catch (error) {
    await failItem(queue, run, attempt, error);
  }
}

// The target's extension as the plan has it, or null: an item the plan refuses is left as it is.
function checkedTarget({ plan }: Run, item: QueueItem): string | null {
  const target = checkTarget(item.from, targetFormats(plan), plan, item.probe);
  return "ext" in target ? target.ext : null;
}

// The item's probe: the work list's, else one the intake has stored since the
// run started, else the intake's on its way (waited for rather than made a
// second time; Stop ends the wait, not that probe), else the run's own.
// Null: a probe that did not answer within its limit.
async function awaitProbe(queue: QueueParts, run: Run, item: QueueItem): Promise<ProbeInfo | null> {
  const known = item.probe ?? currentItem(queue.store, item.id)?.probe ?? null;
  if (known !== null) return known;
  speakUp(run);
  const intakeProbe = queue.intake.probes.get(item.id);
  if (intakeProbe) return Promise.race([intakeProbe, run.stop.pressed.then(() => ({ ...emptyProbe }))]);
  return ownProbe(run.stop, item.path);
}

// A probe that never answers must not hold a Stop up: Stop cancels it, and
// its limit ends it otherwise.
async function ownProbe(stop: StopSignal, path: string): Promise<ProbeInfo | null> {
  if (stop.requested) return { ...emptyProbe };
  const job = nextJobId();
  stop.engineJob = job;
  try {
    return await probeWithin(path, job);
  } finally {
    stop.engineJob = null;
  }
}

// A probe made only now can show the plan cannot work (an empty trimmed part, say).
function checkProbe({ plan }: Run, item: QueueItem, probe: ProbeInfo | null): ProbeInfo {
  if (probe === null) throw new Error(translate(probeTimeoutText));
  const checked = checkTarget(item.from, targetFormats(plan), plan, probe);
  if (!("ext" in checked)) throw new WordedError(checked.reason);
  return probe;
}

// What the job is before it has its paths: the output's name is decided from it.
function jobFacts({ plan, encoders }: Run, { item, targetExt }: Attempt, probe: ProbeInfo) {
  return { from: item.from, to: targetExt, plan, encoders, duration: probe.duration, sourceKbps: probe.kbps, probe };
}

// A free name for the output, next to the source or in the plan's folder.
function claimOutputName({ plan }: Run, { item, targetExt }: Attempt, facts: ReturnType<typeof jobFacts>): Promise<string> {
  // The name is shortened where it would not fit the file system; the written name is shown when done.
  const base = decide({ ...facts, name: item.name }).base as string; // a name was given
  return uniquePath(plan.outDir ?? parentFolder(item.path), base, targetExt, item.path);
}

// The engine's run; the item's id is its job id, so Stop cancels it by that id.
async function runEngine(queue: QueueParts, run: Run, job: ConversionJob, id: string, planned: number): Promise<ConversionEnd> {
  run.stop.engineJob = id;
  try {
    // ffmpeg reports each moment twice (out_time_us, out_time_ms): the second changes nothing.
    const ending = convertFile(
      id,
      ffmpegArgs(job),
      job.output,
      planned,
      (pct) => {
        if (currentItem(queue.store, id)?.pct !== pct) updateItem(queue.store, id, { pct });
      },
      () => beQuiet(queue, run),
    );
    // The engine has been asked for: what changed since the last one ended is told now.
    speakUp(run);
    return await ending;
  } finally {
    run.stop.engineJob = null;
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
async function outputOutcome(path: string, said: WrittenOutput, isImage: boolean, beforeProbe: () => void): Promise<OutputOutcome> {
  const seconds = said.seconds ?? 0;
  if (said.size === 0) return { readable: false, seconds: 0, size: 0 };
  if (said.size !== null && (isImage || seconds > 0)) return { readable: true, seconds, size: said.size };
  beforeProbe();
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

// What the engine has written, checked: the file's size, or a failure thrown.
async function checkOutput(run: Run, { item, targetExt }: Attempt, output: string, planned: number, said: WrittenOutput): Promise<number> {
  const outcome = await outputOutcome(output, said, isImageFormat(canonicalFormat(targetExt)), () => speakUp(run));
  // ffmpeg can exit 0 and still leave a file nothing can read (a full disk at the trailer).
  if (!outcome.readable) throw new Error(unreadableOutputText);
  // A source cut short (a truncated recording) converts "well" to a part of its length.
  const short = shortOutputFailure(targetExt, planned, outcome.seconds);
  if (short !== null) throw new WordedError(short);
  // The engine writes a picture without the photo's date, camera and place: they are carried over after it.
  if (carriesPhotoMetadata(item, targetExt, run.plan)) return (await copyMetadata(item.path, output)).size;
  return outcome.size;
}

function finishItem(queue: QueueParts, run: Run, { item, targetExt }: Attempt, output: string, size: number): void {
  updateItem(queue.store, item.id, { state: "done", pct: 100, output, outSize: size });
  run.reports.completed(currentItem(queue.store, item.id) ?? item, targetExt);
}

// The output named for a stopped or failed item goes; one that could not be removed is named in the row.
async function discardPartial({ output }: Attempt): Promise<{ leftover?: string }> {
  if (output === null) return {};
  const left = await discardOutput(output);
  return left === null ? {} : { leftover: left };
}

async function stopItem(queue: QueueParts, attempt: Attempt): Promise<void> {
  const left = await discardPartial(attempt);
  updateItem(queue.store, attempt.item.id, { state: "stopped", pct: 0, ...left });
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function failItem(queue: QueueParts, run: Run, attempt: Attempt, error: unknown): Promise<void> {
  const { item, targetExt, output } = attempt;
  const left = await discardPartial(attempt);
  const message = messageOf(error);
  const failure = error instanceof WordedError ? error.failure : undefined;
  updateItem(queue.store, item.id, { state: "failed", pct: 0, error: message, failure, ...left });
  run.reports.failed({ ...item, state: "failed", pct: 0, error: message, failure }, targetExt, output);
}

export function createQueue(context: QueueContext): Queue {
  const queue: QueueParts = { store: createStore(emptyQueueState()), intake: newIntake(), context, run: null };
  const { store, intake } = queue;
  return {
    getState: store.get,
    subscribe: store.subscribe,
    updateItem: (id, patch) => updateItem(store, id, patch),
    setItems: (change) => setItems(store, change),
    addFiles: (paths) => addFiles(store, intake, paths),
    pendingItems: () => pendingOf(store.get().items, context.plan()),
    startQueue: () => startQueue(queue),
    stopQueue: () => stopQueue(queue),
    engineReady: () => engineReady(store, intake, context.os ?? currentOs),
    clearSkippedNotice: () => store.set({ skippedNotice: "" }),
    restore: (kept, notice) => restore(store, intake, kept, notice),
  };
}
