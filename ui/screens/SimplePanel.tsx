import { markForTranslation, translate } from "../shell/i18n";
import { formatLabel } from "./display";
import { MbInput, type SettingsPanelProps } from "./panelParts";
import type { PresetName, StrengthName } from "../conversion/types";
import type { ItemKind } from "./types";
import { rovingKeyDown, tabStop } from "../shell/roving";
import { SegmentedControl } from "../shell/SegmentedControl";
import { otherFormatGroups } from "./widgets";

export const kindOrder: readonly ItemKind[] = ["video", "audio", "image"];

export const becomeHeadings: Readonly<Record<ItemKind, string>> = {
  video: markForTranslation("Videos become"),
  audio: markForTranslation("Audio files become"),
  image: markForTranslation("Images become"),
};

// [extension, label shown as written, description message id]
type QuickFormat = readonly [ext: string, label: string, description: string];

export const quickFormats: Readonly<Record<ItemKind, readonly QuickFormat[]>> = {
  video: [
    ["mp4", "MP4", markForTranslation("Plays everywhere: phones, TVs, browsers, social apps.")],
    ["mov", "MOV", markForTranslation("For Apple devices and editing apps like Final Cut.")],
    ["mkv", "MKV", markForTranslation("Keeps every audio and subtitle track.")],
    ["webm", "WebM", markForTranslation("Small files for websites.")],
    ["gif", "GIF", markForTranslation("A short silent loop, for chats and docs.")],
    ["mp3", "MP3", markForTranslation("Keeps only the sound, as MP3.")],
  ],
  audio: [
    ["mp3", "MP3", markForTranslation("Plays on any device.")],
    ["m4a", "M4A", markForTranslation("For Apple devices, a bit smaller than MP3.")],
    ["wav", "WAV", markForTranslation("Uncompressed, for editing. Big files.")],
    ["flac", "FLAC", markForTranslation("Lossless, about half the size of WAV.")],
    ["ogg", "OGG", markForTranslation("Open format, for games and Linux.")],
    ["opus", "Opus", markForTranslation("Best quality for its size, for voice and streaming.")],
  ],
  image: [
    ["jpg", "JPG", markForTranslation("For photos. Opens everywhere.")],
    ["png", "PNG", markForTranslation("Sharp edges and transparency, bigger files.")],
    ["webp", "WebP", markForTranslation("Small files for websites.")],
    ["avif", "AVIF", markForTranslation("Smallest files, opens in recent browsers and apps.")],
    ["jxl", "JXL", markForTranslation("JPEG XL: small and sharp, newer apps only.")],
    ["tiff", "TIFF", markForTranslation("For print and archiving.")],
  ],
};

type Choice<T extends string> = readonly [value: T, label: string, description: string];

export const presetChoices: readonly Choice<PresetName>[] = [
  ["best", markForTranslation("Best"), markForTranslation("Near-original quality. Bigger files.")],
  ["balanced", markForTranslation("Balanced"), markForTranslation("Looks the same to most eyes, much smaller.")],
  ["small", markForTranslation("Small"), markForTranslation("Smallest files, video up to 1080p. Good for sharing.")],
];

export const strengthChoices: readonly Choice<StrengthName>[] = [
  ["light", markForTranslation("Light"), markForTranslation("Barely visible changes. Saves a little.")],
  ["medium", markForTranslation("Medium"), markForTranslation("Video up to 1080p, photos up to 2560 px. Saves a lot.")],
  ["strong", markForTranslation("Strong"), markForTranslation("Video up to 720p, photos up to 1920 px. Smallest files.")],
];

// "" = no label: the button shows the size alone.
export const sizeShortcuts: ReadonlyArray<readonly [mb: number, label: string]> = [
  [10, "Discord"],
  [16, "WhatsApp"],
  [25, markForTranslation("Email")],
  [100, ""],
];
// Service names read the same in every language.
const untranslatedLabels = new Set(["Discord", "WhatsApp"]);

const taskChoices = [
  ["convert", markForTranslation("Convert")],
  ["compress", markForTranslation("Compress")],
] as const;

const compressByChoices = [
  ["strength", markForTranslation("Strength")],
  ["size", markForTranslation("Target size")],
] as const;

function describe(choices: readonly Choice<string>[], value: string): string {
  const choice = choices.find(([v]) => v === value);
  return choice ? translate(choice[2]) : "";
}

function segmentOptions<T extends string>(choices: readonly Choice<T>[]): ReadonlyArray<readonly [T, string]> {
  return choices.map(([value, label]) => [value, label] as const);
}

