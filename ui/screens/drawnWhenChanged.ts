// A component drawn again only when `same` says its props changed. Preact's own
// `memo` lives in preact/compat, whose import alone turns every `onChange` of
// the page into an `onInput` (so a field would commit at each key); this keeps
// to plain Preact.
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
