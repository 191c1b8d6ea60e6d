import type { SVGAttributes } from "preact";

export const iconPaths = {
  plus: "M8 3v10M3 8h10",
  minus: "M3 8h10",
  sweep: "M3 13h10M5.5 10.5l6-6",
  play: "M5 3.5v9l7.5-4.5z",
  stop: "M4.5 4.5h7v7h-7z",
  folder: "M2 4.5a1 1 0 0 1 1-1h3l1.5 1.5H13a1 1 0 0 1 1 1V12a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1z",
  check: "M3.5 8.5l3 3 6-7",
  alert: "M8 4.5v4.5M8 11.2v.3M8 1.8l6.6 11.7H1.4z",
  video: "M2 4h8.5v8H2zM10.5 7l3.5-2v6l-3.5-2",
  audio: "M6 12V3.5l7-1.5v8.5M6 12a2 2 0 1 1-2-2 2 2 0 0 1 2 2zM13 10.5a2 2 0 1 1-2-2 2 2 0 0 1 2 2z",
  image: "M2 3h12v10H2zM2 11l3.5-3.5 3 3 2-2L14 12M10.5 6.2a.8.8 0 1 0 0-.1z",
  arrow: "M3 8h9M9 5l3 3-3 3",
  close: "M4 4l8 8M12 4l-8 8",
  message: "M2.5 3.5h11v7.5H7l-3 2.5v-2.5H2.5z",
  gear: "M8 5.6a2.4 2.4 0 1 0 0 4.8 2.4 2.4 0 0 0 0-4.8zM8 1.5v1.6M8 12.9v1.6M1.5 8h1.6M12.9 8h1.6M3.4 3.4l1.1 1.1M11.5 11.5l1.1 1.1M3.4 12.6l1.1-1.1M11.5 4.5l1.1-1.1",
} as const;

export type IconName = keyof typeof iconPaths;

const filled: ReadonlySet<IconName> = new Set(["play", "stop"]);

export type IconProps = { name: IconName; size?: number } & Omit<SVGAttributes<SVGSVGElement>, "name" | "size">;

// Drawn in the surrounding text colour; attributes given by the caller win.
export function Icon({ name, size = 16, ...rest }: IconProps) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      aria-hidden="true"
      fill={filled.has(name) ? "currentColor" : "none"}
      stroke="currentColor"
      stroke-width={1.4}
      stroke-linecap="round"
      stroke-linejoin="round"
      {...rest}
    >
      <path d={iconPaths[name]} />
    </svg>
  );
}