function KindBlock({ kind, settings, disabled, onChange }: { kind: ItemKind } & Omit<SettingsPanelProps, "kinds" | "encoders">) {
  const current = settings.formats[kind];
  const quick = quickFormats[kind].find(([ext]) => ext === current);
  const headingId = `become-${kind}`;
  const choose = (ext: string) => onChange({ formats: { ...settings.formats, [kind]: ext } });
  const stop = tabStop(quickFormats[kind].findIndex(([ext]) => ext === current));
  return (
    <div>
      <div id={headingId} class="font-semibold mb-1.5">
        {translate(becomeHeadings[kind])}
      </div>
      <div
        role="radiogroup"
        aria-labelledby={headingId}
        class="grid grid-cols-3 gap-1"
        onKeyDown={rovingKeyDown('[role="radio"]', (index) => choose(quickFormats[kind][index][0]))}
      >
        {quickFormats[kind].map(([ext, label, description], index) => {
          const checked = ext === current;
          return (
            <button
              key={ext}
              type="button"
              role="radio"
              aria-checked={checked}
              tabIndex={stop(index)}
              data-index={index}
              disabled={disabled}
              title={translate(description)}
              class={`h-8 rounded-md border font-semibold disabled:opacity-40 ${
                checked ? "border-accent text-accent bg-accent-tint" : "border-line bg-pane enabled:hover:border-faint"
              }`}
              onClick={() => choose(ext)}
            >
              {label}
            </button>
          );
        })}
      </div>
      <select
        class={`field w-full mt-1 ${quick ? "text-muted" : "border-accent text-accent font-semibold"}`}
        aria-label={translate("Other formats…")}
        value={quick ? "" : current}
        disabled={disabled}
        onChange={(e) => {
          const ext = e.currentTarget.value;
          if (ext) choose(ext);
        }}
      >
        <option value="" disabled>
          {translate("Other formats…")}
        </option>
        {otherFormatGroups[kind].map(([group, formats]) => (
          <optgroup key={group} label={translate(group)}>
            {formats.map((ext) => (
              <option key={ext} value={ext}>
                {ext.toUpperCase()}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      <div class="text-[12px] text-muted mt-1.5">
        {quick ? translate(quick[2]) : translate("Converts to {format}.", { format: formatLabel(current) })}
      </div>
    </div>
  );
}

function ConvertTask({ settings, kinds, disabled, onChange }: Omit<SettingsPanelProps, "encoders">) {
  const shown = kinds.size === 0 ? (["video"] as const) : kindOrder.filter((kind) => kinds.has(kind));
  return (
    <>
      {shown.map((kind) => (
        <KindBlock key={kind} kind={kind} settings={settings} disabled={disabled} onChange={onChange} />
      ))}
      <div>
        <div id="quality-heading" class="font-semibold mb-1.5">
          {translate("Quality")}
        </div>
        <div class="flex">
          <SegmentedControl
            value={settings.preset}
            options={segmentOptions(presetChoices)}
            disabled={disabled}
            labelledBy="quality-heading"
            onChange={(preset) => onChange({ preset })}
          />
        </div>
        <div class="text-[12px] text-muted mt-1.5">{describe(presetChoices, settings.preset)}</div>
      </div>
    </>
  );
}

function CompressTask({ settings, disabled, onChange }: Omit<SettingsPanelProps, "kinds" | "encoders">) {
  return (
    <>
      <div class="text-[12px] text-muted -mt-1">
        {translate('Files keep their format and get smaller. Originals stay untouched: the copies end with "(compressed)".')}{" "}
        {translate("Uncompressed and lossless audio (WAV, FLAC…) becomes MP3, the only way to make it much smaller.")}
      </div>
      <div>
        <div id="compress-by-heading" class="font-semibold mb-1.5">
          {translate("Make files smaller by")}
        </div>
        <div class="flex">
          <SegmentedControl
            value={settings.compressBy}
            options={compressByChoices}
            disabled={disabled}
            labelledBy="compress-by-heading"
            onChange={(compressBy) => onChange({ compressBy })}
          />
        </div>
      </div>
      {settings.compressBy !== "size" && (
        <div>
          <div class="flex">
            <SegmentedControl
              value={settings.strength}
              options={segmentOptions(strengthChoices)}
              disabled={disabled}
              label={markForTranslation("Strength")}
              onChange={(strength) => onChange({ strength })}
            />
          </div>
          <div class="text-[12px] text-muted mt-1.5">{describe(strengthChoices, settings.strength)}</div>
        </div>
      )}
      {settings.compressBy === "size" && (
        <div>
          <div class="flex items-center gap-2">
            <MbInput
              class="w-24"
              value={settings.compressMb}
              disabled={disabled}
              label={translate("MB per file")}
              onValue={(compressMb) => onChange({ compressMb })}
            />
            <span class="text-muted">{translate("MB per file")}</span>
          </div>
          <div class="flex flex-wrap gap-1 mt-2">
            {sizeShortcuts.map(([mb, label]) => {
              const name = label === "" ? "" : untranslatedLabels.has(label) ? label : translate(label);
              return (
                <button
                  key={mb}
                  type="button"
                  disabled={disabled}
                  class={`h-6 px-2 rounded-md border text-[12px] disabled:opacity-40 ${
                    mb === settings.compressMb ? "border-accent text-accent" : "border-line bg-pane enabled:hover:border-faint"
                  }`}
                  onClick={() => onChange({ compressMb: mb })}
                >
                  {name ? `${name} ${mb} MB` : `${mb} MB`}
                </button>
              );
            })}
          </div>
          <div class="text-[12px] text-muted mt-2">{translate("Videos and audio aim at this size. Photos get medium compression.")}</div>
        </div>
      )}
    </>
  );
}

export function SimplePanel({ settings, kinds, disabled, onChange }: SettingsPanelProps) {
  return (
    <div class="flex flex-col gap-4 py-3">
      <div class="flex">
        <SegmentedControl
          value={settings.task}
          options={taskChoices}
          disabled={disabled}
          label={markForTranslation("Task")}
          onChange={(task) => onChange({ task })}
        />
      </div>
      {/* Read as the plan reads it: anything but "compress" converts. */}
      {settings.task === "compress" ? (
        <CompressTask settings={settings} disabled={disabled} onChange={onChange} />
      ) : (
        <ConvertTask settings={settings} kinds={kinds} disabled={disabled} onChange={onChange} />
      )}
    </div>
  );
}
