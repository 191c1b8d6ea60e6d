// What a screen reader is told of a run without moving the focus: the running
// file's progress at a calm pace, and each failure once, with its sentence.
// Both regions stay in the page from the start and only their text changes,
// which is what WebKitGTK passes on to a screen reader as a live change. They
// carry no role of their own: the window's notices are its status and alerts.
import { useEffect, useRef, useState } from "preact/hooks";
import { announceToScreenReader } from "../shell/bridge";
import { translate } from "../shell/i18n";
import { failureSentence } from "./FailureWords";
import { progressWords } from "./FileList";
import type { QueueItem } from "./types";

/** The percentages at which the running file's progress is told. */
export const progressStep = 25;

export interface Announcement {
  progress: string | null;
  failure: string | null;
}

interface Seen {
  states: Map<string, QueueItem["state"]>;
  // the running item and the last step told for it
  step: string;
}

/** What changed since `seen` that is worth saying, and `seen` brought up to date. */
export function announce(items: readonly QueueItem[], seen: Seen): Announcement {
  let failure: string | null = null;
  let progress: string | null = null;
  for (const item of items) {
    const before = seen.states.get(item.id);
    if (item.state === "failed" && before !== undefined && before !== "failed") {
      const sentence = failureSentence(item) ?? item.error ?? "";
      failure = translate("{name} failed: {error}", { name: item.name, error: sentence });
    }
    seen.states.set(item.id, item.state);
  }
  const running = items.find((item) => item.state === "running");
  if (running) {
    const pct = Math.floor((Number.isFinite(running.pct) ? Math.max(0, running.pct) : 0) / progressStep) * progressStep;
    const step = `${running.id}:${pct}`;
    if (step !== seen.step) {
      seen.step = step;
      // the start is told by the footer's count; the steps after it here
      if (pct > 0) progress = `${running.name}, ${progressWords(pct)}`;
    }
  } else {
    seen.step = "";
  }
  return { progress, failure };
}

// A text said again (the same file failing twice) must still change the region.
function renewed(previous: string, next: string): string {
  return previous === next ? `${next}\u00a0` : next;
}

/** The texts to tell now: each region's latest text. */
export function useAnnouncements(items: readonly QueueItem[]): { progress: string; failure: string } {
  const seen = useRef<Seen>({ states: new Map(), step: "" });
  const [progress, setProgress] = useState("");
  const [failure, setFailure] = useState("");
  useEffect(() => {
    const said = announce(items, seen.current);
    if (said.progress !== null) setProgress((previous) => renewed(previous, said.progress!));
    if (said.failure !== null) setFailure((previous) => renewed(previous, said.failure!));
  }, [items]);
  return { progress, failure };
}

export function LiveAnnouncements({ progress, failure }: { progress: string; failure: string }) {
  return (
    <>
      <div id="announce-progress" class="sr-only" aria-live="polite" aria-atomic="true">
        {progress}
      </div>
      <div id="announce-failure" class="sr-only" aria-live="assertive" aria-atomic="true">
        {failure}
      </div>
    </>
  );
}

/** What the footer counts: the run's position while converting, else the files done. */
export interface FooterCount {
  converting: boolean;
  index: number;
  total: number;
  done: number;
}

/** The footer's text for `count`. */
export function footerText({ converting, index, total, done }: FooterCount): string {
  if (converting) return translate("Converting {n} of {total}", { n: index, total });
  return done > 0 ? translate("{n} converted", { n: done }) : "";
}

/**
 * The footer's text to say when the count went from `before` to `now`, or
 * null: each step of a run once, and the count of files done as it ends. A
 * count that changes outside a run (files removed) is the user's own doing,
 * and the first count seen is not news.
 */
export function footerAnnouncement(before: FooterCount | null, now: FooterCount): string | null {
  if (before === null) return null;
  let changed: boolean;
  if (now.converting) changed = !before.converting || before.index !== now.index || before.total !== now.total;
  else changed = before.converting;
  const text = changed ? footerText(now) : "";
  return text === "" ? null : text;
}

/**
 * Says the footer's count as a run moves on. The footer's own region is
 * polite for readers that follow a page's live regions; Orca over WebKitGTK
 * follows none, so the window says it too.
 */
export function useFooterAnnouncements(count: FooterCount): void {
  const before = useRef<FooterCount | null>(null);
  const { converting, index, total, done } = count;
  useEffect(() => {
    const now = { converting, index, total, done };
    const text = footerAnnouncement(before.current, now);
    before.current = now;
    if (text !== null) void announceToScreenReader(text).catch(() => {});
  }, [converting, index, total, done]);
}
