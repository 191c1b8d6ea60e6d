// The window title carries the running file's progress, in steps calm enough
// that a screen reader, which says each new title, still lets every other
// word through.
import { useEffect } from "preact/hooks";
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

export function useWindowTitle(running: QueueItem | undefined): void {
  const title = windowTitle(running ? running.pct : null);
  useEffect(() => {
    void setWindowTitle(title).catch(() => {});
  }, [title]);
}
