// The main window's focus for keyboard users: Tab and Shift+Tab go round the
// page without leaving it for the web view's own frame (a stop that shows
// nothing), and when the focused control goes away or is disabled (the empty
// screen's button once a file is added, a sidebar control when a run starts)
// the focus lands on a control that is there to use.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { tabbables } from "../shell/dialogFocus";

// Where a lost focus goes, the first one that is there and enabled.
const rescueOrder = ["#toolbar-stop", '[role="option"][tabindex="0"]', "#toolbar-convert", "[data-add]", "#toolbar-add"];

function usable(element: Element | null): element is HTMLElement {
  return element instanceof HTMLElement && element.isConnected && !element.matches(":disabled");
}

/** The control that takes over a focus that was lost, or null. */
export function rescueTarget(doc: Document): HTMLElement | null {
  for (const selector of rescueOrder) {
    const found = doc.querySelector(selector);
    if (usable(found)) return found;
  }
  return null;
}

// The page's stops outside any dialog (a dialog keeps its own round).
function pageStops(doc: Document): HTMLElement[] {
  return tabbables(doc.body).filter((element) => element.closest('[role="dialog"]') === null);
}

export function usePageFocus(dialogOpen: boolean): void {
  // the control that had the focus last, to tell a lost focus from a click on the background
  const last = useRef<HTMLElement | null>(null);

  useEffect(() => {
    function onFocusIn(event: FocusEvent) {
      if (event.target instanceof HTMLElement) last.current = event.target;
    }
    // focus does not bubble: caught on its way down
    document.addEventListener("focus", onFocusIn, true);
    return () => document.removeEventListener("focus", onFocusIn, true);
  }, []);

  useEffect(() => {
    if (dialogOpen) return;
    function onKeyDown(event: KeyboardEvent) {
      if (event.key !== "Tab" || event.altKey || event.ctrlKey || event.metaKey || event.defaultPrevented) return;
      const stops = pageStops(document);
      if (stops.length === 0) return;
      const active = document.activeElement;
      const wrapTo = event.shiftKey
        ? active === stops[0] || active === document.body
          ? stops[stops.length - 1]
          : null
        : active === stops[stops.length - 1]
          ? stops[0]
          : null;
      if (wrapTo === null) return;
      event.preventDefault();
      wrapTo.focus();
    }
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [dialogOpen]);

  // After every render: a focus lost with its control moves on.
  useLayoutEffect(() => {
    if (dialogOpen) return;
    const active = document.activeElement;
    const lost = active === null || active === document.body || !usable(active);
    if (!lost) return;
    const before = last.current;
    if (before === null || usable(before)) return;
    const target = rescueTarget(document);
    last.current = target;
    target?.focus();
  });
}
