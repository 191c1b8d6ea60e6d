import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { createDialogFocus } from "../shell/dialogFocus";
import { applyLanguage, loadTableFor, translate } from "../shell/i18n";
import "../i18n";
import { fakeBridgeForEachTest, type PendingCall, heardAnnouncements } from "../test-support/fakeBridge";
import { FeedbackDialog, type FeedbackDialogProps } from "./FeedbackDialog";
import { feedbackTexts } from "./feedbackTexts";

const system = "Vantorel 2026.1216.712\nSystem: linux, X11; Linux x86_64\nFFmpeg 7.1\nHardware encoders: none\nMode: convert, language: en";

const bridge = fakeBridgeForEachTest();

function show(patch: Partial<FeedbackDialogProps> = {}) {
  // what the dialog tells a screen reader as it opens is checked on its own below
  bridge.auto.set("plugin:window|announce", () => null);
  const props: FeedbackDialogProps = { initialType: "suggestion", version: "2026.1216.712", system, onClose: vi.fn(), ...patch };
  return { ...render(<FeedbackDialog {...props} />), props };
}

const messageBox = () => screen.getByRole("textbox", { name: "Your message" }) as HTMLTextAreaElement;
const emailField = () => screen.getByRole("textbox", { name: "Your email, if you'd like a reply (optional)" }) as HTMLInputElement;
const sendButton = () => screen.getByRole("button", { name: /^(Send suggestion|Send report|Sending…)$/ }) as HTMLButtonElement;
const type = (field: HTMLInputElement | HTMLTextAreaElement, text: string) => fireEvent.input(field, { target: { value: text } });

// Submits and waits until the page has posted and rendered what follows.
async function send(): Promise<PendingCall> {
  fireEvent.click(sendButton());
  let call: PendingCall | undefined;
  await act(async () => {
    call = await bridge.next("api_post");
  });
  return call!;
}

