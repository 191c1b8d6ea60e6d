// The program's copy of the list: every change reaches it, but a list that
// changes many times in a short while is sent once for the lot, so a long
// queue does not spend its time writing itself out.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/preact";
import { installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { newQueueItem, type Queue, type QueueItem } from "../conversion/queue";
import { keptQueueWait, useKeptQueue } from "./useQueue";

let bridge: FakeBridge;
let sends: Array<Array<{ path: string; state: string }>>;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge();
  sends = [];
  bridge.auto.set("kept_queue", () => ({ lost: false, items: [] }));
  bridge.auto.set("keep_queue", (args) => void sends.push(args.items as never));
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

const queue = { restore: () => {} } as unknown as Queue;
function Keeper({ items }: { items: QueueItem[] }) {
  useKeptQueue(queue, items);
  return null;
}
const states = (send: Array<{ state: string }>) => send.map((item) => item.state).join(" ");

it("sends the first change at once and the changes of the next moments together, the last state included", async () => {
  const many = Array.from({ length: 400 }, (_, i) => newQueueItem(`/p/${i}.png`, "png", "image"));
  const view = render(<Keeper items={[]} />);
  view.rerender(<Keeper items={many} />);
  expect(sends).toHaveLength(1);
  // forty files run and end within one interval: nothing more is sent meanwhile
  let items = many;
  for (let i = 0; i < 40; i++) {
    items = items.map((item, j) => (j === i ? { ...item, state: "running" } : item));
    view.rerender(<Keeper items={items} />);
    items = items.map((item, j) => (j === i ? { ...item, state: "done" } : item));
    view.rerender(<Keeper items={items} />);
  }
  expect(sends).toHaveLength(1);
  await act(async () => {
    vi.advanceTimersByTime(keptQueueWait(many.length));
  });
  expect(sends).toHaveLength(2);
  expect(states(sends[1])).toBe(states(items));
  // a change long after the last send goes at once
  vi.advanceTimersByTime(keptQueueWait(many.length) * 4);
  items = items.map((item, j) => (j === 40 ? { ...item, state: "running" } : item));
  view.rerender(<Keeper items={items} />);
  expect(sends).toHaveLength(3);
  expect(sends[2][40].state).toBe("stopped");
});
