// Shapes the screens read.
import type { OutputPlan, PlannedResult } from "../conversion/planning";
import { failureWords } from "./FailureWords";

export type { OutputPlan, PlannedResult, ResultRow, SizeEstimate } from "../conversion/planning";
export type { ItemState, QueueItem } from "../conversion/queue";
export type { Kind as ItemKind } from "../conversion/planning";

/** Why the plan cannot convert its file, in the current language, or null. */
export function refusalReason(plan: OutputPlan | null | undefined): string | null {
  return plan && "reason" in plan ? failureWords(plan.reason) : null;
}

export function plannedOutput(plan: OutputPlan | null | undefined): PlannedResult | null {
  return plan && refusalReason(plan) === null ? (plan as PlannedResult) : null;
}
