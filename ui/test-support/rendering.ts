// Helpers for component tests that drive the page through the stand-in bridge.
import { act } from "@testing-library/preact";
import type { FakeBridge, PendingCall } from "./fakeBridge";

// Runs `step`, then lets every promise chain it started run to its end before rendering.
export async function settled(step: () => void): Promise<void> {
  await act(async () => {
    step();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

// The next call of the command, once the page has made it and rendered what follows.
export async function nextCall(bridge: FakeBridge, cmd: string): Promise<PendingCall> {
  let call: PendingCall | undefined;
  await act(async () => {
    call = await bridge.next(cmd);
  });
  return call!;
}
