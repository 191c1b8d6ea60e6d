// The window's keyboard shortcuts. They rest while a dialog is open or a text
// field has the keys.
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

function isTextField(target: EventTarget | null): boolean {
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
        event.preventDefault();
        if (converting) actions.stopQueue();
        else if (engineReady) actions.startQueue();
      } else if (modifier && key === ",") {
        event.preventDefault();
        if (engineReady) actions.openSettings();
      } else if (modifier && (key === "a" || key === "A")) {
        event.preventDefault();
        actions.selectAll();
      } else if ((key === "Delete" || key === "Backspace") && hasSelection && !converting) {
        event.preventDefault();
        actions.removeSelected();
      } else if (key === "Escape") {
        actions.clearSelection();
      }
    }
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });
}
