// The window title carries the running file's progress.
import { useEffect } from "preact/hooks";
import { setWindowTitle } from "../shell/bridge";
import type { QueueItem } from "../conversion/queue";

export function useWindowTitle(running: QueueItem | undefined): void {
  const titlePct = running ? Math.floor(running.pct) : null;
  useEffect(() => {
    void setWindowTitle(titlePct === null ? "Vantorel" : `Vantorel (${titlePct}%)`).catch(() => {});
  }, [titlePct]);
}
