// Shapes the screens read.
import type { OutputPlan, PlannedResult } from "../conversion/planning";

export type { OutputPlan, PlannedResult, ResultRow, SizeEstimate } from "../conversion/planning";
export type { ItemState, QueueItem } from "../conversion/queue";
export type { Kind as ItemKind } from "../conversion/planning";

export function refusalReason(plan: OutputPlan | null | undefined): string | null {
  return plan && "reason" in plan && typeof plan.reason === "string" ? plan.reason : null;
}

export function plannedOutput(plan: OutputPlan | null | undefined): PlannedResult | null {
  return plan && refusalReason(plan) === null ? (plan as PlannedResult) : null;
}