async function answer(call: PendingCall, status: number | "offline") {
  await act(async () => {
    if (status === "offline") call.reject("error sending request");
    else call.resolve({ status, body: null });
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("FeedbackDialog", () => {
  it("enables sending at ten characters after trimming", () => {
    show();
    const cases: Array<[string, boolean]> = [
      ["", false],
      ["          ", false],
      ["  123456789  ", false],
      ["1234567890", true],
      ["\n 1234567890 \t", true],
    ];
    for (const [text, enabled] of cases) {
      type(messageBox(), text);
      expect([text, !sendButton().disabled]).toEqual([text, enabled]);
    }
  });

  it("posts the trimmed message with the details, and thanks the sender", async () => {
    show();
    expect(document.activeElement).toBe(messageBox());
    type(messageBox(), "  Please add AV1 presets \n");
    type(emailField(), " ann@example.org ");
    const call = await send();
    expect(call.args).toEqual({
      path: "/api/desktop/feedback",
      body: {
        type: "suggestion",
        message: "Please add AV1 presets",
        email: "ann@example.org",
        version: "2026.1216.712",
        system,
      },
    });
    expect(sendButton().textContent).toBe("Sending…");
    expect(sendButton().disabled).toBe(true);
    fireEvent.click(sendButton());
    fireEvent.submit(sendButton().form!);

    await answer(call, 200);
    expect(bridge.calls.filter((c) => c.cmd === "api_post")).toHaveLength(0); // one send only
    expect(screen.getByRole("dialog", { name: "Suggestion sent" })).toBeTruthy();
    expect(screen.getByText("Thanks. Every message is read, and replies go to ann@example.org.")).toBeTruthy();
    const close = screen.getByRole("button", { name: "Close" });
    expect(document.activeElement).toBe(close);
  });

  it("sends an e-mail of spaces as null and thanks without an address", async () => {
    const { props } = show({ initialType: "bug_report" });
    type(messageBox(), "It crashed on a 4K file");
    type(emailField(), "   ");
    const call = await send();
    expect(call.args.body).toMatchObject({ type: "bug_report", email: null });
    await answer(call, 200);
    expect(screen.getByRole("heading", { name: "Report sent" })).toBeTruthy();
    expect(screen.getByText("Thanks. Every message is read.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(props.onClose).toHaveBeenCalledOnce();
  });

  it.each([
    [201, "Sending failed (HTTP 201). Try again later."],
    [422, "Write at least 10 characters, and check the email address."],
    [429, "Too many messages sent. Try again in an hour."],
    ["offline" as const, "Couldn't reach vantorel.example. Check your internet connection and try again."],
  ])("stays open for editing after an answer of %s, with its message", async (status, message) => {
    show();
    type(messageBox(), "Please add AV1 presets");
    type(emailField(), "ann@example.org");
    await answer(await send(), status);
    expect(screen.getByText(message)).toBeTruthy();
    expect(messageBox().value).toBe("Please add AV1 presets");
    expect(emailField().value).toBe("ann@example.org");
    expect(sendButton().textContent).toBe("Send suggestion");
    expect(sendButton().disabled).toBe(false);

    // Sending again clears the message while it runs.
    const retry = await send();
    expect(screen.queryByText(message)).toBeNull();
    await answer(retry, 200);
    expect(screen.getByText("Thanks. Every message is read, and replies go to ann@example.org.")).toBeTruthy();
  });

  it("shows the details as they would be sent, and leaves them out when unticked", async () => {
    const { rerender, props } = show();
    fireEvent.click(screen.getByRole("button", { name: "See what is sent" }));
    expect(document.querySelector("pre")!.textContent).toBe(system);
    expect(screen.getByText("No files and no file names are sent.")).toBeTruthy();

    // The details follow the main window's values.
    rerender(<FeedbackDialog {...props} system={system + "\nError: MOV to MP4: boom"} />);
    expect(document.querySelector("pre")!.textContent).toBe(system + "\nError: MOV to MP4: boom");

    fireEvent.click(screen.getByRole("checkbox", { name: "Include app and system details" }));
    expect(document.querySelector("pre")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Hide" }));
    expect(document.querySelector("pre")).toBeNull();

    type(messageBox(), "Please add AV1 presets");
    const call = await send();
    expect(call.args.body).toMatchObject({ system: "" });
  });

  it("switches type without losing the text", async () => {
    show({ initialType: "bug_report" });
    expect(screen.getByRole("radio", { name: "Report a bug" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radiogroup", { name: "Feedback type" })).toBeTruthy();
    expect(messageBox().placeholder).toBe(feedbackTexts.bug_report.placeholder);
    type(messageBox(), "Batch renaming would help");

    fireEvent.click(screen.getByRole("radio", { name: "Suggest a feature" }));
    expect(screen.getByRole("dialog", { name: "Suggest a feature" })).toBeTruthy();
    expect(messageBox().placeholder).toBe(feedbackTexts.suggestion.placeholder);
    expect(messageBox().value).toBe("Batch renaming would help");
    expect(sendButton().textContent).toBe("Send suggestion");
    const call = await send();
    expect(call.args.body).toMatchObject({ type: "suggestion", message: "Batch renaming would help" });
  });

  it("takes at most 5000 characters", async () => {
    show();
    type(messageBox(), "x".repeat(6000));
    expect(messageBox().maxLength).toBe(5000);
    expect(messageBox().value).toHaveLength(5000);
    const call = await send();
    expect((call.args.body as { message: string }).message).toHaveLength(5000);
  });

  it("submits from the Enter key of the e-mail field only while sending is allowed", async () => {
    show();
    type(emailField(), "ann@example.org");
    fireEvent.submit(emailField().form!);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(bridge.calls).toHaveLength(0);
    type(messageBox(), "Please add AV1 presets");
    fireEvent.submit(emailField().form!);
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(bridge.calls.map((c) => c.cmd)).toEqual(["api_post"]);
  });

  it("closes on Escape, a press on the backdrop and Cancel, and drops the outcome of a send still running", async () => {
    const { props, container, unmount } = show();
    fireEvent.mouseDown(screen.getByRole("dialog"));
    fireEvent.mouseDown(messageBox());
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(container.firstElementChild!);
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(props.onClose).toHaveBeenCalledTimes(3);

    type(messageBox(), "Please add AV1 presets");
    const call = await send();
    act(() => unmount());
    await answer(call, 422);
    expect(container.textContent).toBe("");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });
});

// Orca 43 takes the message box's focus silently when WebKitGTK reports its
// caret first, so the dialog says its own name and first field as it opens.
describe("FeedbackDialog, said as it opens", () => {
  afterEach(() => applyLanguage("en"));

  it("tells the window its name and first field once, in the current language, and not again when rebuilt", async () => {
    const told = heardAnnouncements(bridge);
    const focus = createDialogFocus();
    const props: FeedbackDialogProps = { initialType: "bug_report", version: "2026.1216.712", system, onClose: vi.fn(), focus };
    const first = render(<FeedbackDialog {...props} />);
    await act(async () => {});
    // a change of language draws the open dialog anew, with the same memory
    first.unmount();
    await loadTableFor("fr");
    applyLanguage("fr");
    render(<FeedbackDialog {...props} />);
    await act(async () => {});
    expect(told).toEqual(["Report a bug dialog. Your message"]);

    cleanup();
    render(<FeedbackDialog {...props} focus={createDialogFocus()} initialType="suggestion" />);
    await act(async () => {});
    expect(told[1]).toBe(translate("{name} dialog. {field}", { name: translate("Suggest a feature"), field: translate("Your message") }));
    expect(told[1]).toMatch(/^Boîte de dialogue /);
  });
});
