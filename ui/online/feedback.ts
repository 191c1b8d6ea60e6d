// Sends feedback and bug reports, and turns the server's answer into the one
// message the user reads.
import { translate } from "../shell/i18n";
import { apiPost, feedbackPath, type ApiResponse } from "./api";
import { webDomain } from "./site";

export interface FeedbackPayload {
  type: "suggestion" | "bug_report";
  message: string;
  email: string;
  version: string;
  system: string;
  automatic?: true;
}

export function unreachableMessage(): string {
  return translate("Couldn't reach " + webDomain + ". Check your internet connection and try again.");
}

export function statusMessage(status: number): string {
  if (status === 422) return translate("Write at least 10 characters, and check the email address.");
  if (status === 429) return translate("Too many messages sent. Try again in an hour.");
  return translate("Sending failed (HTTP {status}). Try again later.", { status });
}

// Resolves on status 200 only; otherwise rejects with an Error whose message
// is the translated text to show. The proxy's own error text is never shown.
export async function sendFeedback(payload: FeedbackPayload): Promise<void> {
  const email = String(payload.email ?? "").trim();
  let answer: ApiResponse;
  try {
    answer = await apiPost(feedbackPath, { ...payload, email: email === "" ? null : email });
  } catch {
    throw new Error(unreachableMessage());
  }
  if (answer?.status === 200) return;
  throw new Error(statusMessage(answer?.status));
}
