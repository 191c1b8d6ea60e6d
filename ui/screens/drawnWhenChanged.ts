// A component drawn again only when `same` says its props changed, and the
// comparisons that say it. Preact's own `memo` lives in preact/compat, whose
// import alone turns every `onChange` of the page into an `onInput` (so a
// field would commit at each key); this keeps to plain Preact.
import { Component, h, type ComponentChild, type FunctionComponent } from "preact";

export function drawnWhenChanged<P extends object>(
  render: FunctionComponent<P>,
  same: (before: Readonly<P>, after: Readonly<P>) => boolean,
): new (props: P) => Component<P> {
  return class DrawnWhenChanged extends Component<P> {
    shouldComponentUpdate(next: Readonly<P>): boolean {
      return !same(this.props, next);
    }
    render(): ComponentChild {
      return h(render, this.props);
    }
  };
}

type Comparers<P> = { [K in keyof P]?: (before: P[K], after: P[K]) => boolean };

function keysOfBoth<T extends object>(before: T, after: T): Array<keyof T> {
  return [...new Set([...Object.keys(before), ...Object.keys(after)])] as Array<keyof T>;
}

/** Props are the same when each one is (Object.is), or is by its own comparer in `compare`. */
export function sameProps<P extends object>(compare: Comparers<P> = {}): (before: Readonly<P>, after: Readonly<P>) => boolean {
  return (before, after) => keysOfBoth(before, after).every((key) => (compare[key] ?? Object.is)(before[key], after[key]));
}

/** Two sets with the same members. */
export function sameMembers<T>(before: ReadonlySet<T>, after: ReadonlySet<T>): boolean {
  return before.size === after.size && [...before].every((member) => after.has(member));
}

/** Two objects (or nulls) alike in every member but the ones named. */
export function sameBesides<T extends object>(...ignored: Array<keyof T>): (before: T | null, after: T | null) => boolean {
  return (before, after) => {
    if (before === null || after === null) return before === after;
    return keysOfBoth(before, after).every((key) => ignored.includes(key) || Object.is(before[key], after[key]));
  };
}
