// One Tab stop per group of choices (segments, tabs, format tiles): the
// current choice takes the Tab stop, the arrow keys move to the neighbour,
// choose it and take the focus along, wrapping at either end.
import type { TargetedKeyboardEvent } from "preact";

// The index the key moves to among `count` choices, or null for a key that
// does not move. Right and Down go forward, Left and Up back.
export function rovingTarget(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

// The Tab stop of a group: the chosen entry, or the first one when none is chosen.
export function tabStop(chosen: number): (index: number) => 0 | -1 {
  const stop = chosen < 0 ? 0 : chosen;
  return (index) => (index === stop ? 0 : -1);
}

// A keydown handler for the group element: `selector` finds its choices in
// order; the one reached is focused and handed to `choose`.
export function rovingKeyDown(
  selector: string,
  choose: (index: number) => void,
): (event: TargetedKeyboardEvent<HTMLElement>) => void {
  return (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    // :disabled also covers buttons inside a disabled field set
    const choices = [...event.currentTarget.querySelectorAll<HTMLElement>(selector)].filter((choice) => !choice.matches(":disabled"));
    const from = choices.indexOf(event.target as HTMLElement);
    if (from < 0) return;
    const to = rovingTarget(event.key, from, choices.length);
    if (to === null) return;
    event.preventDefault();
    choices[to].focus();
    choose(Number(choices[to].dataset.index));
  };
}
