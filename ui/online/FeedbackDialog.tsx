// Where the user writes a suggestion or a bug report to the vendor.
import { useEffect, useRef, useState } from "preact/hooks";
import { markForTranslation, translate } from "../shell/i18n";
import { SegmentedControl } from "../shell/SegmentedControl";
import { announceToScreenReader } from "../shell/bridge";
import { useDialogFocus, useOwnDialogFocus, type DialogFocus } from "../shell/dialogFocus";
import { sendFeedback } from "./feedback";
import { canSendMessage, feedbackTexts, maximumMessageLength, type FeedbackType } from "./feedbackTexts";

export const exampleEmail = "name@example.com";

export interface FeedbackDialogProps {
  initialType: FeedbackType;
  version: string;
  // Read on every render, so the details follow the main window's current values.
  system: string;
  onClose: () => void;
  // What was typed and not sent yet, kept by the App root across closings.
  draft?: FeedbackDraft;
  // kept by the App root while the dialog is open
  focus?: DialogFocus;
}

// The typed text of a message not sent yet: a dialog closed by mistake (Escape,
// a press beside it) gives it back the next time it opens, until it is sent.
export interface FeedbackDraft {
  message: string;
  email: string;
}

export function createFeedbackDraft(): FeedbackDraft {
  return { message: "", email: "" };
}

type Phase = "editing" | "sending" | "sent";

const typeOptions: ReadonlyArray<readonly [FeedbackType, string]> = [
  ["suggestion", feedbackTexts.suggestion.title],
  ["bug_report", feedbackTexts.bug_report.title],
];

