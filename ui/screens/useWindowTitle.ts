// The window title carries the running file's progress, in steps calm enough
// that a screen reader, which says each new title, still lets every other
// word through.
import { useEffect, useState } from "preact/hooks";
import { setWindowTitle } from "../shell/bridge";
import type { QueueItem } from "../conversion/queue";

/** The percentages the title moves in. */
export const titleStep = 10;

/** The title for the running item's progress, or the bare name when none runs. */
export function windowTitle(runningPct: number | null): string {
  if (runningPct === null) return "Vantorel";
  const pct = Number.isFinite(runningPct) ? Math.min(100, Math.max(0, runningPct)) : 0;
  return `Vantorel (${Math.floor(pct / titleStep) * titleStep}%)`;
}

/** How long a failure stays in the title, long enough to be said whole. */
export const failureTitleMs = 6_000;

/**
 * The title, and for a few seconds after a failure, the failure itself: a
 * screen reader says each new window title, where it says nothing of a page's
 * live regions (Orca over WebKitGTK), so a failure is heard there once.
 */
export function useWindowTitle(running: QueueItem | undefined, failure = ""): void {
  const [told, setTold] = useState("");
  useEffect(() => {
    if (failure.trim() === "") return;
    setTold(failure.trim());
    const timer = setTimeout(() => setTold(""), failureTitleMs);
    return () => clearTimeout(timer);
  }, [failure]);
  const title = told !== "" ? `${told} – Vantorel` : windowTitle(running ? running.pct : null);
  useEffect(() => {
    void setWindowTitle(title).catch(() => {});
  }, [title]);
}
