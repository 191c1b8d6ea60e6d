// The focus of a modal dialog: it moves into the dialog when the dialog opens,
// Tab and Shift+Tab go round inside it, and when the dialog closes the focus
// goes back to the control that opened it.
//
// A change of language rebuilds the whole window, the open dialog and its
// opener included, so what the dialog needs to survive that lives in a
// `DialogFocus` that the App root keeps for as long as the dialog is open: the
// opener (found again by its id, or by its place in the page, once the
// rebuild has replaced it) and the id of the last element focused inside.
import type { RefObject } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

interface FocusPlace {
  element: HTMLElement;
  id: string;
  // child indices from the body down, for an element without an id
  path: number[];
}

export interface DialogFocus {
  opener: FocusPlace | null;
  // whether this opening has recorded its opener (a rebuilt dialog must not record again)
  recorded: boolean;
  lastInside: string;
}

export function createDialogFocus(): DialogFocus {
  return { opener: null, recorded: false, lastInside: "" };
}

const tabbableSelector = [
  "a[href]",
  "button:not([disabled])",
  'input:not([disabled]):not([type="hidden"])',
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  '[tabindex]:not([tabindex="-1"])',
].join(",");

// What Tab reaches inside `root`, in order.
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(tabbableSelector)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(":disabled") && element.closest("[hidden], [inert]") === null,
  );
}

function placeOf(element: Element | null): FocusPlace | null {
  const body = element?.ownerDocument.body;
  if (!(element instanceof HTMLElement) || !body || element === body || !body.contains(element)) return null;
  const path: number[] = [];
  for (let node: Element = element; node !== body; node = node.parentElement!) {
    path.unshift([...node.parentElement!.children].indexOf(node));
  }
  return { element, id: element.id, path };
}

function findPlace(place: FocusPlace, doc: Document): HTMLElement | null {
  if (place.element.isConnected) return place.element;
  if (place.id) return doc.getElementById(place.id);
  let node: Element | undefined = doc.body;
  for (const index of place.path) {
    node = node?.children[index];
    if (!node) return null;
  }
  return node instanceof HTMLElement ? node : null;
}

// While `open` is true the App root hands the returned object to the dialog;
// when `open` turns false the focus goes back to the opener; when nothing
// opened the dialog or the opener is gone, the page decides where it goes.
export function useDialogReturn(open: boolean): DialogFocus {
  const focus = useRef<DialogFocus>(createDialogFocus());
  useLayoutEffect(() => {
    const memory = focus.current;
    if (open || !memory.recorded) return;
    const opener = memory.opener ? findPlace(memory.opener, document) : null;
    Object.assign(memory, createDialogFocus());
    // without its opener the focus is left where the dialog's removal put
    // it: the main window then hands it to one of its controls
    if (opener && opener.isConnected) opener.focus();
  }, [open]);
  return focus.current;
}

// For a dialog shown without an App root around it (its own tests): a memory of its own.
export function useOwnDialogFocus(given: DialogFocus | undefined): DialogFocus {
  const own = useRef<DialogFocus | null>(null);
  if (given) return given;
  own.current ??= createDialogFocus();
  return own.current;
}

// Inside the dialog: `initial` names the element that takes the focus when the
// dialog opens (the first one Tab reaches when it gives none).
export function useDialogFocus(dialog: RefObject<HTMLElement | null>, memory: DialogFocus, initial?: () => HTMLElement | null) {
  const first = useRef(initial);
  first.current = initial;
  useLayoutEffect(() => {
    const root = dialog.current;
    if (!root) return;
    const doc = root.ownerDocument;
    if (!memory.recorded) {
      memory.recorded = true;
      memory.opener = placeOf(doc.activeElement);
    }
    const enter = () => {
      const again = memory.lastInside ? doc.getElementById(memory.lastInside) : null;
      const target = (again && root.contains(again) ? again : null) ?? first.current?.() ?? tabbables(root)[0] ?? root;
      target.focus();
    };
    enter();

    function onFocusIn(event: FocusEvent) {
      const target = event.target as Node | null;
      if (target && root!.contains(target)) {
        memory.lastInside = target instanceof HTMLElement ? target.id : "";
      } else {
        // focus that wandered behind the dialog comes back into it
        enter();
      }
    }
    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey) return;
      const stops = tabbables(root!);
      if (stops.length === 0) {
        event.preventDefault();
        return;
      }
      const at = stops.indexOf(doc.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 || at < 0 ? 0 : at + 1;
      event.preventDefault();
      stops[next].focus();
    }
    doc.addEventListener("focusin", onFocusIn);
    doc.addEventListener("keydown", onKeyDown, true);
    return () => {
      doc.removeEventListener("focusin", onFocusIn);
      doc.removeEventListener("keydown", onKeyDown, true);
    };
  }, []);
}