function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function FeedbackDialog({ initialType, version, system, onClose, draft: givenDraft, focus }: FeedbackDialogProps) {
  const ownDraft = useRef<FeedbackDraft | null>(null);
  const draft = givenDraft ?? (ownDraft.current ??= createFeedbackDraft());
  const [type, setType] = useState<FeedbackType>(initialType);
  const [message, setMessage] = useState(draft.message);
  const [email, setEmail] = useState(draft.email);
  const [includeDetails, setIncludeDetails] = useState(true);
  const [detailsShown, setDetailsShown] = useState(false);
  const [phase, setPhase] = useState<Phase>("editing");
  const [error, setError] = useState("");

  const messageBox = useRef<HTMLTextAreaElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  // Guards against a second submit before the first one has re-rendered.
  const inFlight = useRef(false);
  // A send still running when the dialog closes ends unseen.
  const mounted = useRef(true);
  const close = useRef(onClose);
  close.current = onClose;
  const dialog = useRef<HTMLDivElement>(null);
  const focusMemory = useOwnDialogFocus(focus);
  // Whether this drawing opens the dialog, not one rebuilt by a change of language.
  const opening = useRef(!focusMemory.recorded);
  useDialogFocus(dialog, focusMemory, () => messageBox.current);
  // Orca 43 takes a text area's focus silently when WebKitGTK reports its
  // caret first, and then never says the dialog it is in; so the dialog says
  // its name and its first field itself, once, as it opens.
  useEffect(() => {
    if (!opening.current) return;
    const words = translate("{name} dialog. {field}", { name: translate(feedbackTexts[initialType].title), field: translate("Your message") });
    void announceToScreenReader(words).catch(() => {});
  }, []);

  useEffect(() => {
    mounted.current = true;
    function onKey(event: KeyboardEvent) {
      if (event.key === "Escape") close.current();
    }
    window.addEventListener("keydown", onKey);
    return () => {
      mounted.current = false;
      window.removeEventListener("keydown", onKey);
    };
  }, []);

  useEffect(() => {
    if (phase === "sent") closeButton.current?.focus();
  }, [phase]);

  const texts = feedbackTexts[type];
  const sendEnabled = phase === "editing" && canSendMessage(message);

  async function submit(event: Event) {
    event.preventDefault();
    if (inFlight.current || !sendEnabled) return;
    inFlight.current = true;
    setPhase("sending");
    setError("");
    try {
      await sendFeedback({
        type,
        message: message.trim(),
        email,
        version,
        system: includeDetails ? system : "",
      });
      // a sent message is no draft any more, also when the dialog was closed meanwhile
      Object.assign(draft, createFeedbackDraft());
      if (mounted.current) setPhase("sent");
    } catch (failure) {
      if (mounted.current) {
        setPhase("editing");
        setError(failureText(failure));
      }
    } finally {
      inFlight.current = false;
    }
  }

  function onMessageInput(event: Event) {
    const box = event.currentTarget as HTMLTextAreaElement;
    // The attribute stops typing; text set in other ways is cut here.
    const text = box.value.slice(0, maximumMessageLength);
    if (box.value !== text) box.value = text;
    draft.message = text;
    setMessage(text);
  }

  const repliedTo = email.trim();

  return (
    <div
      class="fixed inset-0 z-50 flex justify-center items-start pt-16 bg-black/25"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      {/* A form may not carry the dialog role itself, so the dialog wraps it. */}
      <div
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby="feedback-title"
        class="w-[480px] max-h-[calc(100vh-80px)] flex flex-col rounded-xl bg-window border border-line shadow-[0_20px_60px_rgb(0_0_0/0.3)]"
      >
        {/* In a short window the body scrolls and the buttons stay in view. */}
        <form class="flex flex-col min-h-0" onSubmit={submit}>
          {phase === "sent" ? (
            <div class="p-5 min-h-0 overflow-y-auto">
              <h2 id="feedback-title" class="text-[15px] font-semibold">
                {translate(type === "bug_report" ? "Report sent" : "Suggestion sent")}
              </h2>
              <p class="mt-1 text-muted">
                {repliedTo !== ""
                  ? translate("Thanks. Every message is read, and replies go to {email}.", { email: repliedTo })
                  : translate("Thanks. Every message is read.")}
              </p>
              <div class="mt-4 flex justify-end">
                <button ref={closeButton} type="button" class="btn btn-primary" onClick={onClose}>
                  {translate("Close")}
                </button>
              </div>
            </div>
          ) : (
            <>
              <div class="px-5 pt-5 pb-1 min-h-0 overflow-y-auto">
                <div class="mb-4 flex">
                  <SegmentedControl value={type} options={typeOptions} label={markForTranslation("Feedback type")} onChange={setType} />
                </div>
                <h2 id="feedback-title" class="sr-only">
                  {translate(texts.title)}
                </h2>
                <textarea
                  ref={messageBox}
                  class="field w-full h-auto py-1.5 resize-none leading-snug select-text"
                  rows={6}
                  maxLength={maximumMessageLength}
                  placeholder={translate(texts.placeholder)}
                  aria-label={translate("Your message")}
                  aria-describedby="feedback-title"
                  value={message}
                  onInput={onMessageInput}
                />
                <label class="mt-3 block">
                  <span class="block mb-1 text-[12px] text-muted">{translate("Your email, if you'd like a reply (optional)")}</span>
                  <input
                    type="email"
                    class="field w-full select-text"
                    placeholder={exampleEmail}
                    value={email}
                    onInput={(event) => {
                      draft.email = event.currentTarget.value;
                      setEmail(event.currentTarget.value);
                    }}
                  />
                </label>
                <div class="mt-3 text-[12px]">
                  <div class="flex items-center gap-2">
                    <label class="flex items-center gap-1.5">
                      <input
                        type="checkbox"
                        checked={includeDetails}
                        onChange={(event) => setIncludeDetails(event.currentTarget.checked)}
                      />
                      {translate("Include app and system details")}
                    </label>
                    <button
                      type="button"
                      class="text-accent hover:underline"
                      aria-expanded={detailsShown}
                      onClick={() => setDetailsShown((shown) => !shown)}
                    >
                      {translate(detailsShown ? "Hide" : "See what is sent")}
                    </button>
                  </div>
                  {detailsShown && (
                    <>
                      <pre class="mt-2 max-h-28 overflow-auto whitespace-pre-wrap break-words select-text p-2 text-[11px] text-muted bg-pane border border-line rounded-md">
                        {system}
                      </pre>
                      <p class="mt-1 text-faint">{translate("No files and no file names are sent.")}</p>
                    </>
                  )}
                </div>
                {error !== "" && <p class="mt-3 text-[12px] text-bad">{error}</p>}
              </div>
              <div class="px-5 pt-3 pb-5 flex justify-end gap-2 shrink-0">
                <button type="button" class="btn btn-bordered" onClick={onClose}>
                  {translate("Cancel")}
                </button>
                <button type="submit" class="btn btn-primary" disabled={!sendEnabled}>
                  {phase === "sending" ? translate("Sending…") : translate(texts.send)}
                </button>
              </div>
            </>
          )}
        </form>
      </div>
    </div>
  );
}
