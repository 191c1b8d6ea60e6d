import { markForTranslation, translate } from "../shell/i18n";
import type { HardwareEncoders } from "../conversion/engineBridge";
import type { VideoCodecChoice, VideoSound } from "../conversion/types";
import {
  animationFrame,
  audioFormats,
  audioKbpsChoices,
  cleanSuffix,
  codecChoices,
  codecNames,
  fpsChoices,
  hardwareFamilies,
  heightChoices,
  isAnimation,
  losslessAudio,
  maxSideChoices,
  sizeIsSteered,
  suffixLimit,
  takesPictureQuality,
  videoAudioKbpsChoices,
  videoDecision,
  videoFormats,
} from "../conversion/planning";
import type { Settings } from "../conversion/types";
import { audioSummary, imageSummary, videoSummary } from "./display";
import { MbInput, type SettingsPanelProps } from "./panelParts";
import type { ItemKind } from "./types";
import { SegmentedControl } from "../shell/SegmentedControl";
import { BitrateSelect, FieldRow, FormatSelect, Section, TimeField } from "./widgets";

export const kindTitles: Readonly<Record<ItemKind, string>> = {
  video: markForTranslation("Videos"),
  audio: markForTranslation("Audio files"),
  image: markForTranslation("Images"),
};

const rateChoices = [
  ["quality", markForTranslation("Quality")],
  ["size", markForTranslation("File size")],
] as const;

// The 0 ("keep") entry of each list gets its own wording.
const heights = heightChoices.filter((n) => n !== 0);
const frameRates = fpsChoices.filter((n) => n !== 0);
const longestSides = maxSideChoices.filter((n) => n !== 0);
// What an animation's resolution and frame rate of 0 ("keep") make.
const animationKept = animationFrame({ fps: 0, height: 0 });

const codecHints: Readonly<Record<string, string>> = {
  copy: markForTranslation("Fastest, no quality loss. Fails when the codec does not fit the new format."),
  prores: markForTranslation("For editing apps. Very big files."),
  ffv1: markForTranslation("Lossless, for archiving. Very big files."),
};

export function qualityWord(crf: number): string {
  if (crf <= 20) return translate("high");
  if (crf <= 25) return translate("medium");
  if (crf <= 30) return translate("low");
  return translate("very low");
}

/**
 * The display name of the hardware encoder a run would use, with hardware
 * encoding on, for the video settings (their codec as shown), or null when it
 * would use a software one. For "same" it is the encoder of the H.264 that
 * most files' own containers get.
 */
export function hardwareName(video: Settings["video"], trimStart: number, encoders: HardwareEncoders | null): string | null {
  if (!encoders) return null;
  const { encoder, hardware } = videoDecision(video.format, { video, hardware: true, trimStart }, encoders);
  if (!hardware) return null;
  const family = encoder.replace(/^(h264|hevc)_/, "");
  // An encoder of a family without a display name is still an encoder.
  return hardwareFamilies.get(family) ?? encoder;
}

function allFilesSummary(settings: SettingsPanelProps["settings"]): string {
  const parts: string[] = [];
  if (settings.trimStart !== 0 || settings.trimEnd !== 0) parts.push(translate("trimmed"));
  if (settings.suffix) parts.push(translate('names end with "{suffix}"', { suffix: settings.suffix }));
  if (settings.keepMetadata === false) parts.push(translate("no metadata"));
  return parts.length ? parts.join(", ") : translate("whole files, same names");
}

function openAtFirst(kind: ItemKind, kinds: ReadonlySet<ItemKind>): boolean {
  return kinds.size === 0 ? kind === "video" : kinds.has(kind);
}

function numberSelect(value: number, options: ReadonlyArray<readonly [number, string]>, onPick: (n: number) => void) {
  return (
    <select class="field flex-1" value={String(value)} onChange={(e) => onPick(Number(e.currentTarget.value))}>
      {options.map(([n, text]) => (
        <option key={n} value={String(n)}>
          {text}
        </option>
      ))}
    </select>
  );
}

