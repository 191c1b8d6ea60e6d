import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { audioKbpsChoices } from "../conversion/settings";
import { SegmentedControl } from "../shell/SegmentedControl";
import { BitrateSelect, Section, TimeField } from "./widgets";

afterEach(cleanup);

describe("TimeField", () => {
  it("reports only readable text, on leaving the field, and keeps the text as typed", () => {
    const onChange = vi.fn();
    render(<TimeField value={0} onChange={onChange} placeholder="0:00" />);
    const field = screen.getByPlaceholderText("0:00") as HTMLInputElement;
    expect(field.value).toBe("");

    fireEvent.input(field, { target: { value: "1:30" } });
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.blur(field);
    expect(onChange).toHaveBeenLastCalledWith(90);
    expect(field.value).toBe("1:30");
    expect(field.className).not.toContain("border-bad");

    fireEvent.input(field, { target: { value: "abc" } });
    fireEvent.blur(field);
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(field.className).toContain("border-bad");
    expect(field.value).toBe("abc");

    fireEvent.input(field, { target: { value: "" } });
    fireEvent.blur(field);
    expect(onChange).toHaveBeenLastCalledWith(0);
    expect(field.className).not.toContain("border-bad");
  });

  it("starts from the value once and is not re-synced by later values", () => {
    const { rerender } = render(<TimeField value={3723} onChange={() => {}} placeholder="start" />);
    const field = screen.getByPlaceholderText("start") as HTMLInputElement;
    expect(field.value).toBe("1:02:03");
    fireEvent.input(field, { target: { value: "75" } });
    rerender(<TimeField value={10} onChange={() => {}} placeholder="start" />);
    expect(field.value).toBe("75");
    cleanup();
    render(<TimeField value={10} onChange={() => {}} placeholder="start" />);
    expect((screen.getByPlaceholderText("start") as HTMLInputElement).value).toBe("0:10");
  });
});

describe("Section", () => {
  it("lets the user's opening and closing stand until the owner passes another value", async () => {
    const view = (open: boolean, summary: string) => (
      <Section title="Video" summary={summary} open={open}>
        <span>body</span>
      </Section>
    );
    const { container, rerender } = render(view(true, "MP4"));
    const details = container.querySelector("details")!;
    expect(details.open).toBe(true);

    details.open = false; // the user closes it
    rerender(view(true, "MP4, quality 20"));
    expect(details.open).toBe(false);
    expect(screen.getByText("MP4, quality 20")).toBeTruthy();

    rerender(view(false, "MP4"));
    expect(details.open).toBe(false);
    details.open = true; // the user opens it again
    rerender(view(false, "MKV"));
    expect(details.open).toBe(true);

    rerender(view(true, "MKV"));
    rerender(view(false, "MKV"));
    expect(details.open).toBe(false);
  });
});

describe("SegmentedControl and BitrateSelect", () => {
  it("marks the owner's value pressed and ignores clicks while disabled", () => {
    const onChange = vi.fn();
    const options = [
      ["quality", "Quality"],
      ["size", "File size"],
    ] as const;
    const { rerender } = render(<SegmentedControl value="quality" options={options} onChange={onChange} />);
    fireEvent.click(screen.getByText("File size"));
    expect(onChange).toHaveBeenCalledWith("size");
    // stateless: the pressed button follows the owner only
    expect(screen.getByText("Quality").getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText("File size").getAttribute("aria-checked")).toBe("false");

    rerender(<SegmentedControl value="quality" options={options} onChange={onChange} disabled />);
    fireEvent.click(screen.getByText("File size"));
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Quality").getAttribute("aria-checked")).toBe("true");
  });

  it("lists the given bitrates in order and reports numbers", () => {
    const onChange = vi.fn();
    const { container } = render(<BitrateSelect value={128} onChange={onChange} choices={audioKbpsChoices} />);
    const select = container.querySelector("select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(
      [48, 64, 96, 128, 160, 192, 256, 320].map((n) => `${n} kbps`),
    );
    expect(select.value).toBe("128");
    fireEvent.change(select, { target: { value: "48" } });
    expect(onChange).toHaveBeenCalledWith(48);
  });
});
