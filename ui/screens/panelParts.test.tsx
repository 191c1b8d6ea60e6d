import { fireEvent, render } from "@testing-library/preact";
import { describe, expect, it, vi } from "vitest";
import { MbInput } from "./panelParts";
// Loaded as the window loads it: the list's module must not change how fields
// take their events.
import "./FileList";

describe("MbInput beside the file list", () => {
  it("commits what was typed on Enter, not at each key", () => {
    const onValue = vi.fn();
    const { container } = render(<MbInput value={25} onValue={onValue} />);
    const field = container.querySelector("input")!;
    fireEvent.input(field, { target: { value: "" } });
    fireEvent.input(field, { target: { value: "1" } });
    fireEvent.input(field, { target: { value: "16" } });
    expect(onValue).not.toHaveBeenCalled();
    expect(field.value).toBe("16");
    fireEvent.keyDown(field, { key: "Enter" });
    expect(onValue).toHaveBeenCalledTimes(1);
    expect(onValue).toHaveBeenCalledWith(16);
  });
});
