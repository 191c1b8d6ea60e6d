// The window's keyboard shortcuts. They rest while a dialog is open; a text
// field keeps its own keys, every other control (a select, a slider, a check
// box, a button) lets the shortcuts through.
import { useEffect } from "preact/hooks";

export interface ShortcutActions {
  /** A dialog is open: the keys are its own. */
  dialogOpen: boolean;
  converting: boolean;
  engineReady: boolean;
  hasSelection: boolean;
  addFiles(): void;
  startQueue(): void;
  stopQueue(): void;
  openSettings(): void;
  selectAll(): void;
  removeSelected(): void;
  clearSelection(): void;
}

// Input types whose keys edit text: Ctrl+A, Backspace and Delete are theirs.
const textInputTypes = new Set(["", "text", "search", "email", "url", "tel", "password", "number"]);

/** Whether `target` is a field a person types text into. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target.closest("textarea") !== null) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  const input = target.closest("input");
  return input !== null && textInputTypes.has((input.getAttribute("type") ?? "").toLowerCase());
}

// A select, slider, check box or radio: the plain keys (Backspace, Delete,
// Escape) stay theirs, the shortcuts with a modifier act.
function isFormControl(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest("input, select, textarea") !== null;
}

export function useShortcuts(actions: ShortcutActions): void {
  // The handler is replaced after every render so it acts on current state.
  useEffect(() => {
    const { dialogOpen, converting, engineReady, hasSelection } = actions;
    function onKey(event: KeyboardEvent) {
      if (dialogOpen || isTextField(event.target)) return;
      const modifier = event.ctrlKey || event.metaKey;
      const key = event.key;
      if (modifier && (key === "o" || key === "O")) {
        event.preventDefault();
        actions.addFiles();
      } else if (modifier && key === "Enter") {
        // prevented as well on a select, whose own Enter would open its menu
        event.preventDefault();
        if (converting) actions.stopQueue();
        else if (engineReady) actions.startQueue();
      } else if (modifier && key === ",") {
        event.preventDefault();
        if (engineReady) actions.openSettings();
      } else if (modifier && (key === "a" || key === "A")) {
        event.preventDefault();
        actions.selectAll();
      } else if (isFormControl(event.target)) {
        return;
      } else if ((key === "Delete" || key === "Backspace") && hasSelection && !converting) {
        event.preventDefault();
        actions.removeSelected();
      } else if (key === "Escape") {
        actions.clearSelection();
      }
    }
    // Bubbling: a control's default action (a select opening its menu on
    // Enter) runs after the dispatch, so preventing it here still holds.
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
}