function VideoSection({ settings, kinds, encoders, onChange }: SettingsPanelProps) {
  const video = settings.video;
  const send = (change: Partial<typeof video>) => onChange({ video: { ...video, ...change } });
  const allowed = codecChoices(video.format);
  const shown = allowed.includes(video.codec) ? video.codec : "auto";
  const hardware = hardwareName({ ...video, codec: shown }, settings.trimStart, encoders);
  const isVideo = video.format === "same" || videoFormats.includes(video.format);
  const animated = isAnimation(video.format);
  const encodes = isVideo && !animated && sizeIsSteered(shown);
  const lossless = losslessAudio.has(video.format);
  const showBitrate =
    ((isVideo && !animated && video.audio === "auto") || audioFormats.includes(video.format)) && !lossless;
  const codecHint = Object.hasOwn(codecHints, shown) ? translate(codecHints[shown]) : undefined;
  const keep = translate("Keep original");

  return (
    <Section title={kindTitles.video} summary={videoSummary(video)} open={openAtFirst("video", kinds)}>
      <FieldRow label={markForTranslation("Become")}>
        <FormatSelect kind="video" value={video.format} onChange={(format) => send({ format })} />
      </FieldRow>
      {isVideo && !animated && (
        <FieldRow label={markForTranslation("Codec")} hint={codecHint}>
          <select class="field flex-1" value={shown} onChange={(e) => send({ codec: e.currentTarget.value as VideoCodecChoice })}>
            {allowed.map((codec) => (
              <option key={codec} value={codec}>
                {codec === "auto"
                  ? translate("Automatic")
                  : codec === "copy"
                    ? translate("Copy without re-encoding")
                    : translate(codecNames.get(codec) ?? codec)}
              </option>
            ))}
          </select>
        </FieldRow>
      )}
      {encodes && (
        <FieldRow label={markForTranslation("Aim for")}>
          <SegmentedControl
            value={video.rate}
            options={rateChoices}
            label={markForTranslation("Aim for")}
            onChange={(rate) => send({ rate })}
          />
        </FieldRow>
      )}
      {encodes && video.rate === "quality" && (
        <FieldRow label={markForTranslation("Quality")} hint={translate("Lower numbers look better and make bigger files.")}>
          <input
            type="range"
            min={14}
            max={36}
            step={1}
            value={String(video.crf)}
            class="flex-1 min-w-0 accent-accent"
            aria-label={translate("Quality")}
            onInput={(e) => send({ crf: Number(e.currentTarget.value) })}
          />
          <span class="w-[74px] shrink-0 num text-muted">
            {video.crf} {qualityWord(video.crf)}
          </span>
        </FieldRow>
      )}
      {encodes && video.rate === "size" && (
        <FieldRow label={markForTranslation("Each file")} hint={translate("Approximate. Very small targets look blocky.")}>
          <MbInput class="w-20" value={video.targetMb} onValue={(targetMb) => send({ targetMb })} />
          <span class="text-muted">MB</span>
        </FieldRow>
      )}
      {isVideo && shown !== "copy" && (
        <FieldRow label={markForTranslation("Resolution")}>
          {numberSelect(
            video.height,
            [
              [0, animated ? translate("Up to {height}p", { height: animationKept.height }) : keep],
              ...heights.map((height) => [height, translate("Up to {height}p", { height })] as const),
            ],
            (height) => send({ height }),
          )}
        </FieldRow>
      )}
      {isVideo && shown !== "copy" && (
        <FieldRow label={markForTranslation("Frame rate")}>
          {numberSelect(
            video.fps,
            [[0, animated ? `${animationKept.fps} fps` : keep], ...frameRates.map((fps) => [fps, `${fps} fps`] as const)],
            (fps) => send({ fps }),
          )}
        </FieldRow>
      )}
      {isVideo && !animated && (
        <FieldRow label={markForTranslation("Sound")}>
          <select class="field flex-1" value={video.audio} onChange={(e) => send({ audio: e.currentTarget.value as VideoSound })}>
            <option value="auto">{translate("Convert")}</option>
            <option value="copy">{translate("Copy without re-encoding")}</option>
            <option value="none">{translate("Remove the sound")}</option>
          </select>
        </FieldRow>
      )}
      {showBitrate && (
        <FieldRow label={markForTranslation("Bitrate")}>
          <BitrateSelect value={video.audioKbps} choices={videoAudioKbpsChoices} onChange={(audioKbps) => send({ audioKbps })} />
        </FieldRow>
      )}
      {encodes && (
        <FieldRow
          label=""
          hint={
            hardware
              ? translate("{encoder}: much faster, files slightly bigger.", { encoder: hardware })
              : translate("No hardware encoder for this codec on this computer.")
          }
        >
          <input
            type="checkbox"
            checked={settings.hardware === true && hardware !== null}
            disabled={hardware === null}
            onChange={(e) => onChange({ hardware: e.currentTarget.checked })}
          />
          <span>{translate("Hardware encoding")}</span>
        </FieldRow>
      )}
    </Section>
  );
}

