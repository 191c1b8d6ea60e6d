// What the feedback dialog shows for each type; translated when drawn.
import { markForTranslation } from "../shell/i18n";
import type { FeedbackPayload } from "./feedback";

export type FeedbackType = FeedbackPayload["type"];

export interface FeedbackTexts {
  title: string;
  placeholder: string;
  send: string;
}

export const feedbackTexts: Readonly<Record<FeedbackType, FeedbackTexts>> = {
  suggestion: {
    title: markForTranslation("Suggest a feature"),
    placeholder: markForTranslation(
      "What would make Vantorel more useful for you? For example a format, an option or a shortcut.",
    ),
    send: markForTranslation("Send suggestion"),
  },
  bug_report: {
    title: markForTranslation("Report a bug"),
    placeholder: markForTranslation(
      "What did you do, what happened, and what did you expect? The file type and settings help a lot.",
    ),
    send: markForTranslation("Send report"),
  },
};

// The server refuses shorter messages; the button waits for this many.
export const minimumMessageLength = 10;
export const maximumMessageLength = 5000;

export function canSendMessage(message: string): boolean {
  return message.trim().length >= minimumMessageLength;
}
