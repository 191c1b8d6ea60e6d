// The page's one queue of files, the reports its runs send, and the ways files
// reach it: the Add dialog and a drop on the window.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { onDragDrop, openDialog } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { osName } from "../shell/os";
import type { EngineState } from "../conversion/engine";
import {
  createQueue,
  keepQueue,
  keptFormOf,
  lostQueue,
  restoredNoticeText,
  type Queue,
  type QueueItem,
  type QueueState,
} from "../conversion/queue";
import { audioFormats, imageFormats, videoFormats } from "../conversion/planning";
import { anonymizeError, autoReportError, eventDetail, modeLabel, sendEvent, systemDetails } from "../online/events";
import type { PageValuesStore } from "./pageValues";

// The Add dialog's first filter: the writable lists, then the readable extras.
export const addDialogExtensions: readonly string[] = [
  ...videoFormats,
  ...audioFormats,
  ...imageFormats,
  ...["mpeg", "jpeg", "heic", "heif", "tif", "m4b", "oga", "aif", "rm", "rmvb", "wmv", "asf", "f4v"],
];

// A run takes the plan and the values its reports hold from `values` as they are when it starts.
export function useQueue(values: PageValuesStore, engineState: EngineState): { queue: Queue; queueState: QueueState } {
  const queue = useMemo(
    () =>
      createQueue({
        plan: () => values.get().plan,
        reports: () => {
          const now = values.get();
          const mode = modeLabel(now.settings);
          const snapshot = {
            prefs: now.prefs,
            version: now.appVersion,
            mode,
            details: systemDetails({
              appVersion: now.appVersion,
              engineInfo: now.engineInfo,
              encoders: queue.getState().encoders,
              modeLabel: mode,
            }),
          };
          const current = () => values.get().prefs;
          return {
            completed(item, ext) {
              void sendEvent(snapshot.prefs, osName, "conversion_complete", { detail: eventDetail(item.from, ext, snapshot.mode) }, current);
            },
            failed(item, ext, outputPath) {
              const error = anonymizeError(item, { ext }, outputPath ?? undefined);
              void sendEvent(snapshot.prefs, osName, "conversion_failed", {
                detail: eventDetail(item.from, ext, snapshot.mode),
                error,
              }, current);
              void autoReportError(snapshot.prefs, error, snapshot.version, snapshot.details, current);
            },
          };
        },
      }),
    [],
  );
  const [queueState, setQueueState] = useState<QueueState>(queue.getState());
  useEffect(() => queue.subscribe(() => setQueueState(queue.getState())), [queue]);

  useEffect(() => {
    if (engineState === "ready") queue.engineReady();
  }, [engineState, queue]);

  return { queue, queueState };
}

/**
 * The list lives on in the program for as long as it runs: a page loaded again
 * after its web process ended (a crash, its memory limit) gets the list back,
 * done files and all, with a notice that says what happened. Sent only when
 * something other than a percentage changed.
 */
// The program's copy of the list is the whole list, written out and read in
// again at each send: with hundreds of files, sending it at every change costs
// more than the files' own conversions. A change is sent at once when the last
// send is this old (longer for a long list, whose send costs more), otherwise
// together with the changes after it once it is.
export const keptQueueInterval = 250;

/** How long after one send the next may go, for a list of `count` files. */
export function keptQueueWait(count: number): number {
  return keptQueueInterval * Math.max(1, count / 100);
}

// Whether two lists keep the same (keptFormOf): items are replaced, never
// changed in place, so only the ones replaced are written out to compare.
function sameKept(before: readonly QueueItem[], after: readonly QueueItem[]): boolean {
  if (before.length !== after.length) return false;
  for (let i = 0; i < after.length; i++) {
    if (before[i] === after[i]) continue;
    if (JSON.stringify(keptFormOf(before[i])) !== JSON.stringify(keptFormOf(after[i]))) return false;
  }
  return true;
}

export function useKeptQueue(queue: Queue, items: readonly QueueItem[]): void {
  const sent = useRef<readonly QueueItem[]>([]);
  const latest = useRef(items);
  latest.current = items;
  const lastSent = useRef(Number.NEGATIVE_INFINITY);
  const waiting = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    void lostQueue().then((kept) => {
      if (kept !== null && kept.length > 0) queue.restore(kept, translate(restoredNoticeText));
    });
  }, [queue]);
  useEffect(() => {
    const send = () => {
      waiting.current = null;
      const now = latest.current;
      if (sameKept(sent.current, now)) return;
      sent.current = now;
      lastSent.current = Date.now();
      void keepQueue(now.map(keptFormOf));
    };
    if (waiting.current !== null) return;
    const wait = lastSent.current + keptQueueWait(items.length) - Date.now();
    if (wait <= 0) send();
    else waiting.current = setTimeout(send, wait);
  }, [items]);
  useEffect(() => () => {
    if (waiting.current !== null) clearTimeout(waiting.current);
  }, []);
}

export async function chooseFiles(queue: Queue): Promise<void> {
  try {
    const chosen = await openDialog({
      multiple: true,
      filters: [
        { name: translate("Videos, audio and images"), extensions: [...addDialogExtensions] },
        { name: translate("All files"), extensions: ["*"] },
      ],
    });
    if (chosen === null) return;
    void queue.addFiles(Array.isArray(chosen) ? chosen : [chosen]);
  } catch {
    // a dialog that cannot open adds nothing
  }
}

/** Files dropped on the window join the queue; true while a drag is over it. */
export function useDroppedFiles(queue: Queue): boolean {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void onDragDrop((event) => {
      if (event.type === "enter" || event.type === "over") {
        setDragging(true);
        return;
      }
      setDragging(false);
      if (event.type === "drop") void queue.addFiles(event.paths);
    }).then(
      (stop) => {
        if (gone) stop();
        else unlisten = stop;
      },
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [queue]);
  return dragging;
}