function AudioSection({ settings, kinds, onChange }: SettingsPanelProps) {
  const audio = settings.audio;
  const send = (change: Partial<typeof audio>) => onChange({ audio: { ...audio, ...change } });
  const lossless = losslessAudio.has(audio.format);
  const bySize = Boolean(audio.targetMb);
  return (
    <Section title={kindTitles.audio} summary={audioSummary(audio)} open={openAtFirst("audio", kinds)}>
      <FieldRow label={markForTranslation("Become")}>
        <FormatSelect kind="audio" value={audio.format} onChange={(format) => send({ format })} />
      </FieldRow>
      {!lossless && (
        <FieldRow label={markForTranslation("Aim for")}>
          <SegmentedControl
            value={bySize ? "size" : "quality"}
            options={rateChoices}
            label={markForTranslation("Aim for")}
            onChange={(rate) => send({ targetMb: rate === "size" ? 10 : null })}
          />
        </FieldRow>
      )}
      {!lossless && bySize && (
        <FieldRow label={markForTranslation("Each file")} hint={translate("The bitrate is picked per file, between 32 and 320 kbps.")}>
          <MbInput class="w-20" value={audio.targetMb as number} onValue={(targetMb) => send({ targetMb })} />
          <span class="text-muted">MB</span>
        </FieldRow>
      )}
      {!lossless && !bySize && (
        <FieldRow label={markForTranslation("Bitrate")} hint={translate("128 kbps is fine for voice, 192 and up for music.")}>
          <BitrateSelect value={audio.kbps} choices={audioKbpsChoices} onChange={(kbps) => send({ kbps })} />
        </FieldRow>
      )}
    </Section>
  );
}

function ImageSection({ settings, kinds, onChange }: SettingsPanelProps) {
  const image = settings.image;
  const send = (change: Partial<typeof image>) => onChange({ image: { ...image, ...change } });
  return (
    <Section title={kindTitles.image} summary={imageSummary(image)} open={openAtFirst("image", kinds)}>
      <FieldRow label={markForTranslation("Become")}>
        <FormatSelect kind="image" value={image.format} onChange={(format) => send({ format })} />
      </FieldRow>
      {takesPictureQuality(image.format) && (
        <FieldRow label={markForTranslation("Quality")} hint={translate("85 looks like the original for most photos.")}>
          <input
            type="range"
            min={30}
            max={100}
            step={1}
            value={String(image.quality)}
            class="flex-1 min-w-0 accent-accent"
            aria-label={translate("Quality")}
            onInput={(e) => send({ quality: Number(e.currentTarget.value) })}
          />
          <span class="w-8 shrink-0 text-right num text-muted">{image.quality}</span>
        </FieldRow>
      )}
      <FieldRow label={markForTranslation("Size")}>
        {numberSelect(
          image.maxSide,
          [[0, translate("Keep original")], ...longestSides.map((px) => [px, translate("Longest side up to {px} px", { px })] as const)],
          (maxSide) => send({ maxSide }),
        )}
      </FieldRow>
    </Section>
  );
}

function AllFilesSection({ settings, onChange }: SettingsPanelProps) {
  const videoFormat = settings.video.format;
  const exampleName = `clip${settings.suffix}.${videoFormats.includes(videoFormat) ? videoFormat : "mov"}`;
  return (
    <Section title={markForTranslation("All files")} summary={allFilesSummary(settings)} open={false}>
      <FieldRow label={markForTranslation("Keep")} hint={translate("Videos and audio only. Leave empty for the whole file.")}>
        <TimeField value={settings.trimStart} placeholder="0:00" onChange={(trimStart) => onChange({ trimStart })} />
        <span class="text-muted">{translate("to")}</span>
        <TimeField value={settings.trimEnd} placeholder={translate("end")} onChange={(trimEnd) => onChange({ trimEnd })} />
      </FieldRow>
      <FieldRow label={markForTranslation("Name ending")} hint={translate("clip.mov is saved as {name}", { name: exampleName })}>
        <input
          type="text"
          class="field flex-1"
          value={settings.suffix}
          placeholder={translate("nothing")}
          maxLength={suffixLimit}
          onInput={(e) => {
            const field = e.currentTarget;
            const typed = field.value;
            const clean = cleanSuffix(typed);
            if (clean !== typed) {
              // Drop the characters in place, keeping the caret where the user was typing.
              const caret = field.selectionStart ?? typed.length;
              const before = cleanSuffix(typed.slice(0, caret)).length;
              field.value = clean;
              field.setSelectionRange(before, before);
            }
            onChange({ suffix: clean });
          }}
        />
      </FieldRow>
      <FieldRow label="">
        <input type="checkbox" checked={settings.keepMetadata} onChange={(e) => onChange({ keepMetadata: e.currentTarget.checked })} />
        <span>{translate("Keep dates, location and other metadata")}</span>
      </FieldRow>
    </Section>
  );
}

export function AdvancedPanel(props: SettingsPanelProps) {
  // A disabled field set disables every control inside; the sections still open and close.
  return (
    <fieldset class="m-0 min-w-0 border-0 px-0 py-1" disabled={props.disabled}>
      <VideoSection {...props} />
      <AudioSection {...props} />
      <ImageSection {...props} />
      <AllFilesSection {...props} />
    </fieldset>
  );
}
