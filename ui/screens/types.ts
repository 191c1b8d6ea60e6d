// Shapes the screens read. `QueueItem` mirrors the queue's own type until the
// queue module exports it; switch the import then.
import type { ProbeInfo } from "../conversion/engineBridge";
import type { OutputPlan, PlannedResult } from "../conversion/planning";

export type { OutputPlan, PlannedResult, ResultRow, SizeEstimate } from "../conversion/planning";

export type ItemKind = "video" | "audio" | "image";
export type ItemState = "ready" | "running" | "done" | "failed" | "stopped";

export interface QueueItem {
  id: string;
  path: string;
  name: string;
  from: string;
  kind: ItemKind;
  probe: ProbeInfo | null;
  state: ItemState;
  pct: number;
  output?: string;
  outSize?: number;
  error?: string;
}

export function refusalReason(plan: OutputPlan | null | undefined): string | null {
  return plan && "reason" in plan && typeof plan.reason === "string" ? plan.reason : null;
}

export function plannedOutput(plan: OutputPlan | null | undefined): PlannedResult | null {
  return plan && refusalReason(plan) === null ? (plan as PlannedResult) : null;
}
